#pragma once
// Stored chat conversations: a job thread belongs to one job, a library thread to none. The
// statements on chat_threads and chat_thread_messages, the turn starts that create a thread and
// store a question in one transaction, the tasks that store an answer and a title, and the
// bodies of the thread commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/chat_threads.hpp"
#include "db/db_state.hpp"
#include "util/result.hpp"

namespace tolvanmere::chat {

using Json = nlohmann::ordered_json;

// The thread rows live with the other tables.
using db::ChatThread;
using db::ChatThreadMessage;
using db::LibraryTurnStart;
using db::TurnStart;

// One earlier turn in request form; "assistant" exactly is an answer, anything else a question.
struct ChatMessage {
  std::string role;
  std::string content;
};

// ---- Statements (the caller holds the database lock) ----

using db::append_message;
using db::delete_library_thread;
using db::delete_thread;
using db::get_thread;
using db::get_thread_messages;
using db::list_library_threads;
using db::list_threads;
using db::update_title;

// ---- Tasks on the blocking pool ----

// Stores an answer as an "assistant" message with the current time; `whole` false marks one
// that ended early.
asio::awaitable<Status> persist_assistant_message(std::shared_ptr<db::DbState> db,
                                                  std::string thread_id, std::string content,
                                                  bool whole);
asio::awaitable<Status> persist_thread_title(std::shared_ptr<db::DbState> db, std::string thread_id,
                                             std::string title);

// ---- Turn starts ----

// The trimmed text, cut to 60 characters and "…" when longer.
std::string fallback_thread_title(std::string_view text);

// Creates the job thread when new, refuses a thread of another job or of the library, reads the
// history and stores the question, all in one transaction.
Result<TurnStart> start_turn(db::Connection& conn, std::string_view query,
                             std::string_view thread_id, std::string_view job_id);

struct LibraryChatScope {
  std::vector<std::string> folder_scope;
  std::optional<std::vector<std::string>> speaker_filter;
  std::vector<std::string> job_filter;
};
// {"folder_scope":[...],"speaker_filter":[...]|null,"job_filter":[...]}
std::string scope_json(const LibraryChatScope& scope);
Result<LibraryChatScope> parse_library_chat_scope(std::string_view text);

Result<LibraryTurnStart> start_library_turn(db::Connection& conn, std::string_view thread_id,
                                            std::string_view context_mode,
                                            std::string_view question, std::string_view scope_json);

// Follows an answer in the history the model sees when its stream was cut short.
inline constexpr std::string_view kCutAnswerNote = "\n\n[This answer was cut short.]";

// The history a model may see: every stored question and answer, in order; an answer marked
// incomplete carries the note that it was cut short.
std::vector<ChatMessage> usable_history(const std::vector<ChatThreadMessage>& stored);

// ---- Thread commands ----

asio::awaitable<Result<Json>> list_chat_threads(std::shared_ptr<db::DbState> db,
                                                std::string job_id);
asio::awaitable<Result<Json>> get_chat_thread(std::shared_ptr<db::DbState> db,
                                              std::string thread_id);
asio::awaitable<Result<Json>> get_chat_thread_messages(std::shared_ptr<db::DbState> db,
                                                       std::string thread_id);
asio::awaitable<Result<Json>> delete_chat_thread(std::shared_ptr<db::DbState> db,
                                                 std::string job_id, std::string thread_id);
asio::awaitable<Result<Json>> list_library_chat_threads(std::shared_ptr<db::DbState> db);
asio::awaitable<Result<Json>> delete_library_chat_thread(std::shared_ptr<db::DbState> db,
                                                         std::string thread_id);

}  // namespace tolvanmere::chat
