#pragma once
// Chat threads and their messages: a job's threads and the library's, the messages of one, and
// the start of a turn, which creates the thread when new, checks whose it is, reads the history
// and stores the question in one transaction. Each runs on a connection whose mutex the caller
// holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct ChatThread {
  std::string id;
  std::optional<std::string> job_id;
  std::string context_mode;
  std::string title;
  std::int64_t message_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
TOLVANMERE_JSON_RECORD(ChatThread, id, job_id, context_mode, title, message_count, created_at,
                       updated_at)

struct ChatThreadMessage {
  std::string role;
  std::string content;
  std::int64_t created_at = 0;
  // An answer that did not end normally (provider error, cancel, lost delivery): stored as an
  // "assistant" message like any other, so every reader of threads takes it; the model sees it
  // with a note that it was cut short. Kept in its own column; not part of the JSON record.
  bool incomplete = false;
};
TOLVANMERE_JSON_RECORD(ChatThreadMessage, role, content, created_at)

struct TurnStart {
  bool created = false;
  std::vector<ChatThreadMessage> history;  // before this turn's question
};

struct LibraryTurnStart {
  std::vector<ChatThreadMessage> history;
  bool created = false;
  std::string context_mode;
  std::string scope_json;
};

Result<std::vector<ChatThread>> list_threads(Connection& conn, std::string_view job_id);
Result<std::vector<ChatThread>> list_library_threads(Connection& conn);
Result<std::optional<ChatThread>> get_thread(Connection& conn, std::string_view thread_id);
Result<std::vector<ChatThreadMessage>> get_thread_messages(Connection& conn,
                                                           std::string_view thread_id);
Status delete_thread(Connection& conn, std::string_view thread_id, std::string_view job_id);
Status delete_library_thread(Connection& conn, std::string_view thread_id);
Status append_message(Connection& conn, std::string_view thread_id, std::string_view role,
                      std::string_view content, std::int64_t created_at, bool incomplete = false);
Status update_title(Connection& conn, std::string_view thread_id, std::string_view title);

// Creates the job thread (named `title`) when new, refuses a thread of another job or of the
// library, reads the history and stores the question.
Result<TurnStart> start_turn(Connection& conn, std::string_view query, std::string_view thread_id,
                             std::string_view job_id, std::string_view title);

// Creates the library thread (named `title`) with its context mode and scope when new, refuses a
// thread of a job, reads the stored mode, scope and history and stores the question.
Result<LibraryTurnStart> start_library_turn(Connection& conn, std::string_view thread_id,
                                            std::string_view context_mode,
                                            std::string_view question, std::string_view scope_text,
                                            std::string_view title);

}  // namespace tolvanmere::db
