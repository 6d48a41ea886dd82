/*
 * Ends the process in two steps: a guard gives a running recording bounded time and then calls the
 * quit function, and once the loop is over the children still registered are ended. ExitHandler
 * uses requested_ under its mutex so that only the first request starts a guard. A signal takes a
 * detour to get there: the handler writes its number as one byte into a pipe, and a watcher thread
 * reads it and calls the supplied function outside signal context.
 */
#include "app/exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include <asio/co_spawn.hpp>

#include "platform/keep_awake.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::app {
namespace {
std::atomic<bool> g_exit_begun{false};
}

bool exit_begun() {
  return g_exit_begun.load();
}

bool exit_guard(util::Runtime& runtime, std::shared_ptr<RecordingFinalizer> finalizer,
                const std::atomic<bool>& recording, std::chrono::milliseconds limit) {
  // With no finalizer or no recording there is nothing to wait for, which counts as success.
  if (!finalizer || !recording.load()) return true;
  log::info(kPowerTarget, "app exiting with a recording in progress: finalizing + enqueuing");
  // A promise of its own, not asio::use_future: that one would start Asio's system context (two
  // threads per processor of the machine) on the way out.
  std::promise<Status> promise;
  auto done = promise.get_future();
  // The coroutine's lambda holds its own reference to the finalizer and the completion handler
  // owns the promise. Both therefore outlive this function when the wait gives up, and a late
  // result goes into a promise nobody reads.
  asio::co_spawn(
      runtime.executor(),
      [finalizer]() -> asio::awaitable<Status> {
        co_return co_await finalizer->finalize_recording("exit");
      },
      [promise = std::move(promise)](std::exception_ptr error, Status status) mutable {
        if (error)
          promise.set_exception(error);
        else
          promise.set_value(std::move(status));
      });
  // With a limit of 30'000 ms, a finalisation of 5 s returns true after about 5 s, while one of 40
  // s returns false after 30 s and is not cancelled. The future of a std::promise does not block
  // in its destructor, so returning really ends the wait.
  if (done.wait_for(limit) != std::future_status::ready) {
    log::warn(kPowerTarget, "the recording did not finish finalizing in time: exiting without it",
              {{"waited_ms", std::to_string(limit.count())}});
    return false;
  }
  // get() rethrows what the coroutine threw. That is logged, an error inside the Status is
  // dropped, and the result is true either way, because it tells only whether the wait ended in
  // time.
  try {
    (void)done.get();
  } catch (const std::exception& e) {
    log::report_panic(e.what());
  } catch (...) {
    log::report_panic("unknown exception");
  }
  return true;
}

namespace {

class ProcessChild final : public TrackedChild {
 public:
  explicit ProcessChild(platform::RegisteredChild child) : child_(std::move(child)) {}
  Status end() override {
    child_.end();
    return {};
  }

 private:
  platform::RegisteredChild child_;
};

class ProcessChildRegistry final : public ChildRegistry {
 public:
  std::vector<std::unique_ptr<TrackedChild>> take_all() override {
    std::vector<std::unique_ptr<TrackedChild>> out;
    for (auto& child : platform::take_all_children()) {
      out.push_back(std::make_unique<ProcessChild>(std::move(child)));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<ChildRegistry> process_child_registry() {
  return std::make_shared<ProcessChildRegistry>();
}

std::size_t end_tracked_children(ChildRegistry& registry) {
  // The registry is empty after this, so a second call cannot end the same child twice.
  auto children = registry.take_all();
  for (auto& child : children) {
    if (!child) continue;
    try {
      (void)child->end();
    } catch (const std::exception&) {
      // A child that cannot be ended is left running; the next one is still ended.
    }
  }
  if (!children.empty()) {
    log::info(kSidecarTarget, "stopped ffmpeg children still running at exit",
              {{"killed", std::to_string(children.size())}});
  }
  return children.size();
}

ExitHandler::ExitHandler(util::Runtime& runtime, std::shared_ptr<RecordingFinalizer> finalizer,
                         std::shared_ptr<ChildRegistry> children, std::function<void(int)> quit,
                         std::chrono::milliseconds finalize_limit)
    : runtime_(runtime),
      finalizer_(std::move(finalizer)),
      children_(std::move(children)),
      quit_(std::move(quit)),
      limit_(finalize_limit) {}

ExitHandler::~ExitHandler() {
  // The guard's closure uses this object, and destroying a joinable std::thread would terminate
  // the process.
  join_guard();
}

void ExitHandler::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (requested_) return;
  requested_ = true;
  auto body = [this, code] {
    exit_guard(runtime_, finalizer_, platform::recording_in_progress(), limit_);
    // Set before quit_, so work torn down as the loop ends already sees exit_begun() as true.
    g_exit_begun = true;
    if (quit_) quit_(code);
  };
  try {
    guard_ = std::thread([body] {
      util::name_this_thread("exit-guard");
      body();
    });
  } catch (const std::system_error&) {
    // No thread to spare: wait here instead; the wait is bounded.
    body();
  }
}

void ExitHandler::join_guard() {
  // The thread is moved out under the lock but joined outside it, so request_exit need not wait
  // for the guard. A second call finds guard_ empty and returns, which lets the destructor follow
  // handle_run_event.
  std::thread guard;
  {
    std::lock_guard lock(mutex_);
    guard = std::move(guard_);
  }
  if (guard.joinable()) guard.join();
}

void ExitHandler::handle_run_event(RunEvent event, int code) {
  if (event == RunEvent::exit_requested) {
    request_exit(code);
    return;
  }
  bool requested;
  {
    std::lock_guard lock(mutex_);
    // Reads the old value and claims the exit in one step: a signal that arrives while the guard
    // runs here finds requested_ true and starts no second one.
    requested = std::exchange(requested_, true);
  }
  // The loop ended without a request: the recording still gets its bounded chance, now that
  // blocking this thread holds nothing up.
  if (!requested) exit_guard(runtime_, finalizer_, platform::recording_in_progress(), limit_);
  g_exit_begun = true;
  // The join comes before the children are ended, so a converter the finalisation may be using is
  // left alone until the wait is over.
  join_guard();
  if (children_) end_tracked_children(*children_);
}

// ---- Termination signals ----

namespace {

constexpr std::array<int, 3> kExitSignals = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> g_signal_pipe{-1};

extern "C" void on_exit_signal(int signal_number) {
  // The signal may land between a failed call and the interrupted code's look at errno, and
  // write() can change it.
  int saved = errno;
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(signal_number);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

std::string_view signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace

struct ExitSignals::Impl {
  int read_fd = -1;
  int write_fd = -1;
  // Entry i belongs to kExitSignals[i]; install fills it and the destructor puts it back.
  std::array<struct sigaction, kExitSignals.size()> previous{};
  std::function<void(int)> on_signal;
  std::thread watcher;

  void watch() {
    util::name_this_thread("exit-signals");
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      // A zero byte is our own stop request; signal numbers are never zero.
      if (n <= 0 || byte == 0) return;
      // For example, SIGTERM is 15 on Linux: the handler writes 15, the read yields 15, the log
      // says "SIGTERM" and on_signal gets 15.
      log::info(kPowerTarget, "exit requested by a signal",
                {{"signal", std::string(signal_name(byte))}});
      on_signal(byte);
    }
  }
};

ExitSignals::ExitSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ExitSignals>> ExitSignals::install(std::function<void(int)> on_signal) {
  auto impl = std::make_unique<Impl>();
  impl->on_signal = std::move(on_signal);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail(std::string("create signal pipe: ") + std::strerror(errno));
  impl->read_fd = fds[0];
  impl->write_fd = fds[1];
  // The handler must never block, even when signals arrive faster than they are read.
  ::fcntl(impl->write_fd, F_SETFL, O_NONBLOCK);
  // The exchange succeeds only while the slot holds -1, so a second install closes its own pipe
  // and fails without disturbing the first route.
  int expected = -1;
  if (!g_signal_pipe.compare_exchange_strong(expected, impl->write_fd)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("route exit signals: already routed");
  }
  try {
    impl->watcher = std::thread([raw = impl.get()] { raw->watch(); });
  } catch (const std::system_error& e) {
    g_signal_pipe.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(std::string("start signal watcher: ") + e.what());
  }
  // The handlers go in last, once the pipe has its reader; until then the signals keep their
  // earlier effect.
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
    ::sigaction(kExitSignals[i], &action, &impl->previous[i]);
  }
  // Only the pointer moves: the Impl stays at its address, so the watcher's raw pointer remains
  // valid.
  return std::make_unique<ExitSignals>(std::move(impl));
}

// Must not run on the watcher thread, that is, from inside on_signal, because it joins that
// thread.
ExitSignals::~ExitSignals() {
  for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
    ::sigaction(kExitSignals[i], &impl_->previous[i], nullptr);
  }
  g_signal_pipe.store(-1);
  // The stop byte queues behind signal numbers already written, so those still reach on_signal
  // first. The descriptors are closed only after the join, since the watcher reads from the pipe
  // until then.
  unsigned char stop = 0;
  // The pipe is non-blocking on this end: retry the stop byte if it is momentarily full.
  while (::write(impl_->write_fd, &stop, 1) < 0 && (errno == EAGAIN || errno == EINTR)) {
    std::this_thread::yield();
  }
  impl_->watcher.join();
  ::close(impl_->read_fd);
  ::close(impl_->write_fd);
}

}  // namespace tolvanmere::app
