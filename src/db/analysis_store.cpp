/*
 * Keeps one llm_analysis row per job with its status, the last run and the results as JSON text,
 * which is stored and returned without being parsed. mark_analysis_running and
 * store_completed_analysis create the row when it is absent; the other writers only update, so
 * they add no row. Loading checks the type of each column before it converts any value.
 */
#include "db/analysis_store.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"

namespace tolvanmere::db {
namespace {

// The statements passed in must number the job id ?1 and the new text ?2, since both are bound
// here by position.
Status set_analysis_column(Connection& conn, std::string_view sql, std::string_view job_id,
                           std::string_view text, std::string_view step) {
  return run_update(conn, sql, step, [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, text); });
}

}  // namespace

AnalysisStatus parse_analysis_status(std::string_view text) {
  if (text == "running") return AnalysisStatus::running;
  if (text == "stale") return AnalysisStatus::stale;
  if (text == "completed") return AnalysisStatus::completed;
  // Text that is none of the three, including another spelling such as "Running", reads as idle
  // instead of failing the load.
  return AnalysisStatus::idle;
}

std::string_view analysis_status_text(AnalysisStatus status) {
  switch (status) {
    case AnalysisStatus::running:
      return "running";
    case AnalysisStatus::stale:
      return "stale";
    case AnalysisStatus::completed:
      return "completed";
    case AnalysisStatus::idle:
      // Leaves the switch for the shared return, which also covers a value outside the
      // enumeration. Having no default label lets the compiler warn when a new status is not
      // handled.
      break;
  }
  return "idle";
}

Result<std::optional<AnalysisRecord>> load_analysis_record(Connection& conn,
                                                           std::string_view job_id) {
  // Gives the failures of this function the same step name, whether they come from SQLite or from
  // the type checks.
  auto error = [](const Error& cause) { return fail(cause.within("get llm_analysis")); };
  auto stmt = conn.prepare(
      "SELECT job_id, last_run_at, last_snapshot_hash,\n"
      "pending_vocab_json, pending_speakers_json,\n"
      "dismissed_terms_json, status\n"
      "FROM llm_analysis WHERE job_id = ?1");
  if (!stmt) return error(stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return error(row.error());
  // A job without a row is a success with an empty optional, which callers must tell apart from an
  // error.
  if (!*row) return std::optional<AnalysisRecord>{};
  // SQLite does not hold a column to its declared type unless the table is strict, and its getters
  // convert silently. The checks run before the values are read, because a conversion can make the
  // reported type meaningless. NULL is refused here as well.
  for (int text_column : {0, 3, 4, 5, 6}) {
    if (stmt->column_type(text_column) != SQLITE_TEXT) {
      return error(Error(fmt::format("column {} is not text", text_column)));
    }
  }
  // NULL is accepted for the time and the hash, because mark_analysis_running inserts a row
  // without naming either.
  const int run_type = stmt->column_type(1);
  if (run_type != SQLITE_NULL && run_type != SQLITE_INTEGER) {
    return error(Error("column last_run_at is not an integer"));
  }
  const int hash_type = stmt->column_type(2);
  if (hash_type != SQLITE_NULL && hash_type != SQLITE_BLOB) {
    return error(Error("column last_snapshot_hash is not a blob"));
  }
  AnalysisRecord record;
  record.job_id = stmt->get_text(0);
  record.last_run_at = stmt->get_opt_int(1);
  // A NULL hash leaves the field as the record was constructed, while an empty blob assigns an
  // empty string. The string holds raw bytes, not readable text.
  if (hash_type == SQLITE_BLOB) {
    auto blob = stmt->get_blob(2);
    record.last_snapshot_hash = std::string(blob.begin(), blob.end());
  }
  record.pending_vocab_json = stmt->get_text(3);
  record.pending_speakers_json = stmt->get_text(4);
  record.dismissed_terms_json = stmt->get_text(5);
  record.status = parse_analysis_status(stmt->get_text(6));
  return std::optional<AnalysisRecord>(std::move(record));
}

Status save_pending_speakers(Connection& conn, std::string_view job_id, std::string_view text) {
  return set_analysis_column(conn,
                             "UPDATE llm_analysis SET pending_speakers_json = ?2 WHERE job_id = ?1",
                             job_id, text, "set pending_speakers_json");
}

// Corrections live in pending_vocab_json, the same column that store_completed_analysis fills from
// corrections_json, so a finished run replaces what was saved here.
Status save_pending_corrections(Connection& conn, std::string_view job_id, std::string_view text) {
  return set_analysis_column(conn,
                             "UPDATE llm_analysis SET pending_vocab_json = ?2 WHERE job_id = ?1",
                             job_id, text, "set pending_vocab_json");
}

// store_completed_analysis does not write this column, so the dismissed terms of an existing row
// outlast a new run.
Status save_dismissed_terms(Connection& conn, std::string_view job_id, std::string_view text) {
  return set_analysis_column(conn,
                             "UPDATE llm_analysis SET dismissed_terms_json = ?2 WHERE job_id = ?1",
                             job_id, text, "set dismissed_terms_json");
}

// The first run inserts the row; a later one changes only the status, so the results of the
// previous run stay readable in the meantime. The conflict clause needs a unique job_id.
Status mark_analysis_running(Connection& conn, std::string_view job_id) {
  auto done = execute(conn,
                      "INSERT INTO llm_analysis (job_id, status) VALUES (?1, 'running')\n"
                      "         ON CONFLICT(job_id) DO UPDATE SET status = 'running'",
                      job_id);
  if (!done) return fail(done.error().within("set llm_analysis running"));
  return {};
}

// Applies whatever the status was, so a completed row becomes idle too, with its results kept.
Status mark_analysis_idle(Connection& conn, std::string_view job_id) {
  auto done = execute(conn, "UPDATE llm_analysis SET status = 'idle' WHERE job_id = ?1", job_id);
  if (!done) return fail(done.error().within("set llm_analysis idle"));
  return {};
}

// Has no job filter and cannot tell an abandoned run from a live one, so it belongs before the
// first analysis starts.
Status reset_interrupted_analyses(Connection& conn) {
  auto done = execute(conn, "UPDATE llm_analysis SET status = 'idle' WHERE status = 'running'");
  if (!done) return fail(done.error().within("reset interrupted analyses"));
  return {};
}

Status store_completed_analysis(Connection& conn, std::string_view job_id,
                                std::int64_t run_at_seconds,
                                std::span<const std::uint8_t> snapshot_hash,
                                std::string_view corrections_json, std::string_view speakers_json) {
  // One statement writes results and status together, so no reader sees "completed" beside old
  // results. In the update part, excluded stands for the row the insert would have added, which
  // spares binding the values twice.
  auto stmt =
      TRY(conn.prepare("INSERT INTO llm_analysis (\n"
                       "             job_id, last_run_at, last_snapshot_hash,\n"
                       "             pending_vocab_json, pending_speakers_json, status\n"
                       "         ) VALUES (?1, ?2, ?3, ?4, ?5, 'completed')\n"
                       "         ON CONFLICT(job_id) DO UPDATE SET\n"
                       "             last_run_at = excluded.last_run_at,\n"
                       "             last_snapshot_hash = excluded.last_snapshot_hash,\n"
                       "             pending_vocab_json = excluded.pending_vocab_json,\n"
                       "             pending_speakers_json = excluded.pending_speakers_json,\n"
                       "             status = excluded.status"));
  stmt.bind(1, job_id).bind(2, run_at_seconds);
  stmt.bind_blob(3, snapshot_hash.data(), snapshot_hash.size());
  stmt.bind(4, corrections_json).bind(5, speakers_json);
  return stmt.run();
}

}  // namespace tolvanmere::db
