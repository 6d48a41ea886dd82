/*
 * Holds off idle sleep by keeping a logind inhibitor file descriptor open in one detached thread
 * per guard. Acquiring a guard starts the thread, which makes the bus call and then waits on a
 * condition variable until the guard's release sets a flag in the link both share. Leaving the
 * thread function destroys the hold, which closes the descriptor and so ends the inhibition. The
 * recording slot keeps at most one such guard.
 */
#include "platform/keep_awake.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::platform {

namespace detail {

// Guard and thread own this jointly, so either may end first. A release that comes while the bus
// call is still running is not lost: the thread finds the flag set and does not wait.
struct GuardLink {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
};

}  // namespace detail

Error inhibit_failure(InhibitFailure kind, std::string text) {
  Error error(kind == InhibitFailure::no_manager ? ErrorCode::unavailable : ErrorCode::internal,
              std::move(text));
  error.detail = kind;
  return error;
}

namespace {

constexpr std::string_view kInhibitWho = "Tolvanmere Vornik";

class LogindHold final : public InhibitHold {
 public:
  explicit LogindHold(int fd) : fd_(fd) {}

 private:
  util::UniqueFd fd_;
};

struct BusRelease {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

bool means_no_manager(int r, const sd_bus_error& error) {
  // A named bus error is judged by its name; the errno values count only when no bus error was
  // set. Other failures, such as access denied, are refusals.
  if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                             SD_BUS_ERROR_NO_SERVER, SD_BUS_ERROR_DISCONNECTED)) {
    return true;
  }
  return !sd_bus_error_is_set(&error) &&
         (r == -ENOENT || r == -ECONNREFUSED || r == -ENOTCONN || r == -ECONNRESET);
}

class LogindInhibitor final : public PowerInhibitor {
 public:
  Result<std::unique_ptr<InhibitHold>> inhibit(const std::string& reason) override {
    sd_bus* raw_bus = nullptr;
    int r = sd_bus_open_system(&raw_bus);
    // Each request uses its own connection, closed on return: the inhibition lives in the
    // descriptor, not in the connection.
    std::unique_ptr<sd_bus, BusRelease> bus(raw_bus);
    if (r < 0) return unavailable("open system bus: " + std::string(std::strerror(-r)));

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw_reply = nullptr;
    r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &raw_reply, "ssss",
                           "idle", std::string(kInhibitWho).c_str(), reason.c_str(), "block");
    std::unique_ptr<sd_bus_message, MessageRelease> reply(raw_reply);
    if (r < 0) {
      bool no_manager = means_no_manager(r, error);
      std::string text =
          "logind Inhibit: " +
          std::string(sd_bus_error_is_set(&error) ? error.message : std::strerror(-r));
      // The text above copies the error's message, so the error can be freed only now.
      sd_bus_error_free(&error);
      if (no_manager) return unavailable(std::move(text));
      return fail(inhibit_failure(InhibitFailure::refused, std::move(text)));
    }

    int fd = -1;
    r = sd_bus_message_read(reply.get(), "h", &fd);
    if (r < 0) {
      return fail(inhibit_failure(InhibitFailure::refused,
                                  "read inhibitor fd: " + std::string(std::strerror(-r))));
    }
    // The reply owns its fd; the hold keeps a duplicate beyond the message's life.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The duplicate gets number 3 or higher, clear of the standard streams, and closes on exec, so
    // a started program cannot prolong the inhibition.
    if (own < 0) {
      return fail(inhibit_failure(InhibitFailure::refused,
                                  "keep inhibitor fd: " + std::string(std::strerror(errno))));
    }
    return std::make_unique<LogindHold>(own);
  }

 private:
  std::unexpected<Error> unavailable(std::string text) {
    // The exchange returns the old value, so of several threads failing together one logs.
    if (!reported_.exchange(true)) {
      log::warn(kKeepAwakeTarget, "no power manager on the system bus: keep-awake is off",
                {{"error", text}});
    }
    return fail(inhibit_failure(InhibitFailure::no_manager, std::move(text)));
  }

  std::atomic<bool> reported_{false};
};

// Lowers the count on either way out of the thread function. Being declared first there, it is
// destroyed after the hold, so the count drops once the inhibition is given back.
struct ThreadCount {
  std::shared_ptr<std::atomic<std::size_t>> running;
  ~ThreadCount() { running->fetch_sub(1); }
};

void hold_until_released(std::shared_ptr<PowerInhibitor> inhibitor,
                         std::shared_ptr<detail::GuardLink> link, std::string reason,
                         std::shared_ptr<std::atomic<std::size_t>> running) {
  ThreadCount count{std::move(running)};
  util::name_this_thread("keep-awake");
  auto hold = inhibitor->inhibit(reason);
  if (!hold) {
    if (hold.error().kind<InhibitFailure>() != InhibitFailure::no_manager) {
      log::warn(kKeepAwakeTarget, "logind refused the idle-sleep inhibitor",
                {{"reason", reason}, {"error", hold.error().text()}});
    }
    return;
  }
  std::unique_lock lock(link->mutex);
  link->released_cv.wait(lock, [&] { return link->released; });
}

}  // namespace

std::shared_ptr<PowerInhibitor> logind_inhibitor() {
  return std::make_shared<LogindInhibitor>();
}

KeepAwakeGuard& KeepAwakeGuard::operator=(KeepAwakeGuard&& other) noexcept {
  if (this != &other) {
    // Without this the thread of the guard being replaced would wait for ever.
    release();
    link_ = std::move(other.link_);
  }
  return *this;
}

KeepAwakeGuard::~KeepAwakeGuard() {
  release();
}

void KeepAwakeGuard::release() {
  // The link is null after a move, so a moved-from guard releases nothing.
  if (!link_) return;
  {
    std::lock_guard lock(link_->mutex);
    link_->released = true;
  }
  link_->released_cv.notify_all();
  link_.reset();
}

KeepAwake::KeepAwake(std::shared_ptr<PowerInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)) {}

std::optional<KeepAwakeGuard> KeepAwake::acquire(std::string_view reason) {
  auto link = std::make_shared<detail::GuardLink>();
  // Counted before the start: a thread that ended quickly would otherwise take the unsigned count
  // below zero.
  running_->fetch_add(1);
  try {
    // The arguments are copied into the thread, so it needs neither this object nor the caller's
    // text.
    std::thread(hold_until_released, inhibitor_, link, std::string(reason), running_).detach();
  } catch (const std::system_error&) {
    running_->fetch_sub(1);
    return std::nullopt;
  }
  return KeepAwakeGuard(std::move(link));
}

void KeepAwake::set_recording(bool active) {
  std::lock_guard lock(slot_mutex_);
  if (!active) {
    recording_slot_.reset();
  } else if (!recording_slot_) {
    // If no thread could be started the slot stays empty, and the next switch-on tries again.
    recording_slot_ = acquire(kRecordingReason);
  }
}

KeepAwake& process_keep_awake() {
  static KeepAwake keep_awake(logind_inhibitor());
  return keep_awake;
}

std::atomic<bool>& recording_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace tolvanmere::platform
