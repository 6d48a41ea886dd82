/*
 * Removes a job's rows table by table and then clears the removed text from the words index and
 * the write-ahead log. delete_job can run inside a caller's transaction, while the wipe belongs
 * after the commit. The user version in the database header is the state shared by the rest:
 * mark_words_unmerged sets it, merge_if_unmerged acts on it and wipe_deleted_text resets it.
 * Callers that cannot act on a failed wipe use the two void functions, which log it.
 */
#include "db/job_delete.hpp"

#include <array>

#include <fmt/format.h>

#include "db/statements.hpp"
#include "util/log.hpp"

namespace tolvanmere::db::jobs {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::db::jobs";

// One delete of delete_job. `sql` takes the job id as its only parameter, and `table` also names
// the step in logs and error texts.
struct DeleteStep {
  std::string_view table;
  std::string_view sql;
  // The table the step finds its rows through, when it is another one.
  std::string_view via = {};
};

// Translations are found through the job's segments and chat messages through its threads, so
// both go before the rows they hang from.
constexpr std::array<DeleteStep, 12> kSteps{{
    {"segment_translations",
     "DELETE FROM segment_translations WHERE segment_id IN "
     "(SELECT id FROM segments WHERE job_id = ?1)",
     "segments"},
    {"redactions", "DELETE FROM redactions WHERE job_id = ?1"},
    {"highlights", "DELETE FROM highlights WHERE job_id = ?1"},
    {"segments", "DELETE FROM segments WHERE job_id = ?1"},
    {"speakers", "DELETE FROM speakers WHERE job_id = ?1"},
    {"chat_thread_messages",
     "DELETE FROM chat_thread_messages WHERE thread_id IN "
     "(SELECT id FROM chat_threads WHERE job_id = ?1)",
     "chat_threads"},
    {"chat_threads", "DELETE FROM chat_threads WHERE job_id = ?1"},
    {"job_embedding_status", "DELETE FROM job_embedding_status WHERE job_id = ?1"},
    {"llm_analysis", "DELETE FROM llm_analysis WHERE job_id = ?1"},
    {"meeting_notes", "DELETE FROM meeting_notes WHERE job_id = ?1"},
    {"word_reviews", "DELETE FROM word_reviews WHERE job_id = ?1"},
    {"vocabulary", "DELETE FROM vocabulary WHERE scope_kind = 'job' AND scope_id = ?1"},
}};

Status run_step(Connection& conn, std::string_view sql, std::string_view job_id) {
  Statement stmt = TRY(conn.prepare(sql));
  stmt.bind(1, job_id);
  return stmt.run();
}

// A library made before a table existed has nothing of the job in it.
Result<bool> tables_present(Connection& conn, const DeleteStep& step) {
  // SQLite refuses to prepare a statement that names a missing table, so both the table and the
  // one in the subquery are looked up first. For segment_translations that means segments must
  // exist too.
  const bool table = TRY(table_exists(conn, step.table));
  if (!table || step.via.empty()) return table;
  return table_exists(conn, step.via);
}

// Writes the header only when the mark is set, so an unmarked library gets no extra write.
Status clear_unmerged_mark(Connection& conn) {
  if (!TRY(words_unmerged(conn))) return {};
  return conn.exec("PRAGMA user_version = 0");
}

// The words indexes keep a deleted row's terms in their older segments until those are merged.
constexpr std::array<std::string_view, 1> kWordsIndexes{"fts_segments"};

}  // namespace

Status delete_job(Connection& conn, std::string_view job_id) {
  const std::string id(job_id);
  for (const DeleteStep& step : kSteps) {
    log::debug(kLogTarget, "delete_job: running step",
               {{"job_id", id}, {"step", std::string(step.table)}});
    // Three outcomes: absent skips the step, present runs it, and a failed lookup becomes the
    // step's own error below.
    auto present = tables_present(conn, step);
    if (present && !*present) {
      log::debug(kLogTarget, "delete_job: table absent, skipping",
                 {{"job_id", id}, {"step", std::string(step.table)}});
      continue;
    }
    Status done = present ? run_step(conn, step.sql, job_id) : Status(fail(present.error()));
    if (done) continue;
    log::error(kLogTarget, "delete_job: step failed",
               {{"job_id", id}, {"step", std::string(step.table)}, {"error", done.error().text()}});
    // The steps before this one have already run, so only a rollback of the caller's transaction
    // brings their rows back.
    return fail(done.error().within(fmt::format("delete job {} ({})", job_id, step.table)));
  }
  log::debug(kLogTarget, "delete_job: deleting jobs row", {{"job_id", id}});
  if (auto done = run_step(conn, "DELETE FROM jobs WHERE id = ?1", job_id); !done) {
    log::error(kLogTarget, "delete_job: jobs row delete failed",
               {{"job_id", id}, {"error", done.error().text()}});
    return fail(done.error().within(fmt::format("delete job {} (jobs row)", job_id)));
  }
  log::info(kLogTarget, "delete_job: done", {{"job_id", id}});
  return {};
}

Status wipe_deleted_text(Connection& conn) {
  // The order matters: the merge and the mark's reset both write to the log, so the checkpoint
  // comes last to copy their pages into the file and empty the log.
  for (std::string_view index : kWordsIndexes) {
    auto present = table_exists(conn, index);
    if (present && !*present) continue;
    // For fts_segments this reads INSERT INTO fts_segments(fts_segments) VALUES('optimize'), the
    // full-text index's own command for merging its segments. It adds no row.
    Status merged = present
                        ? conn.exec(fmt::format("INSERT INTO {0}({0}) VALUES('optimize')", index))
                        : Status(fail(present.error()));
    if (!merged) return fail(merged.error().within(fmt::format("wipe deleted text ({})", index)));
  }
  if (Status cleared = clear_unmerged_mark(conn); !cleared) {
    return fail(cleared.error().within("wipe deleted text (mark)"));
  }
  return wipe_journal(conn);
}

Result<bool> words_unmerged(Connection& conn) {
  // Only the exact value counts as the mark; 0 or another number reads as not marked.
  return TRY(query_int(conn, "PRAGMA user_version")) == kUnmergedWords;
}

Status mark_words_unmerged(Connection& conn) {
  if (TRY(words_unmerged(conn))) return {};
  return conn.exec(fmt::format("PRAGMA user_version = {}", kUnmergedWords));
}

void merge_if_unmerged(Connection& conn, std::string_view when) {
  auto unmerged = words_unmerged(conn);
  // Returns only when the mark was read and is not set. A failed read goes on to the warning
  // below.
  if (unmerged && !*unmerged) return;
  Status wiped = unmerged ? wipe_deleted_text(conn) : Status(fail(unmerged.error()));
  if (!wiped) {
    log::warn(kLogTarget, "replaced text not yet wiped from the library's files",
              {{"change", std::string(when)}, {"error", wiped.error().text()}});
    return;
  }
  log::info(kLogTarget, "replaced text wiped from the words index", {{"when", std::string(when)}});
}

Status wipe_journal(Connection& conn) {
  // Busy while another reader holds the log: the caller then says the text is not yet wiped.
  const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           nullptr, nullptr);
  // The message is read before another call on the connection can replace it.
  if (rc != SQLITE_OK) {
    return fail(sqlite_error_code(rc),
                fmt::format("wipe deleted text (journal): {}", conn.last_error()));
  }
  return {};
}

void wipe_after_change(Connection& conn, std::string_view change, bool words_indexes) {
  if (conn.in_transaction()) return;  // nothing of it is committed yet
  // Merging costs far more than the checkpoint, so it is done only when segment texts changed.
  Status wiped = words_indexes ? wipe_deleted_text(conn) : wipe_journal(conn);
  if (!wiped) {
    log::warn(kLogTarget, "replaced text not yet wiped from the library's files",
              {{"change", std::string(change)}, {"error", wiped.error().text()}});
  }
}

}  // namespace tolvanmere::db::jobs
