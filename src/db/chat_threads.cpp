/*
 * Keeps chat threads and their messages, where a NULL job_id marks a library thread and any other
 * value ties the thread to a job. Listing and single lookups share one SELECT prefix and one row
 * mapper. The two turn starters insert the thread if its id is new, check its owner, read the
 * history and append the user's question, all inside one transaction that commits last. Errors
 * carry the name of the step that failed, often with the thread id.
 */
#include "db/chat_threads.hpp"

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "util/ids.hpp"

namespace tolvanmere::db {
namespace {

// The message count is a correlated subquery and comes last, as column 6. The trailing space lets
// callers append their WHERE clause directly.
constexpr std::string_view kThreadColumns =
    "SELECT id, job_id, context_mode, title, created_at, updated_at, (SELECT COUNT(*) FROM "
    "chat_thread_messages WHERE thread_id = chat_threads.id) FROM chat_threads ";

// The values follow the member order of ChatThread, which puts message_count before the two
// timestamps, hence index 6 ahead of 4 and 5.
ChatThread read_thread(Statement& stmt) {
  return {stmt.get_text(0), stmt.get_opt_text(1), stmt.get_text(2), stmt.get_text(3),
          stmt.get_int(6),  stmt.get_int(4),      stmt.get_int(5)};
}

// `where` becomes part of the SQL text, so it has to be a fixed clause; values go in through the
// bound parameter. `job_id` must be given exactly when the clause contains ?1.
Result<std::vector<ChatThread>> read_threads(Connection& conn, std::string_view where,
                                             std::optional<std::string_view> job_id,
                                             std::string_view step) {
  auto stmt = conn.prepare(std::string(kThreadColumns) + std::string(where));
  if (!stmt) return fail(stmt.error().within(fmt::format("prepare {}", step)));
  if (job_id) stmt->bind(1, *job_id);
  std::vector<ChatThread> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within(fmt::format("decode {}", step)));
    if (!*row) return out;
    out.push_back(read_thread(*stmt));
  }
}

}  // namespace

Result<std::vector<ChatThread>> list_threads(Connection& conn, std::string_view job_id) {
  return read_threads(conn, "WHERE job_id = ?1 ORDER BY updated_at DESC", job_id, "list_threads");
}

Result<std::vector<ChatThread>> list_library_threads(Connection& conn) {
  // The test has to be IS NULL, since an equality comparison with NULL matches no row in SQL.
  return read_threads(conn, "WHERE job_id IS NULL ORDER BY updated_at DESC", std::nullopt,
                      "list_library_threads");
}

Result<std::optional<ChatThread>> get_thread(Connection& conn, std::string_view thread_id) {
  auto stmt = conn.prepare(std::string(kThreadColumns) + "WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("get_thread {}", thread_id)));
  stmt->bind(1, thread_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within(fmt::format("get_thread {}", thread_id)));
  if (!*row) return std::optional<ChatThread>();
  return std::optional(read_thread(*stmt));
}

// Ordering by id rather than by created_at keeps messages apart that were stored in the same
// millisecond. A thread that does not exist gives an empty list, not an error.
Result<std::vector<ChatThreadMessage>> get_thread_messages(Connection& conn,
                                                           std::string_view thread_id) {
  auto stmt = conn.prepare(
      "SELECT role, content, created_at, incomplete FROM chat_thread_messages WHERE thread_id = "
      "?1 ORDER BY id ASC");
  if (!stmt) return fail(stmt.error().within("prepare get_thread_messages"));
  stmt->bind(1, thread_id);
  std::vector<ChatThreadMessage> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("decode get_thread_messages"));
    if (!*row) return out;
    out.push_back({stmt->get_text(0), stmt->get_text(1), stmt->get_int(2), stmt->get_int(3) != 0});
  }
}

// Both ids must match, so a thread of another job is left alone and reported as missing. A library
// thread can't be deleted here either, because its NULL job_id never equals ?2.
Status delete_thread(Connection& conn, std::string_view thread_id, std::string_view job_id) {
  auto stmt = conn.prepare("DELETE FROM chat_threads WHERE id = ?1 AND job_id = ?2");
  if (!stmt) return fail(stmt.error().within(fmt::format("delete_thread {}", thread_id)));
  stmt->bind(1, thread_id).bind(2, job_id);
  if (auto ran = stmt->run(); !ran) {
    return fail(ran.error().within(fmt::format("delete_thread {}", thread_id)));
  }
  // A DELETE that matches nothing still succeeds in SQLite; the change count turns that into an
  // error for the caller.
  if (conn.changes() == 0) {
    return fail(fmt::format("delete_thread: no row for id={} job_id={}", thread_id, job_id));
  }
  return {};
}

// Counterpart of delete_thread for threads without a job: an id that belongs to a job matches no
// row and ends in the error below.
Status delete_library_thread(Connection& conn, std::string_view thread_id) {
  auto stmt = conn.prepare("DELETE FROM chat_threads WHERE id = ?1 AND job_id IS NULL");
  if (!stmt) return fail(stmt.error().within(fmt::format("delete_library_thread {}", thread_id)));
  stmt->bind(1, thread_id);
  if (auto ran = stmt->run(); !ran) {
    return fail(ran.error().within(fmt::format("delete_library_thread {}", thread_id)));
  }
  if (conn.changes() == 0) {
    return fail(fmt::format("delete_library_thread: no library thread for id={}", thread_id));
  }
  return {};
}

// Runs two statements and opens no transaction itself. A caller that needs the message and the new
// thread time to be stored together wraps the call in one, as both turn starters do.
Status append_message(Connection& conn, std::string_view thread_id, std::string_view role,
                      std::string_view content, std::int64_t created_at, bool incomplete) {
  auto insert = conn.prepare(
      "INSERT INTO chat_thread_messages (thread_id, role, content, created_at, incomplete) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error().within(fmt::format("append_message {}", thread_id)));
  insert->bind(1, thread_id).bind(2, role).bind(3, content).bind(4, created_at).bind(5, incomplete);
  if (auto ran = insert->run(); !ran) {
    return fail(ran.error().within(fmt::format("append_message {}", thread_id)));
  }
  // The thread takes the message's own time, which moves it to the front of the lists sorted by
  // updated_at when that time is the latest.
  auto bump = conn.prepare("UPDATE chat_threads SET updated_at = ?2 WHERE id = ?1");
  if (!bump) return fail(bump.error().within(fmt::format("bump thread updated_at {}", thread_id)));
  bump->bind(1, thread_id).bind(2, created_at);
  if (auto ran = bump->run(); !ran) {
    return fail(ran.error().within(fmt::format("bump thread updated_at {}", thread_id)));
  }
  return {};
}

// Leaves updated_at alone, so a rename does not reorder the thread lists. An unknown id changes
// nothing and still returns success.
Status update_title(Connection& conn, std::string_view thread_id, std::string_view title) {
  auto stmt = conn.prepare("UPDATE chat_threads SET title = ?2 WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("update_title {}", thread_id)));
  stmt->bind(1, thread_id).bind(2, title);
  if (auto ran = stmt->run(); !ran) {
    return fail(ran.error().within(fmt::format("update_title {}", thread_id)));
  }
  return {};
}

Result<TurnStart> start_turn(Connection& conn, std::string_view query, std::string_view thread_id,
                             std::string_view job_id, std::string_view title) {
  // One timestamp serves the new thread and its first question, so created_at and updated_at agree
  // with that message.
  const std::int64_t now = util::now_unix_ms();
  auto txn = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!txn) return fail(txn.error().within("start_turn txn begin"));
  // An existing thread keeps its title and times, because a conflict on the id does nothing.
  // Running the write first also makes the deferred transaction take SQLite's write lock here,
  // before anything is read.
  auto insert = conn.prepare(
      "INSERT INTO chat_threads (id, job_id, title, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?4)\n"
      "ON CONFLICT(id) DO NOTHING");
  if (!insert) return fail(insert.error().within(fmt::format("upsert_thread {}", thread_id)));
  insert->bind(1, thread_id).bind(2, job_id).bind(3, title).bind(4, now);
  if (auto ran = insert->run(); !ran) {
    return fail(ran.error().within(fmt::format("upsert_thread {}", thread_id)));
  }
  TurnStart start;
  // The count is 1 for an inserted row and 0 after a conflict. It must be read before
  // append_message runs further writes on the connection.
  start.created = conn.changes() == 1;
  if (!start.created) {
    // A thread id names one conversation: a turn about this job never continues a thread of
    // another job or of the library chat.
    auto owner = conn.prepare("SELECT job_id FROM chat_threads WHERE id = ?1");
    if (!owner)
      return fail(owner.error().within(fmt::format("start_turn read thread {}", thread_id)));
    owner->bind(1, thread_id);
    auto row = owner->step();
    if (!row) return fail(row.error().within(fmt::format("start_turn read thread {}", thread_id)));
    if (!*row) return fail(fmt::format("start_turn read thread {}: no row", thread_id));
    const std::optional<std::string> stored = owner->get_opt_text(0);
    if (!stored) {
      return fail(fmt::format(
          "thread {} is a library chat thread \u2014 use chat_with_library_streaming", thread_id));
    }
    if (*stored != job_id) {
      return fail(
          fmt::format("thread {} belongs to job {}, not to job {}", thread_id, *stored, job_id));
    }
  }
  // Read before the question is appended, so the history holds only earlier messages and is empty
  // for a new thread.
  auto history = TRY(get_thread_messages(conn, thread_id));
  start.history = std::move(history);
  TRY(append_message(conn, thread_id, "user", query, now));
  if (auto done = txn->commit(); !done) return fail(done.error().within("start_turn commit"));
  return start;
}

// Follows the same order as start_turn, but the thread is created with a NULL job_id, and its mode
// and scope are returned to the caller.
Result<LibraryTurnStart> start_library_turn(Connection& conn, std::string_view thread_id,
                                            std::string_view context_mode,
                                            std::string_view question, std::string_view scope_text,
                                            std::string_view title) {
  const std::int64_t now = util::now_unix_ms();
  auto txn = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!txn) return fail(txn.error().within("start_library_turn txn begin"));
  auto insert = conn.prepare(
      "INSERT INTO chat_threads (id, job_id, context_mode, scope_json, title, created_at, "
      "updated_at)\nVALUES (?1, NULL, ?2, ?3, ?4, ?5, ?5)\nON CONFLICT(id) DO NOTHING");
  if (!insert) {
    return fail(insert.error().within(fmt::format("start_library_turn insert {}", thread_id)));
  }
  insert->bind(1, thread_id).bind(2, context_mode).bind(3, scope_text).bind(4, title).bind(5, now);
  if (auto ran = insert->run(); !ran) {
    return fail(ran.error().within(fmt::format("start_library_turn insert {}", thread_id)));
  }
  LibraryTurnStart start;
  start.created = conn.changes() == 1;
  // Runs for new and existing threads alike, so the result holds what the row stores. If a thread
  // was created with one scope and a later call passes another, the insert does nothing and the
  // first scope is returned.
  auto read =
      conn.prepare("SELECT job_id, context_mode, scope_json FROM chat_threads WHERE id = ?1");
  if (!read) {
    return fail(read.error().within(fmt::format("start_library_turn read scope {}", thread_id)));
  }
  read->bind(1, thread_id);
  auto row = read->step();
  if (!row) {
    return fail(row.error().within(fmt::format("start_library_turn read scope {}", thread_id)));
  }
  // Column 0 is left out of this NULL test, because a NULL job_id is what a library thread is
  // expected to have.
  if (!*row || read->is_null(1) || read->is_null(2)) {
    return fail(fmt::format("start_library_turn read scope {}: no row", thread_id));
  }
  // A value here means that the id already names a job's thread, so the turn ends before a
  // question is stored in it.
  if (auto job = read->get_opt_text(0)) {
    return fail(
        fmt::format("start_library_turn: thread {} belongs to job {} \u2014 not a library thread",
                    thread_id, *job));
  }
  start.context_mode = read->get_text(1);
  start.scope_json = read->get_text(2);
  auto history = TRY(get_thread_messages(conn, thread_id));
  start.history = std::move(history);
  TRY(append_message(conn, thread_id, "user", question, now));
  if (auto done = txn->commit(); !done)
    return fail(done.error().within("start_library_turn commit"));
  return start;
}

}  // namespace tolvanmere::db
