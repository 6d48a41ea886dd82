#include "db/job_status.hpp"

#include <fmt/format.h>

#include "util/ids.hpp"

namespace tolvanmere::db {

Status mark_job_cancelled(Connection& conn, std::string_view job_id) {
  auto failed = [&](const std::string& cause) {
    return fail(fmt::format("mark job cancelled {}: {}", job_id, cause));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'cancelled', updated_at = ?2, finished_at = ?2 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<bool> reset_job_for_retry(Connection& conn, std::string_view job_id) {
  auto failed = [&](const std::string& cause) {
    return fail(fmt::format("reset job for retry {}: {}", job_id, cause));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'queued', stage = NULL, progress_pct = NULL, error_code = NULL, "
      "error_message = NULL, finished_at = NULL, updated_at = ?2 "
      "WHERE id = ?1 AND status IN ('error', 'cancelled')");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return conn.changes() > 0;
}

Status mark_queued_job_failed(Connection& conn, std::string_view job_id, std::string_view code,
                              std::string_view message) {
  auto failed = [&](const std::string& cause) {
    return fail(fmt::format("mark job failed {}: {}", job_id, cause));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'error', error_code = ?2, error_message = ?3, updated_at = ?4, "
      "finished_at = ?4 WHERE id = ?1 AND status = 'queued'");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, code).bind(3, message).bind(4, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<std::int64_t> mark_interrupted_running_jobs(Connection& conn) {
  auto failed = [](const std::string& cause) {
    return fail("mark interrupted running jobs: " + cause);
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET status = 'error', error_code = 'interrupted', error_message = ?1, "
      "updated_at = ?2, finished_at = ?2 WHERE status = 'running'");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, kInterruptedMessage).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return static_cast<std::int64_t>(conn.changes());
}

Result<std::vector<JobRow>> list_queued_jobs(Connection& conn) {
  auto stmt = conn.prepare(
      fmt::format("SELECT {} FROM jobs WHERE status = 'queued' ORDER BY created_at ASC, rowid ASC",
                  JOB_COLUMNS));
  if (!stmt) return fail("prepare list_queued_jobs: " + stmt.error());
  std::vector<JobRow> jobs;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row)
      return fail((first ? "query list_queued_jobs: " : "decode queued job: ") + row.error());
    if (!*row) break;
    auto job = read_job_row(*stmt);
    if (!job) return fail("decode queued job: " + job.error());
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace tolvanmere::db
