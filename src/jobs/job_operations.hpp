#pragma once
// The library's job operations, shared by the interface's commands, start-up recovery and the
// outside assistants: enqueue a media file or a document, rebuild a run request from a stored
// job, retry, transcribe again, cancel and delete.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/jobs.hpp"
#include "events/shell.hpp"
#include "models/hardware.hpp"
#include "runtime/job_queue.hpp"
#include "settings/settings_state.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/row_failure.hpp"

namespace tolvanmere::pipeline {
class MeetingNotices;
}

namespace tolvanmere::jobs {

// The most speakers a job may ask the diariser to tell apart.
inline constexpr std::uint64_t kMaxSpeakersLimit = 64;

struct EnqueueJobRequest {
  std::string path;
  std::optional<std::string> model_id;
  std::optional<std::string> language;
  std::optional<std::string> hotwords;
  bool verbatim = false;
  bool use_vad = true;
  bool enable_diarization = false;
  std::optional<std::uint64_t> max_speakers;
  bool parallel = true;
  std::optional<models::PerformanceMode> performance_mode;
  std::optional<std::string> name;
  std::optional<std::string> folder_id;
  bool dedupe_by_path = false;
  std::optional<std::vector<std::string>> multilingual_languages;
  std::optional<std::vector<std::string>> spoken_language_codes;
  bool global_vocab_resolved = false;
  std::optional<std::string> origin;
  std::optional<std::string> session_id;
};

// As an object (unknown keys ignored) or an array of 4 to 18 fields in declared order.
Result<EnqueueJobRequest> read_enqueue_job_request(const nlohmann::ordered_json& value);

struct EnqueueDocumentJobRequest {
  std::string path;
  std::optional<std::string> folder_id;
  std::optional<std::string> name;
};

// As an object or an array of exactly three fields.
Result<EnqueueDocumentJobRequest> read_enqueue_document_job_request(
    const nlohmann::ordered_json& value);

// The shared handles of the job operations. `settings` and `events` may be absent in headless
// callers: the model choice then uses its defaults and nothing is announced. A meeting's job gets
// its desktop notice through `meeting_notices`, the queue worker's own.
struct JobServices {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<runtime::JobQueue> queue;
  std::shared_ptr<settings::SettingsState> settings;
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<pipeline::MeetingNotices> meeting_notices = nullptr;
};

// A given name that holds more than white space, untrimmed; else the path's file name, else the
// whole path.
std::string job_name_for(const std::optional<std::string>& name, std::string_view path);

// Adds the job row, stores what the file tells, and queues the job. The id of the new job, or of
// the job that already holds the path when the request asks for that check.
asio::awaitable<Result<std::string>> enqueue_recording_job(EnqueueJobRequest request,
                                                           JobServices services);

asio::awaitable<Result<std::string>> enqueue_document_job(EnqueueDocumentJobRequest request,
                                                          JobServices services);

// The run request for a stored job, with the vocabulary it has now and the machine's current
// profile for the "auto" mode. Never fails: an unreadable vocabulary gives no terms.
runtime::QueuedJob queue_request_from_job(db::Connection& conn, const db::JobRow& job);

// Moves a failed or cancelled job back into the queue under its own id.
asio::awaitable<Status> retry_job(std::string job_id, JobServices services);

struct TranscribeAgainRequest {
  std::string job_id;
  std::optional<std::string> engine;
};
Result<TranscribeAgainRequest> read_transcribe_again_request(const nlohmann::ordered_json& value);

// A new job for a stored recording's file, named after it with the engine's label.
asio::awaitable<Result<std::string>> transcribe_again(TranscribeAgainRequest request,
                                                      JobServices services);

// True when the job was taken out of the queue or its run was told to stop.
asio::awaitable<Result<bool>> cancel_job(std::string job_id, JobServices services);

// Withdraws the job from the queue, deletes its rows in one transaction, removes the media
// files the application made for it, and wipes its text out of the indexes and the database's
// log before it answers (db::jobs::wipe_deleted_text).
asio::awaitable<Status> delete_job(std::string job_id, JobServices services);

struct BulkDeleteResult {
  std::uint64_t deleted = 0;
  // The deletions that failed, in request order; then, without an id, "deleted, but their text
  // is not yet wiped: {text}" when the wipe after the batch failed.
  std::vector<util::RowFailure> errors;
};
TOLVANMERE_JSON_RECORD(BulkDeleteResult, deleted, errors)

struct BulkDeleteRequest {
  std::vector<std::string> job_ids;
};
Result<BulkDeleteRequest> read_bulk_delete_request(const nlohmann::ordered_json& value);

asio::awaitable<BulkDeleteResult> bulk_delete_jobs(std::vector<std::string> job_ids,
                                                   JobServices services);

// Start-up repair: 'running' rows become retryable errors, 'queued' rows are queued again.
asio::awaitable<void> recover_jobs_at_start(JobServices services);

}  // namespace tolvanmere::jobs
