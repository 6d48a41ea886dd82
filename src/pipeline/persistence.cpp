/*
 * Carries a run's status changes and its finished transcript into the database. Functions that
 * take a connection do the checks and writes themselves; the awaitable ones pack their arguments
 * into a task and hand it to DbState::run, which supplies the connection. Several read the job's
 * status first, so that a deleted or cancelled job gets its own error, and leave the write itself
 * to the db functions.
 */
#include "pipeline/persistence.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "db/job_status.hpp"
#include "db/job_writes.hpp"
#include "db/segments.hpp"
#include "db/transaction.hpp"
#include "db/transcript_writes.hpp"
#include "pipeline/punctuation.hpp"
#include "util/ids.hpp"
#include "util/json_writer.hpp"

namespace tolvanmere::pipeline {
namespace {

// A missing row is not an error here but an empty optional, which callers turn into the deleted
// text. A failed read is wrapped with the step and the job, as in "claim job 42".
Result<std::optional<db::JobStatus>> job_status(db::Connection& conn, std::string_view job_id,
                                                std::string_view step) {
  auto status = db::read_job_status(conn, job_id);
  if (!status) return fail(status.error().within(fmt::format("{} {}", step, job_id)));
  return status;
}

// A job that may still receive its final status: present and 'running'.
Status require_running(db::Connection& conn, std::string_view job_id, std::string_view step) {
  auto status = TRY(job_status(conn, job_id, step));
  // TRY has already taken the read error away, so this tests only whether the row exists.
  if (!status) return fail(job_deleted_text(job_id));
  // Tested before the general case, so that the caller sees the cancelled code and not an ordinary
  // failure.
  if (*status == db::JobStatus::cancelled) {
    return fail(ErrorCode::cancelled, std::string(kCancelledText));
  }
  if (*status != db::JobStatus::running) {
    return fail(fmt::format("{} {}: the job is '{}', not running", step, job_id,
                            db::job_status_text(*status)));
  }
  return {};
}

}  // namespace

std::string job_deleted_text(std::string_view job_id) {
  return fmt::format("job {} was deleted while it ran", job_id);
}

Status replace_job_segments(db::Connection& conn, std::string_view job_id,
                            const std::vector<TranscriptSegment>& segments) {
  return db::replace_job_segments(conn, job_id, transcript::segment_rows(segments));
}

Status ensure_speakers(db::Connection& conn, std::string_view job_id,
                       const std::vector<std::string>& speaker_keys) {
  std::vector<db::NewSpeaker> speakers;
  speakers.reserve(speaker_keys.size());
  // A default label is made for every key, but it matters only for a key that has no row yet.
  for (const auto& key : speaker_keys) speakers.push_back({key, default_speaker_label(key)});
  return db::ensure_speakers(conn, job_id, speakers);
}

Result<bool> mark_job_done(db::Connection& conn, std::string_view job_id,
                           std::optional<double> duration_s,
                           std::optional<std::string> pipeline_profile) {
  return db::mark_running_job_done(conn, job_id, duration_s, std::move(pipeline_profile));
}

Status persist_transcript_locked(db::Connection& conn, std::string_view job_id,
                                 const PersistRequest& request) {
  // The lambda names its return type because it returns both fail(...) and {}, from which none
  // could be deduced.
  return db::with_transaction(conn, "persist_transcript tx", [&]() -> Status {
    TRY(require_running(conn, job_id, "persist transcript"));
    // The type of conn makes an unqualified call look in db as well, where a function of the same
    // name exists; the qualifier settles which one is meant.
    TRY(pipeline::ensure_speakers(conn, job_id, request.speaker_keys));
    TRY(replace_job_segments(conn, job_id, request.segments));
    if (request.detected_language) {
      TRY(set_detected_language(conn, job_id, *request.detected_language));
    }
    if (request.no_audio_stream) {
      TRY(db::mark_job_without_sound(conn, job_id));
    }
    auto marked =
        TRY(pipeline::mark_job_done(conn, job_id, request.duration_s, request.pipeline_profile));
    // The false is turned into a failure so that the transaction rolls back; otherwise the new
    // speakers and segments would be committed for a job that never became 'done'.
    if (!marked) return fail(fmt::format("mark job done {}: the job is no longer running", job_id));
    return {};
  });
}

asio::awaitable<Status> persist_transcript(db::DbState& db, std::optional<std::string> job_id,
                                           const CancelToken& cancel, PersistRequest request) {
  // Comes before the test for an id, so a cancelled run without one also answers "cancelled". The
  // token is not looked at again; a later cancel shows in the status read inside the transaction.
  if (cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  if (!job_id) co_return Status{};
  if (terminal_punctuation_enabled()) add_terminal_punctuation(request.segments);
  // The task owns the id and the request, because it runs on another thread. Punctuation is added
  // beforehand, as the request is constant inside the lambda.
  auto task = [id = std::move(*job_id), request = std::move(request)](db::Connection& conn) {
    return persist_transcript_locked(conn, id, request);
  };
  co_return co_await db.run("db work", std::move(task));
}

// Only a missing and a cancelled job are refused here; what happens to other statuses is up to
// db::mark_job_running.
Status mark_running_locked(db::Connection& conn, std::string_view job_id) {
  auto status = TRY(job_status(conn, job_id, "mark job running"));
  if (!status) return fail(job_deleted_text(job_id));
  if (*status == db::JobStatus::cancelled)
    return fail(ErrorCode::cancelled, std::string(kCancelledText));
  return db::mark_job_running(conn, job_id);
}

// Unlike mark_running_locked, a cancelled job is no error here: it is not 'queued', so the claim
// answers false and the status stays.
Result<bool> claim_queued_job_locked(db::Connection& conn, std::string_view job_id) {
  auto status = TRY(job_status(conn, job_id, "claim job"));
  if (!status) return fail(job_deleted_text(job_id));
  return db::claim_queued_job(conn, job_id);
}

asio::awaitable<Status> mark_running_task(db::DbState& db, std::string job_id) {
  auto task = [id = std::move(job_id)](db::Connection& conn) {
    return mark_running_locked(conn, id);
  };
  co_return co_await db.run("db work", std::move(task));
}

asio::awaitable<Status> record_media_kind(db::DbState& db, std::string job_id,
                                          const media::MediaProbe& probe) {
  // The kind is worked out before the task is built, so the task holds no reference to the probe.
  auto task = [id = std::move(job_id), kind = media::has_film(probe) ? "video" : "audio"](
                  db::Connection& conn) { return db::set_job_media_kind(conn, id, kind); };
  co_return co_await db.run("db work", std::move(task));
}

asio::awaitable<Status> record_source_notice(db::DbState& db, std::string job_id,
                                             std::optional<std::string> notice) {
  // An absent notice is passed on rather than skipped, since that is what clears an earlier one.
  auto task = [id = std::move(job_id), notice = std::move(notice)](db::Connection& conn) {
    return db::set_job_source_notice(conn, id, notice);
  };
  co_return co_await db.run("db work", std::move(task));
}

// Unlike mark_job_done, this has no flag to tell the caller whether the job was still open.
Status mark_job_error(db::Connection& conn, std::string_view job_id, const Error& error) {
  return db::mark_open_job_error(conn, job_id, "pipeline", error.text(), code_name(error.code));
}

Status mark_job_cancelled_if_open(db::Connection& conn, std::string_view job_id) {
  return db::mark_open_job_cancelled(conn, job_id);
}

}  // namespace tolvanmere::pipeline
