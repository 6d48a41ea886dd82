/*
 * Moves rows of the jobs table from one status to another, each move a single UPDATE.
 * claim_queued_job takes a row from queued to running, mark_running_job_done or a mark_open_job
 * write closes it, and reset_job_for_retry puts a failed or cancelled row back in the queue. Where
 * the current status matters, the test sits in the WHERE clause, so no other write can slip
 * between check and change. A row that does not match stays as it is: the functions returning bool
 * report false, those returning Status report success.
 */
#include "db/job_status.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"
#include "util/ids.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::db {

// There is no status test here, so a finished job is overwritten too; mark_open_job_cancelled is
// the variant that leaves closed jobs alone.
Status mark_job_cancelled(Connection& conn, std::string_view job_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("mark job cancelled {}", job_id)));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'cancelled', updated_at = ?2, finished_at = ?2 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<bool> reset_job_for_retry(Connection& conn, std::string_view job_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("reset job for retry {}", job_id)));
  };
  // The duration, the detected language and the profile of an earlier run are not in the list and
  // stay stored until a later write replaces them.
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'queued', stage = NULL, progress_pct = NULL, error_code = NULL, "
      "error_message = NULL, failure_code = NULL, finished_at = NULL, updated_at = ?2 "
      "WHERE id = ?1 AND status IN ('error', 'cancelled')");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  // The count belongs to the last write on this connection, so it must be read before another
  // statement changes rows. Zero means a wrong status or an unknown id; the two are not told
  // apart.
  return conn.changes() > 0;
}

// Only a waiting row is touched: if the job was claimed meanwhile, the call changes nothing and
// still succeeds. failure_code is not written here, unlike in mark_open_job_error.
Status mark_queued_job_failed(Connection& conn, std::string_view job_id, std::string_view code,
                              std::string_view message) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("mark job failed {}", job_id)));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'error', error_code = ?2, error_message = ?3, updated_at = ?4, "
      "finished_at = ?4 WHERE id = ?1 AND status = 'queued'");
  if (!stmt) return failed(stmt.error());
  // The message passes through redact before it is bound, so the row stores the redacted text and
  // not the caller's.
  stmt->bind(1, job_id)
      .bind(2, code)
      .bind(3, util::secrets::redact(message))
      .bind(4, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<std::int64_t> mark_interrupted_running_jobs(Connection& conn,
                                                   const std::optional<std::string>& running_here) {
  auto failed = [](const Error& cause) {
    return fail(cause.within("mark interrupted running jobs"));
  };
  // IS NOT is needed because ?3 may be NULL: id IS NOT NULL holds for every row with an id, while
  // id <> NULL is never true and would match no row at all.
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'error', error_code = 'interrupted', error_message = ?1, "
      "updated_at = ?2, finished_at = ?2 WHERE status = 'running' AND id IS NOT ?3");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, kInterruptedMessage).bind(2, util::now_unix_ms()).bind(3, running_here);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return static_cast<std::int64_t>(conn.changes());
}

Result<std::vector<JobRow>> list_queued_jobs(Connection& conn) {
  // rowid settles ties between jobs created in the same millisecond: with created_at 1000 for
  // both, rowid 4 comes before rowid 7.
  auto stmt = conn.prepare(
      fmt::format("SELECT {} FROM jobs WHERE status = 'queued' ORDER BY created_at ASC, rowid ASC",
                  JOB_COLUMNS));
  if (!stmt) return fail(stmt.error().within("prepare list_queued_jobs"));
  std::vector<JobRow> jobs;
  // The flag only picks the error text: a failure of the first step counts as the query failing, a
  // later one as a row failing.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row)
      return fail(row.error().within(first ? "query list_queued_jobs" : "decode queued job"));
    if (!*row) break;
    // The select list JOB_COLUMNS and what read_job_row expects must stay in agreement. One row
    // that cannot be decoded fails the whole list, and the jobs read so far are dropped.
    auto job = read_job_row(*stmt);
    if (!job) return fail(job.error().within("decode queued job"));
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

Result<std::optional<JobStatus>> read_job_status(Connection& conn, std::string_view job_id) {
  auto stmt = TRY(conn.prepare("SELECT status FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  auto row = TRY(stmt.step());
  // A missing row is an empty optional inside a successful result, so callers have to test both
  // layers.
  if (!row) return std::optional<JobStatus>{};
  return std::optional<JobStatus>(TRY(column_job_status(stmt, 0)));
}

Status set_detected_language(Connection& conn, std::string_view job_id, std::string_view language) {
  return run_update(conn, "UPDATE jobs SET detected_language = ?2 WHERE id = ?1",
                    fmt::format("set_detected_language {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, language); });
}

Result<bool> mark_running_job_done(Connection& conn, std::string_view job_id,
                                   std::optional<double> duration_s,
                                   std::optional<std::string> pipeline_profile) {
  // COALESCE takes the first value that is not NULL: with 12.5 stored, an absent duration leaves
  // 12.5 and a given 30.0 replaces it. The status test keeps a job cancelled during its run from
  // turning into a done one.
  TRY(run_update(
      conn,
      "UPDATE jobs SET status = 'done', duration_seconds = COALESCE(?2, duration_seconds), "
      "pipeline_profile_json = COALESCE(?3, pipeline_profile_json), updated_at = ?4, "
      "finished_at = ?4 WHERE id = ?1 AND status = 'running'",
      fmt::format("mark job done {}", job_id), [&](Statement& stmt) {
        stmt.bind(1, job_id)
            .bind(2, duration_s)
            .bind(3, pipeline_profile)
            .bind(4, util::now_unix_ms());
      }));
  return conn.changes() > 0;
}

// An unknown id is not reported, because the result of execute is dropped.
Status mark_job_done(Connection& conn, std::string_view job_id, std::optional<double> duration_s) {
  TRY(execute(conn,
              "UPDATE jobs SET status = 'done', duration_seconds = COALESCE(?2, "
              "duration_seconds), updated_at = ?3, finished_at = ?3 WHERE id = ?1",
              job_id, duration_s, util::now_unix_ms()));
  return {};
}

Status mark_job_running(Connection& conn, std::string_view job_id) {
  return run_update(conn,
                    "UPDATE jobs SET status = 'running', error_code = NULL, error_message = NULL, "
                    "failure_code = NULL, "
                    "updated_at = ?2 WHERE id = ?1",
                    fmt::format("mark job running {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, util::now_unix_ms()); });
}

// Test and change are one statement, so a job can be claimed once: of two callers, the first
// changes one row and gets true, the second finds the status already running and gets false.
Result<bool> claim_queued_job(Connection& conn, std::string_view job_id) {
  TRY(run_update(conn,
                 "UPDATE jobs SET status = 'running', error_code = NULL, error_message "
                 "= NULL, failure_code = NULL, "
                 "updated_at = ?2 WHERE id = ?1 AND status = 'queued'",
                 fmt::format("claim job {}", job_id),
                 [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, util::now_unix_ms()); }));
  return conn.changes() > 0;
}

// The first error to close a job stands: once it is done, cancelled or failed, a later call
// matches no row and leaves code, message and times alone.
Status mark_open_job_error(Connection& conn, std::string_view job_id, std::string_view code,
                           std::string_view message, std::string_view failure_code) {
  return run_update(
      conn,
      "UPDATE jobs SET status = 'error', error_code = ?2, error_message = ?3, "
      "updated_at = ?4, finished_at = ?4, failure_code = ?5 WHERE id = ?1 AND status IN "
      "('queued', 'running')",
      fmt::format("mark job error {}", job_id), [&](Statement& stmt) {
        stmt.bind(1, job_id)
            .bind(2, code)
            .bind(3, util::secrets::redact(message))
            .bind(4, util::now_unix_ms())
            .bind(5, failure_code);
      });
}

// Works on one job and takes queued rows as well, whereas mark_interrupted_running_jobs sweeps the
// running ones only.
Status mark_open_job_interrupted(Connection& conn, std::string_view job_id) {
  return run_update(
      conn,
      "UPDATE jobs SET status = 'error', error_code = 'interrupted', "
      "error_message = ?2, updated_at = ?3, finished_at = ?3 WHERE id = ?1 AND "
      "status IN ('queued', 'running')",
      fmt::format("mark job interrupted {}", job_id), [&](Statement& stmt) {
        stmt.bind(1, job_id).bind(2, kInterruptedMessage).bind(3, util::now_unix_ms());
      });
}

Status mark_open_job_cancelled(Connection& conn, std::string_view job_id) {
  return run_update(conn,
                    "UPDATE jobs SET status = 'cancelled', updated_at = ?2, finished_at = ?2 "
                    "WHERE id = ?1 AND status IN ('queued', 'running')",
                    fmt::format("mark job cancelled {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, util::now_unix_ms()); });
}

}  // namespace tolvanmere::db
