#pragma once
// The end of the desktop application. An exit request first lets a running recording finalise
// (stop the capture, enqueue its transcription job) and only then ends the event loop; after the
// loop has ended, every media-converter child still running is ended so that none outlives us.
//
// The wait for the recording happens on a thread of its own, not on the event loop, so a
// finalisation that needs the main thread (events, windows, notifications) cannot deadlock, and
// it is bounded: a hung capture or converter cannot keep the process alive. A recording cut off
// that way is picked up by the next start's orphaned-recording sweep. Termination signals make
// the same request, so a recording also survives a logout or a kill from the terminal.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::app {

inline constexpr std::string_view kPowerTarget = "tolvanmere_offline_lib::power";
inline constexpr std::string_view kSidecarTarget = "tolvanmere_offline_lib::util::sidecar";
inline constexpr std::chrono::milliseconds kExitFinalizeLimit{30'000};

// What the exit needs of the recording module.
class RecordingFinalizer {
 public:
  virtual ~RecordingFinalizer() = default;
  // Stops the capture and enqueues its job (or drops an empty recording); writes its own records.
  virtual asio::awaitable<Status> finalize_recording(std::string reason) = 0;
};

// A child process that is still running (media converter or any other).
class TrackedChild {
 public:
  virtual ~TrackedChild() = default;
  virtual Status end() = 0;
};

// The process-wide registry of such children.
class ChildRegistry {
 public:
  virtual ~ChildRegistry() = default;
  // Moves every entry out under the registry's lock and leaves it empty.
  virtual std::vector<std::unique_ptr<TrackedChild>> take_all() = 0;
};

// The registry of platform/process, which holds every child the process has started and not yet
// reaped; ending an entry kills the child's process group.
std::shared_ptr<ChildRegistry> process_child_registry();

// When `recording` is set: writes "app exiting with a recording in progress: finalizing +
// enqueuing", runs the finalisation with the reason "exit" on the runtime and waits for it at
// most `limit`. False when it gave up (logged); the finalisation's own outcome is not reported
// here. Blocks the calling thread, which must not be one of the runtime's workers.
bool exit_guard(util::Runtime& runtime, std::shared_ptr<RecordingFinalizer> finalizer,
                const std::atomic<bool>& recording, std::chrono::milliseconds limit);

// Ends every registered child, one after another, ignoring failures; logs "stopped ffmpeg
// children still running at exit" with `killed` when there was at least one. Returns that count.
std::size_t end_tracked_children(ChildRegistry& registry);

// Whether this process has begun to end its event loop: from then on, work torn down by the exit
// (children ended, models unloaded) is not mistaken for a failure of its own.
bool exit_begun();

enum class RunEvent { exit_requested, exit };

class ExitHandler {
 public:
  // `finalizer` and `children` may be null (nothing to finalise or end). `quit` ends the event
  // loop with the exit code; it is called once, on the guard's thread, and must only hand the
  // request to the loop. The recording flag read is platform::recording_in_progress().
  ExitHandler(util::Runtime& runtime, std::shared_ptr<RecordingFinalizer> finalizer,
              std::shared_ptr<ChildRegistry> children, std::function<void(int code)> quit,
              std::chrono::milliseconds finalize_limit = kExitFinalizeLimit);
  ~ExitHandler();
  ExitHandler(const ExitHandler&) = delete;
  ExitHandler& operator=(const ExitHandler&) = delete;

  // exit_requested: request_exit(code). exit (the loop has ended, whatever ended it): waits for
  // a guard still running, or runs the bounded guard here when no exit was requested, then ends
  // the tracked children. Later requests do nothing.
  void handle_run_event(RunEvent event, int code = 0);

  // Any thread, returns at once. The first request starts the guard, which calls `quit` when
  // it is over; later requests join the exit already under way.
  void request_exit(int code = 0);

 private:
  void join_guard();

  util::Runtime& runtime_;
  std::shared_ptr<RecordingFinalizer> finalizer_;
  std::shared_ptr<ChildRegistry> children_;
  std::function<void(int)> quit_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  bool requested_ = false;
  std::thread guard_;
};

// Routes SIGTERM, SIGINT and SIGHUP to `on_signal`, called with the signal number on a watcher
// thread of its own (never in the signal handler). One route per process; destroying it restores
// the previous handlers.
class ExitSignals {
 public:
  static Result<std::unique_ptr<ExitSignals>> install(std::function<void(int signal)> on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  struct Impl;
  explicit ExitSignals(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanmere::app
