// Bodies of the commands that offer back the user's meeting notes an assistant replaced.
#include "assistant/notes_commands.hpp"

#include <nlohmann/json.hpp>

#include "assistant/meeting_library.hpp"

namespace tolvanmere::assistant {

asio::awaitable<Result<std::string>> get_replaced_meeting_notes(std::string job_id,
                                                                std::shared_ptr<db::DbState> db) {
  // The lambda holds its own copy of job_id, since it is moved into the database call and runs
  // there rather than here.
  auto read = [job_id](db::Connection& conn) { return replaced_user_notes(conn, job_id); };
  CO_TRY_INTO(auto kept, co_await db->run("get_replaced_meeting_notes", std::move(read)));
  // Starting from JSON null makes a job without kept notes a successful reply whose text is null,
  // not an error.
  nlohmann::ordered_json body = nullptr;
  if (kept) {
    body = {{"content_md", kept->content_md},
            {"replaced_at", kept->replaced_at},
            {"replaced_by", kept->replaced_by}};
  }
  // With the replace handler, invalid UTF-8 in the notes becomes U+FFFD; the default handler would
  // throw from dump.
  co_return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

asio::awaitable<Status> restore_replaced_meeting_notes(std::string job_id,
                                                       std::shared_ptr<db::DbState> db) {
  auto restore = [job_id](db::Connection& conn) {
    return restore_replaced_user_notes(conn, job_id);
  };
  co_return co_await db->run("restore_replaced_meeting_notes", std::move(restore));
}

}  // namespace tolvanmere::assistant
