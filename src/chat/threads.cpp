/*
 * Turns the thread statements into awaitable tasks and command bodies, and prepares what a chat
 * turn stores and reads back. Each task moves its arguments into a closure, gives it to the
 * database's `run` under a step name and passes on the result, so a failed statement reaches the
 * caller as an error value. The turn starts are plain functions instead: they take a connection
 * and are meant to run inside such a step. Titles, scopes and history are converted here between
 * their stored and their used form.
 */
#include "chat/threads.hpp"

#include <fmt/format.h>

#include "db/job_delete.hpp"
#include "search/hybrid_search.hpp"
#include "util/ids.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::chat {
namespace {

namespace js = util::json_strict;

// Starts from an explicit array, so that no threads gives `[]` and not `null`.
Json list_json(const std::vector<ChatThread>& threads) {
  Json out = Json::array();
  for (const ChatThread& t : threads) out.push_back(to_json(t));
  return out;
}

// Takes its arguments by value, so the coroutine's own frame keeps the database handle and the
// step alive while it is suspended.
template <class Step>
asio::awaitable<Result<Json>> run_reply(std::shared_ptr<db::DbState> db, std::string step,
                                        Step fn) {
  co_return co_await db->run(std::move(step), std::move(fn));
}

}  // namespace

asio::awaitable<Status> persist_assistant_message(std::shared_ptr<db::DbState> db,
                                                  std::string thread_id, std::string content,
                                                  bool whole) {
  // The closure owns its strings because it runs later than this line. The time is read inside it,
  // so a message is dated when it is stored, and `whole` is negated because the statement takes
  // the incomplete flag.
  auto store = [thread_id = std::move(thread_id), content = std::move(content),
                whole](db::Connection& conn) {
    return append_message(conn, thread_id, "assistant", content, util::now_unix_ms(), !whole);
  };
  co_return co_await db->run("persist assistant message", std::move(store));
}

asio::awaitable<Status> persist_thread_title(std::shared_ptr<db::DbState> db, std::string thread_id,
                                             std::string title) {
  auto store = [thread_id = std::move(thread_id), title = std::move(title)](db::Connection& conn) {
    return update_title(conn, thread_id, title);
  };
  co_return co_await db->run("update thread title", std::move(store));
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes. The cut is made on meeting
// the 61st character, so a text of exactly 60 comes back unchanged and a longer one gives its
// first 60 and the ellipsis.
std::string fallback_thread_title(std::string_view text) {
  const std::string_view trimmed = util::trim_unicode_space(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // In "é", bytes C3 A9, the first counts and the second is skipped. As a cut is reached only at
    // a byte that starts a character, it cannot split one.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    if (chars == 60) return std::string(trimmed.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(trimmed);
}

// Supplies the fallback title with the question, so a new thread has a title at once; the
// generated one may replace it later through `persist_thread_title`.
Result<TurnStart> start_turn(db::Connection& conn, std::string_view query,
                             std::string_view thread_id, std::string_view job_id) {
  return db::start_turn(conn, query, thread_id, job_id, fallback_thread_title(query));
}

std::string scope_json(const LibraryChatScope& scope) {
  Json j = Json::object();
  j["folder_scope"] = scope.folder_scope;
  // A missing filter is written as null and an empty one as `[]`, so the two stay distinct when
  // the scope is read back.
  j["speaker_filter"] = scope.speaker_filter ? Json(*scope.speaker_filter) : Json(nullptr);
  j["job_filter"] = scope.job_filter;
  return j.dump();
}

// Reads what `scope_json` writes. Text that does not parse, a value that is not an object and a
// field of the wrong type each return an error, so no partly read scope gets out.
Result<LibraryChatScope> parse_library_chat_scope(std::string_view text) {
  struct Stored {
    std::vector<std::string> folder_scope;
    std::optional<std::vector<std::string>> speaker_filter;
    std::vector<std::string> job_filter;
  };
  auto read = [](const js::Value& value) {
    const std::vector<js::Field<Stored>> fields = {
        js::field("folder_scope", &Stored::folder_scope, js::read_string_list),
        js::field("speaker_filter", &Stored::speaker_filter, search::read_optional_string_list),
        js::field("job_filter", &Stored::job_filter, js::read_string_list),
    };
    return js::read_record<Stored>(value, {"struct LibraryChatScope", false}, fields, Stored{});
  };
  auto parsed = js::parse(text);
  if (!parsed) return fail(parsed.error().to_error());
  if (!parsed->object())
    return fail(js::invalid_type(*parsed, "struct LibraryChatScope").to_error());
  auto stored = read(*parsed);
  if (!stored) return fail(stored.error().to_error());
  return LibraryChatScope{std::move(stored->folder_scope), std::move(stored->speaker_filter),
                          std::move(stored->job_filter)};
}

Result<LibraryTurnStart> start_library_turn(db::Connection& conn, std::string_view thread_id,
                                            std::string_view context_mode,
                                            std::string_view question,
                                            std::string_view scope_text) {
  // Only "job" is refused here; another mode is passed on to the statement as given.
  if (context_mode == "job") {
    return fail("start_library_turn: context_mode 'job' is reserved for per-job threads");
  }
  return db::start_library_turn(conn, thread_id, context_mode, question, scope_text,
                                fallback_thread_title(question));
}

// The note is added to a copy for the model, while the stored message keeps its text. An
// incomplete "It costs" is seen as "It costs", a blank line and the note.
std::vector<ChatMessage> usable_history(const std::vector<ChatThreadMessage>& stored) {
  std::vector<ChatMessage> out;
  out.reserve(stored.size());
  for (const ChatThreadMessage& m : stored) {
    // A cut answer still answered the question before it: without it the model would see two
    // questions in a row.
    out.push_back({m.role, m.incomplete ? m.content + std::string(kCutAnswerNote) : m.content});
  }
  return out;
}

asio::awaitable<Result<Json>> list_chat_threads(std::shared_ptr<db::DbState> db,
                                                std::string job_id) {
  auto list = [job_id = std::move(job_id)](db::Connection& conn) -> Result<Json> {
    auto threads = TRY(list_threads(conn, job_id));
    return list_json(threads);
  };
  co_return co_await run_reply(std::move(db), "list_chat_threads", std::move(list));
}

asio::awaitable<Result<Json>> get_chat_thread(std::shared_ptr<db::DbState> db,
                                              std::string thread_id) {
  auto get = [thread_id = std::move(thread_id)](db::Connection& conn) -> Result<Json> {
    auto thread = TRY(get_thread(conn, thread_id));
    // An unknown thread is answered with null, not with an error.
    return thread ? to_json(*thread) : Json(nullptr);
  };
  co_return co_await run_reply(std::move(db), "get_chat_thread", std::move(get));
}

asio::awaitable<Result<Json>> get_chat_thread_messages(std::shared_ptr<db::DbState> db,
                                                       std::string thread_id) {
  auto get = [thread_id = std::move(thread_id)](db::Connection& conn) -> Result<Json> {
    auto messages = TRY(get_thread_messages(conn, thread_id));
    Json out = Json::array();
    for (const ChatThreadMessage& m : messages) out.push_back(to_json(m));
    return out;
  };
  co_return co_await run_reply(std::move(db), "get_chat_thread_messages", std::move(get));
}

// The job id goes into the delete along with the thread id. `TRY` leaves the step when the delete
// fails, so the wipe runs only after a delete that succeeded, and success is answered with null.
asio::awaitable<Result<Json>> delete_chat_thread(std::shared_ptr<db::DbState> db,
                                                 std::string job_id, std::string thread_id) {
  auto remove = [job_id = std::move(job_id),
                 thread_id = std::move(thread_id)](db::Connection& conn) -> Result<Json> {
    TRY(delete_thread(conn, thread_id, job_id));
    // Its messages leave the library's files before the delete is acknowledged.
    db::jobs::wipe_after_change(conn, "delete chat thread", false);
    return Json(nullptr);
  };
  co_return co_await run_reply(std::move(db), "delete_chat_thread", std::move(remove));
}

asio::awaitable<Result<Json>> list_library_chat_threads(std::shared_ptr<db::DbState> db) {
  auto list = [](db::Connection& conn) -> Result<Json> {
    auto threads = TRY(list_library_threads(conn));
    return list_json(threads);
  };
  co_return co_await run_reply(std::move(db), "list_library_chat_threads", std::move(list));
}

// Works as the delete of a job thread does, but through the library statement, which takes no job
// id.
asio::awaitable<Result<Json>> delete_library_chat_thread(std::shared_ptr<db::DbState> db,
                                                         std::string thread_id) {
  auto remove = [thread_id = std::move(thread_id)](db::Connection& conn) -> Result<Json> {
    TRY(delete_library_thread(conn, thread_id));
    // Its messages leave the library's files before the delete is acknowledged.
    db::jobs::wipe_after_change(conn, "delete chat thread", false);
    return Json(nullptr);
  };
  co_return co_await run_reply(std::move(db), "delete_library_chat_thread", std::move(remove));
}

}  // namespace tolvanmere::chat
