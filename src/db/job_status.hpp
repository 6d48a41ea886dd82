#pragma once
// Status writes of jobs outside a run: cancelled, reset for a retry, failed before it was queued,
// and the start-up repair of rows a closed application left behind. Each runs on a connection
// whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/jobs.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// 'cancelled' with updated_at = finished_at = now, whatever the status was; an unknown id
// changes nothing. "mark job cancelled {id}: {cause}".
Status mark_job_cancelled(Connection& conn, std::string_view job_id);

// 'error' or 'cancelled' back to 'queued' with the run's traces cleared, in one guarded
// statement. False when the job is in another status (or missing).
// "reset job for retry {id}: {cause}".
Result<bool> reset_job_for_retry(Connection& conn, std::string_view job_id);

// A job still 'queued' becomes 'error' with the code and message, so that no row claims to wait
// in a queue that does not hold it. "mark job failed {id}: {cause}".
Status mark_queued_job_failed(Connection& conn, std::string_view job_id, std::string_view code,
                              std::string_view message);

inline constexpr std::string_view kInterruptedMessage =
    "The app closed while this job was running. Retry to run it again.";

// One job still queued or running becomes 'error' with the code 'interrupted' and the sentence
// above, as the next start would leave it. "mark job interrupted {id}: {cause}".
Status mark_open_job_interrupted(Connection& conn, std::string_view job_id);

// Every 'running' row but `running_here` (the job this process runs already, when there is one)
// becomes 'error' with the code 'interrupted'; the number changed. "mark interrupted running
// jobs: {cause}".
Result<std::int64_t> mark_interrupted_running_jobs(
    Connection& conn, const std::optional<std::string>& running_here = std::nullopt);

// Every 'queued' row, oldest first (created_at, then rowid). Texts: "prepare list_queued_jobs: ",
// "query list_queued_jobs: ", "decode queued job: ".
Result<std::vector<JobRow>> list_queued_jobs(Connection& conn);

// The writes of a run. Each names its step and the job: "{step} {id}: {cause}".

// The job's status, none without such a row. The error is SQLite's message, or the column's for
// a stored text that names no status.
Result<std::optional<JobStatus>> read_job_status(Connection& conn, std::string_view job_id);

// "set_detected_language {id}: {cause}".
Status set_detected_language(Connection& conn, std::string_view job_id, std::string_view language);

// 'done' with the duration and profile where given (absent keeps the stored value) and
// updated_at = finished_at = now, only while the job is 'running'; false when it was not.
// "mark job done {id}: {cause}".
Result<bool> mark_running_job_done(Connection& conn, std::string_view job_id,
                                   std::optional<double> duration_s,
                                   std::optional<std::string> pipeline_profile);

// 'done' with the duration where given, whatever the status was. The error is SQLite's message.
Status mark_job_done(Connection& conn, std::string_view job_id, std::optional<double> duration_s);

// 'running' with the error columns cleared, whatever the status was. "mark job running {id}:
// {cause}".
Status mark_job_running(Connection& conn, std::string_view job_id);

// The same, only while the job is 'queued'; false when it was not. "claim job {id}: {cause}".
Result<bool> claim_queued_job(Connection& conn, std::string_view job_id);

// 'error' with the code, the message and the failure's code, only while the job is queued or
// running. "mark job error {id}: {cause}".
Status mark_open_job_error(Connection& conn, std::string_view job_id, std::string_view code,
                           std::string_view message, std::string_view failure_code);

// 'cancelled', only while the job is queued or running. "mark job cancelled {id}: {cause}".
Status mark_open_job_cancelled(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
