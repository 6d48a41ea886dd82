/*
 * Takes queued jobs one at a time from claim to closing event. The worker loop hands a job to
 * run_queued_job, which claims its database row, may swap in a smaller model, dispatches it and,
 * when the pipeline wrote nothing, tries once more with Whisper. The result goes to report_success
 * or report_failure, which send the closing event. MeetingNotices is filled by other code and
 * emptied by these reports, so it has its own lock.
 */
#include "pipeline/job_run.hpp"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db/job_status.hpp"
#include "db/job_writes.hpp"
#include "db/library_failure.hpp"
#include "media/playback.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "pipeline/audio_pipeline.hpp"
#include "pipeline/chunk_transcription.hpp"
#include "pipeline/persistence.hpp"
#include "util/escaped_failure.hpp"
#include "util/log.hpp"

namespace tolvanmere::pipeline {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::pipeline::queue";
constexpr std::string_view kCommandsTarget = "tolvanmere_offline_lib::commands";
constexpr std::uint64_t kMemoryReserveMib = 2048;

std::atomic<bool> gpu_probed{false};

bool downloaded(const WorkerServices& services, std::string_view model_id) {
  if (services.model_downloaded) return services.model_downloaded(model_id);
  auto installed = models::model_is_downloaded(model_id);
  return installed && *installed;
}

// Unsigned subtraction would wrap below the reserve, so the room is clamped to 0. With 5000 MiB
// available the room is 2952: a 2900 MiB model fits, a 3000 MiB one does not.
bool fits(std::string_view model_id, std::uint64_t available_mib) {
  if (available_mib == 0) return true;
  std::uint64_t room = available_mib > kMemoryReserveMib ? available_mib - kMemoryReserveMib : 0;
  return room >= models::model_download_size(model_id) / (1024 * 1024);
}

std::string label_of(std::string_view model_id) {
  auto spec = models::find_model_spec(model_id);
  return std::string(spec ? spec->get().label : model_id);
}

std::uint64_t available_memory(const WorkerServices& services) {
  return services.available_memory_mib ? services.available_memory_mib() : 0;
}

void emit(const WorkerServices& services, const events::TranscriptionEvent& event) {
  RunEvents{services.pipeline.events, std::nullopt}.send(event);
}

// Discards the stored body, so that a later run of the same job does not show a notice left over
// from this one.
void drop_meeting_notice(const WorkerServices& services, const std::optional<std::string>& job_id) {
  if (job_id && services.meeting_notices) (void)services.meeting_notices->take(*job_id);
}

// The final status of a failed run, written only while the job is still open; the event follows
// whatever the write gave.
asio::awaitable<void> record_failure(const WorkerServices& services, const std::string& job_id,
                                     std::optional<Error> error) {
  auto write = [id = job_id, error = std::move(error)](db::Connection& conn) {
    return error ? mark_job_error(conn, id, *error) : mark_job_cancelled_if_open(conn, id);
  };
  auto written = co_await services.pipeline.db->run("db work", std::move(write));
  if (!written) {
    log::error(kTarget, "failed to record the job's final status",
               {{"job_id", job_id}, {"error", written.error().text()}});
  }
}

asio::awaitable<void> report_failure(const WorkerServices& services, const QueuedJob& job,
                                     const Error& error) {
  if (!job.job_id) {
    log::error(kTarget, "pipeline job failed (no job_id)", {{"error", error.text()}});
    emit(services, events::Error{std::string(kPipelineErrorCode), error.text(), std::nullopt});
    co_return;
  }
  const std::string& id = *job.job_id;
  // Cancellation is tested before the exit, so a cancelled job ends as cancelled even while the
  // program is closing.
  if (error.is(ErrorCode::cancelled)) {
    log::info(kTarget, "job cancelled while running", {{"job_id", id}});
    drop_meeting_notice(services, job.job_id);
    co_await record_failure(services, id, std::nullopt);
    emit(services, events::Cancelled{id});
    co_return;
  }
  // During the exit the stage's own error goes only to the log; the row and the event say
  // interrupted.
  if (services.exiting && services.exiting()) {
    log::info(kTarget, "job interrupted by the exit", {{"job_id", id}, {"error", error.text()}});
    drop_meeting_notice(services, job.job_id);
    auto write = [id](db::Connection& conn) { return db::mark_open_job_interrupted(conn, id); };
    if (auto written = co_await services.pipeline.db->run("db work", std::move(write)); !written) {
      log::error(kTarget, "failed to record the job's final status",
                 {{"job_id", id}, {"error", written.error().text()}});
    }
    emit(services,
         events::Error{std::string(kPipelineErrorCode), std::string(db::kInterruptedMessage), id});
    co_return;
  }
  log::error(kTarget, "pipeline job failed", {{"job_id", id}, {"error", error.text()}});
  drop_meeting_notice(services, job.job_id);
  // A job the library's disk failed under is told in the user's words, its code kept.
  const Error told = db::disk_failure(error) ? db::told_disk_failure(error) : error;
  co_await record_failure(services, id, told);
  emit(services, events::Error{std::string(kPipelineErrorCode), told.text(), id,
                               std::string(code_name(told.code))});
}

void report_success(const WorkerServices& services, const QueuedJob& job) {
  if (!job.job_id) {
    emit(services, events::Done{std::nullopt});
    return;
  }
  if (services.success_follow_ups) services.success_follow_ups(job);
  // Taken out even when it cannot be shown; a failed notification is only logged and the job still
  // counts as done.
  auto body = services.meeting_notices ? services.meeting_notices->take(*job.job_id) : std::nullopt;
  if (body) {
    Status shown = services.notify ? services.notify(kMeetingReadyTitle, *body)
                                   : fail("no notification service");
    if (!shown) {
      log::warn(kTarget, "failed to show meeting transcript notification",
                {{"error", shown.error().text()}});
    }
  }
  emit(services, events::Done{job.job_id});
}

// The flag is set before the hook is looked at, so the first job settles the matter, and exchange
// lets only one caller through.
void check_gpu_once(const WorkerServices& services) {
  if (gpu_probed.exchange(true)) return;
  // A build without a GPU backend says nothing of one.
  if (!services.gpu_available || services.gpu_available()) return;
  emit(services, events::Log{"notice", std::string(kNoGpuNotice), std::nullopt});
}

// The request for a Whisper re-run, or the failure text when no Whisper model is installed.
Result<QueuedJob> whisper_rerun(const WorkerServices& services, QueuedJob job,
                                const std::string& error) {
  std::string explained = fmt::format(
      "{}, which usually means it is in a language Parakeet Orvex does not support.", error);
  // The first installed model in quality order is taken, and pick_fallback_model may then step
  // down from it if memory is short. The notice goes out before that, so a low-memory warning can
  // follow it.
  for (std::string_view model : models::speech_models_by_quality(models::ModelFamily::whisper)) {
    if (!downloaded(services, model)) continue;
    RunEvents{services.pipeline.events, job.job_id}.notice(
        fmt::format("{} Transcribing it with Whisper instead.", explained));
    job.model_id = std::string(model);
    pick_fallback_model(services, job, available_memory(services));
    return job;
  }
  return fail(
      fmt::format("{} Download Whisper under Settings \xE2\x86\x92 Transcription, then "
                  "choose Retry.",
                  explained));
}

// A failure that escapes the run (a refused allocation deep in a library) ends the job as a
// failure of its own, told in words: the job is never left running.
asio::awaitable<Result<RunResult>> dispatch(const WorkerServices& services, QueuedJob job) {
  // Worked out here because `job` is moved into the pipeline below and its source_kind can no
  // longer be relied on in the failure path.
  const std::string_view step = job.source_kind == "audio" ? "transcribe" : "ingest";
  std::exception_ptr escaped;
  try {
    co_return co_await dispatch_job_pipeline(services.pipeline, std::move(job));
  } catch (...) {
    escaped = std::current_exception();
  }
  co_return fail(util::escaped_failure(std::move(escaped), step));
}

}  // namespace

void MeetingNotices::add(std::string job_id, std::string body) {
  std::lock_guard lock(mutex_);
  bodies_[std::move(job_id)] = std::move(body);
}

// Lookup and removal happen under one lock, so two callers cannot both get the same body; the
// second gets nothing.
std::optional<std::string> MeetingNotices::take(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  auto found = bodies_.find(job_id);
  if (found == bodies_.end()) return std::nullopt;
  std::string body = std::move(found->second);
  bodies_.erase(found);
  return body;
}

// run_job_queue_worker uses the queue and the gate without a check, so validate() has to succeed
// before the loop is started.
std::vector<std::string_view> unset_worker_hooks(const WorkerServices& services) {
  auto unset = services.pipeline.unset();
  util::append_unset(
      unset, util::unset_hooks({{"queue", bool(services.queue)},
                                {"gate", bool(services.gate)},
                                {"meeting_notices", bool(services.meeting_notices)},
                                {"keep_awake", bool(services.keep_awake)},
                                {"available_memory_mib", bool(services.available_memory_mib)},
                                {"success_follow_ups", bool(services.success_follow_ups)},
                                {"notify", bool(services.notify)}}));
  return unset;
}

Status WorkerServices::validate() const {
  return util::hooks_status("queue worker", unset_worker_hooks(*this));
}

bool pick_fallback_model(const WorkerServices& services, QueuedJob& job,
                         std::uint64_t available_mib) {
  // Down the quality order of every family: Parakeet, then Whisper from its best.
  const auto order = models::speech_models_by_quality();
  // Only models after the current one are candidates. A model outside the order, or the last in
  // it, has no fallback and the job stays as it is.
  auto current = std::find(order.begin(), order.end(), job.model_id);
  if (current == order.end() || current + 1 == order.end()) return false;
  if (models::find_model_spec(job.model_id) && fits(job.model_id, available_mib)) return false;
  // Takes the nearest model down the order that is installed, known and small enough. With A too
  // large, B not installed and C fitting, the job moves from A to C. If none qualifies, it keeps
  // its model and runs anyway.
  for (auto candidate = current + 1; candidate != order.end(); ++candidate) {
    if (!downloaded(services, *candidate) || !models::find_model_spec(*candidate) ||
        !fits(*candidate, available_mib)) {
      continue;
    }
    std::string warning =
        fmt::format("Low memory ({} MiB free): using {} instead of {} for this file.",
                    available_mib, label_of(*candidate), label_of(job.model_id));
    log::warn(kCommandsTarget, warning);
    emit(services, events::Log{"warn", warning, job.job_id});
    job.model_id = std::string(*candidate);
    return true;
  }
  return false;
}

// The returned function refers to `runtime`, which must outlive it, and shares `turns` with the
// copies it starts.
std::function<void(const QueuedJob&)> playback_copy_follow_up(
    util::Runtime& runtime, std::shared_ptr<media::PlaybackCopyLock> turns) {
  return [&runtime, turns](const QueuedJob& job) {
    // Only media is played; a document's file is never probed for one.
    if (job.job_id && job.source_kind == "audio") {
      media::spawn_playback_copy(runtime, turns, *job.job_id, job.path);
    }
  };
}

// `services` is held by reference across the suspensions, so the caller must keep it alive until
// the coroutine ends.
asio::awaitable<void> run_queued_job(const WorkerServices& services, QueuedJob job) {
  if (job.job_id) {
    auto claim = [id = *job.job_id](db::Connection& conn) {
      return claim_queued_job_locked(conn, id);
    };
    auto claimed = co_await services.pipeline.db->run("db work", std::move(claim));
    if (!claimed) {
      co_await report_failure(services, job, claimed.error());
      co_return;
    }
    if (!*claimed) {
      log::info(kTarget, "job skipped: it is no longer queued", {{"job_id", *job.job_id}});
      co_return;
    }
  }
  check_gpu_once(services);
  pick_fallback_model(services, job, available_memory(services));
  QueuedJob request = job;
  auto outcome = co_await dispatch(services, std::move(job));
  // Only an empty result leads to a second attempt. Its outcome is not tested again, so a Whisper
  // run that also writes nothing ends as a failure.
  if (!outcome && outcome.error().is(ErrorCode::no_output)) {
    auto rerun = whisper_rerun(services, request, outcome.error().text());
    if (!rerun) {
      outcome = fail(rerun.error());
    } else {
      // Records the model now in use in the job's row. The result is ignored, so a failed write
      // does not stop the re-run.
      if (rerun->job_id) {
        auto store = [id = *rerun->job_id,
                      model = rerun->model_id](db::Connection& conn) -> Status {
          return db::set_job_model_id(conn, id, model);
        };
        (void)co_await services.pipeline.db->run("db work", std::move(store));
      }
      // Must be copied before dispatch consumes the re-run, since the reports read `request`
      // afterwards.
      request = *rerun;
      outcome = co_await dispatch(services, std::move(*rerun));
    }
  }
  if (outcome) {
    report_success(services, request);
  } else {
    co_await report_failure(services, request, outcome.error());
  }
}

asio::awaitable<void> run_job_queue_worker(std::shared_ptr<const WorkerServices> services) {
  JobQueue& queue = *services->queue;
  while (true) {
    co_await queue.wait_for_work();
    while (true) {
      // The permit is taken before the job, so a job stays in the queue while other work holds the
      // gate. It lives until the end of this pass, and on an empty queue the break drops it before
      // the next wait.
      auto permit = co_await services->gate->acquire();
      auto job = co_await queue.take_next();
      if (!job) break;
      std::shared_ptr<void> awake = services->keep_awake ? services->keep_awake() : nullptr;
      try {
        // dispatch already turns pipeline exceptions into errors; this handler is for those thrown
        // elsewhere, such as while reporting, so that they do not end the loop.
        co_await run_queued_job(*services, std::move(*job));
      } catch (const std::exception& e) {
        log::report_panic(fmt::format("job run failed: {}", e.what()));
      }
      // Placed after the handler so that it also runs when the job threw.
      queue.finish_current();
      awake.reset();
    }
  }
}

}  // namespace tolvanmere::pipeline
