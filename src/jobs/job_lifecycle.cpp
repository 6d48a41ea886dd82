// A stored job back into the queue (retry, start-up recovery), a second transcription of a
// recording, and cancellation.
#include <filesystem>

#include <fmt/format.h>

#include "db/job_status.hpp"
#include "db/job_writes.hpp"
#include "db/preps.hpp"
#include "db/vocabulary.hpp"
#include "events/transcription_event.hpp"
#include "ingest/document_job.hpp"
#include "jobs/job_operations.hpp"
#include "models/catalogue.hpp"
#include "models/model_commands.hpp"
#include "transcript/records.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"

namespace tolvanmere::jobs {
namespace {

namespace js = util::json_strict;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::jobs";

// Whether the stored source file is still there as a regular file (links followed).
bool source_file_exists(const std::string& path) {
  // The overload with an error code does not throw for a path that cannot be examined; that gives
  // false, and the file then counts as gone.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string missing_source(const std::string& path) {
  return "original file no longer exists at " + path;
}

void emit(const JobServices& services, const events::TranscriptionEvent& event) {
  if (services.events) events::emit_transcription_event(*services.events, event);
}

js::Decoded<TranscribeAgainRequest> read_transcribe_again_strict(const js::Value& value) {
  using R = TranscribeAgainRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("jobId", &R::job_id, js::read_string, true),
      js::field("engine", &R::engine, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct TranscribeAgainRequest"}, fields, R{});
}

}  // namespace

// Rebuilds a queue entry from a stored row. Retry and start-up recovery both call it inside their
// database task, as it reads the vocabulary over the same connection. Values the row spells out
// are turned back: language "auto" and 0 speakers become unset, while "nl" and 4 are passed on.
runtime::QueuedJob queue_request_from_job(db::Connection& conn, const db::JobRow& job) {
  runtime::QueuedJob request;
  request.job_id = job.id;
  request.path = job.original_path;
  request.source_kind = job.source_kind;
  request.source_format = job.source_format;
  request.model_id = job.model_id;
  if (job.language != "auto") request.language = job.language;
  if (job.max_speakers > 0) request.max_speakers = static_cast<std::uint64_t>(job.max_speakers);
  request.enable_diarization = job.diarization_enabled;
  // Voice detection, the Auto mode and verbatim get fixed values here; they are not read from the
  // row.
  request.use_vad = true;
  request.performance_mode = models::PerformanceMode::Auto;
  // Threads and parallel running follow the hardware as it is now, not as it was when the job was
  // first queued.
  auto profile = models::recommend_profile(models::PerformanceMode::Auto, models::probe_hardware());
  request.whisper_threads = profile.whisper_threads;
  request.parallel = profile.parallel;
  request.paragraph_style = models::paragraph_style_from_text(job.paragraph_style);
  auto terms = db::vocabulary_for_job(conn, job.id, job.folder_id);
  // A failed vocabulary read does not stop the job: the entry is returned with no terms.
  if (terms) request.vocabulary.terms = std::move(*terms);
  request.vocabulary.hotwords_json = job.hotwords_json;
  request.verbatim = false;
  return request;
}

asio::awaitable<Status> retry_job(std::string job_id, JobServices services) {
  // Checks, reset and rebuild share one task, and the push follows only when all of them succeed.
  // So no entry is queued for a row that could not be reset.
  auto task = [job_id](db::Connection& conn) -> Result<runtime::QueuedJob> {
    auto job = TRY(db::get_job_row(conn, job_id));
    if (!job) return fail(ErrorCode::not_found, "job not found: " + job_id);
    // Tested before the reset, so a job whose file is gone keeps the status it had.
    if (!source_file_exists(job->original_path)) {
      return fail(missing_source(job->original_path));
    }
    auto reset = TRY(db::reset_job_for_retry(conn, job_id));
    // Without this refusal, a retry of a job that is still waiting or running would queue it a
    // second time.
    if (!reset) {
      return fail(
          ErrorCode::invalid_args,
          fmt::format("job {} is not retryable (status must be error or cancelled)", job_id));
    }
    // The row was read before the reset, which does no harm: the rebuild looks at no status.
    return queue_request_from_job(conn, *job);
  };
  CO_TRY_INTO(auto request, co_await services.db->run("retry_job", std::move(task)));
  co_await runtime::job_queue_push(*services.queue, std::move(request));
  emit(services, events::Log{"info", "retrying job " + job_id, job_id});
  co_return Status();
}

Result<TranscribeAgainRequest> read_transcribe_again_request(const nlohmann::ordered_json& value) {
  auto decoded = read_transcribe_again_strict(js::Value::from_json(value));
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

// Makes a new job from the old one's row and returns its id. It reads the row and its prep, picks
// a model for the wanted engine, lets enqueue_recording_job do the writing and queueing, and
// finally links the prep.
asio::awaitable<Result<std::string>> transcribe_again(TranscribeAgainRequest request,
                                                      JobServices services) {
  struct Read {
    db::JobRow job;
    std::optional<std::string> prep_id;
  };
  auto read = [id = request.job_id](db::Connection& conn) -> Result<Read> {
    auto job = TRY(db::get_job_row(conn, id));
    if (!job) return fail(ErrorCode::not_found, "job not found: " + id);
    auto prep = TRY(db::prep_for_job(conn, id));
    return Read{std::move(*job), prep ? std::optional(prep->id) : std::nullopt};
  };
  CO_TRY_INTO(auto old, co_await services.db->run("transcribe_again", std::move(read)));
  const db::JobRow& job = old.job;
  if (job.source_kind != "audio") {
    co_return fail(ErrorCode::invalid_args, "only a recording can be transcribed again");
  }
  if (!source_file_exists(job.original_path)) co_return fail(missing_source(job.original_path));

  // With no engine asked for, the new run stays with the engine of the old model. From here on,
  // text other than "parakeet" counts as Whisper.
  std::string engine =
      request.engine.value_or(models::is_parakeet_model_id(job.model_id) ? "parakeet" : "whisper");
  bool parakeet = engine == "parakeet";
  std::vector<std::string> languages;
  if (job.language != "auto") languages.push_back(job.language);
  std::string model_id = models::choose_speech_model(parakeet ? "parakeet" : "whisper", languages);
  // The chooser can answer with a model that is not a Parakeet one. That is refused, so the user
  // does not get another engine than the one named.
  if (parakeet && !models::is_parakeet_model_id(model_id)) {
    co_return fail(ErrorCode::invalid_args,
                   "Parakeet Orvex does not transcribe this recording's language, or is not "
                   "downloaded");
  }
  // A job "Interview" becomes "Interview (again)" when no engine was asked for, and "Interview
  // (Whisper)" when Whisper was.
  std::string label = !request.engine ? "again" : parakeet ? "Parakeet Orvex" : "Whisper";

  EnqueueJobRequest again;
  again.path = job.original_path;
  again.name = fmt::format("{} ({})", job.name, label);
  again.model_id = model_id;
  if (job.language != "auto") again.language = job.language;
  again.hotwords = job.hotwords_json;
  if (job.max_speakers > 0) again.max_speakers = static_cast<std::uint64_t>(job.max_speakers);
  again.enable_diarization = job.diarization_enabled;
  again.folder_id = job.folder_id;
  // With the origin kept, a meeting recording is again enqueued without a timecode probe and
  // marked as a meeting.
  again.origin = job.origin;
  again.performance_mode = models::PerformanceMode::Auto;
  std::optional<std::string> prep_id = old.prep_id;
  CO_TRY_INTO(auto new_id, co_await enqueue_recording_job(std::move(again), services));
  // The link needs the new job's id, which exists only after the enqueue.
  if (prep_id) {
    auto link = [id = new_id, prep = *prep_id](db::Connection& conn) -> Status {
      auto done = db::set_job_prep(conn, id, prep);
      if (!done) return fail(done.error().within(fmt::format("set prep of job {}", id)));
      return {};
    };
    CO_TRY(co_await services.db->run("set_job_prep", std::move(link)));
  }
  co_return std::move(new_id);
}

// True when the job was taken out of the queue or the running job was signalled, false when
// neither happened. Only the first case changes the row and sends the event here.
asio::awaitable<Result<bool>> cancel_job(std::string job_id, JobServices services) {
  auto cancelled = co_await services.queue->cancel_and_take(job_id);
  if (cancelled.outcome != runtime::QueueCancelOutcome::RemovedFromQueue) {
    co_return Result<bool>(cancelled.outcome == runtime::QueueCancelOutcome::SignalledRunning);
  }
  auto task = [job_id](db::Connection& conn) { return db::mark_job_cancelled(conn, job_id); };
  auto marked = co_await services.db->run("mark cancelled", std::move(task));
  if (!marked) {
    // The row still says 'queued': the request goes back so that the job is not stranded.
    co_await runtime::job_queue_push(*services.queue, std::move(*cancelled.removed));
    co_return fail(marked.error());
  }
  // Sent after the row is marked, so a listener that reads the job on this event finds it
  // cancelled.
  emit(services, events::Cancelled{job_id});
  co_return Result<bool>(true);
}

asio::awaitable<void> recover_jobs_at_start(JobServices services) {
  struct Recovered {
    std::int64_t interrupted = 0;
    std::vector<runtime::QueuedJob> queued;
  };
  // The worker may have taken a job of this start already: that one is not cut off.
  auto task = [queue = services.queue](db::Connection& conn) -> Result<Recovered> {
    // The running id is read inside the task, right before the marking, and not when the task is
    // handed over.
    auto interrupted = TRY(db::mark_interrupted_running_jobs(conn, queue->running_job_id()));
    auto rows = TRY(db::list_queued_jobs(conn));
    Recovered recovered{interrupted, {}};
    for (const db::JobRow& row : rows) {
      recovered.queued.push_back(queue_request_from_job(conn, row));
    }
    return recovered;
  };
  auto recovered = co_await services.db->run("startup job recovery", std::move(task));
  // A failed recovery is logged and does not stop the start, but it also skips the clean-up of
  // imports and the queueing below.
  if (!recovered) {
    log::warn(kLogTarget, "startup job recovery failed", {{"error", recovered.error().text()}});
    co_return;
  }
  if (recovered->interrupted > 0) {
    log::info(kLogTarget, "startup recovery: marked orphaned running jobs as retryable errors",
              {{"count", std::to_string(recovered->interrupted)}});
  }
  // Beside the queued jobs, which may start meanwhile: it leaves running jobs alone.
  auto queue = services.queue;
  // Spawned ahead of the early return, so it also runs when no job is queued. It can outlast this
  // coroutine, so the lambda holds its own copy of the queue pointer.
  services.db->runtime().spawn(ingest::drop_unfinished_imports(
      services.db, [queue](const std::string& id) { return queue->running_job_id() == id; }));
  if (recovered->queued.empty()) co_return;
  log::info(kLogTarget, "startup recovery: re-enqueueing orphaned queued jobs",
            {{"count", std::to_string(recovered->queued.size())}});
  for (auto& job : recovered->queued) {
    co_await runtime::job_queue_push(*services.queue, std::move(job));
  }
}

}  // namespace tolvanmere::jobs
