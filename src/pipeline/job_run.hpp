#pragma once
// What the queue worker does with one job: the one-time GPU notice, the low-memory model
// downgrade, the dispatch, the Whisper re-run of a Parakeet job that wrote nothing, and the
// mapping of the outcome onto the job row ('done' by the pipeline, 'error' with the code
// "pipeline", 'cancelled'), its one final event and the follow-ups of a finished job. And the
// worker loop itself: one job at a time, in push order, under the compute permit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "media/playback.hpp"
#include "pipeline/pipeline_services.hpp"
#include "runtime/compute_gate.hpp"
#include "runtime/job_queue.hpp"

namespace tolvanmere::pipeline {

using runtime::ComputeGate;

inline constexpr std::string_view kPipelineErrorCode = "pipeline";
inline constexpr std::string_view kNoGpuNotice =
    "No compatible GPU found \xE2\x80\x94 transcribing on the CPU. Everything works, it's just "
    "slower. A discrete GPU (or an AMD APU with dedicated video memory) would speed this up.";
inline constexpr std::string_view kMeetingReadyTitle = "Meeting transcript is ready";

// The bodies of the "Meeting transcript is ready" notices by job id: the meeting hand-over adds
// one for its job; every run of the job takes the entry out and shows it only on success.
class MeetingNotices {
 public:
  void add(std::string job_id, std::string body);
  std::optional<std::string> take(std::string_view job_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> bodies_;
};

struct WorkerServices {
  PipelineContext pipeline;
  std::shared_ptr<JobQueue> queue;
  std::shared_ptr<ComputeGate> gate;
  std::shared_ptr<MeetingNotices> meeting_notices;
  // A keep-awake request held while one job runs (none when it cannot be made).
  std::function<std::shared_ptr<void>()> keep_awake;
  // Whether a usable GPU exists; absent in a build that runs on the processor only, where no
  // notice about a GPU is sent.
  std::function<bool()> gpu_available;
  // Available physical memory in MiB (0: unknown, every model fits).
  std::function<std::uint64_t()> available_memory_mib;
  // Whether a model's files are installed; absent uses the models directory.
  std::function<bool(std::string_view model_id)> model_downloaded;
  // Started after a successful job with an id, not awaited: the embedding pass when the settings
  // ask for it, the browser-playable copy, the after-meeting command.
  std::function<void(const QueuedJob&)> success_follow_ups;
  // Shows a desktop notification.
  std::function<Status(std::string_view title, std::string_view body)> notify;
  // Whether the program's own exit has begun; absent: it never does. A run that fails once it has
  // was torn down by the exit, and ends as interrupted whatever its stage reported.
  std::function<bool()> exiting;

  // Fails naming every hook and handle of unset_worker_hooks that is missing.
  Status validate() const;
};

// The hooks and handles a worker of the running program needs that `services` leaves unset, by
// name; the GPU probe and the model check are left out, their absence has a meaning.
std::vector<std::string_view> unset_worker_hooks(const WorkerServices& services);

// The low-memory downgrade along "parakeet-orvex", "whisper-large-v3-turbo", "whisper-medium",
// "whisper-small": the first smaller downloaded model that fits `available_mib` (a model fits when
// available − 2048 MiB is at least its size). Changes `job.model_id` and warns; returns whether.
bool pick_fallback_model(const WorkerServices& services, QueuedJob& job,
                         std::uint64_t available_mib);

// The follow-up that makes the browser-playable copy of a finished job's MP3 source in the
// background, so that the first playback does not wait for it.
std::function<void(const QueuedJob&)> playback_copy_follow_up(
    util::Runtime& runtime, std::shared_ptr<media::PlaybackCopyLock> turns);

// Runs the job to its end and reports the outcome itself.
asio::awaitable<void> run_queued_job(const WorkerServices& services, QueuedJob job);

// Never ends: waits for a wake-up, then drains the queue one job at a time.
asio::awaitable<void> run_job_queue_worker(std::shared_ptr<const WorkerServices> services);

}  // namespace tolvanmere::pipeline
