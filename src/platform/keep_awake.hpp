#pragma once
// Keep-awake: while a recording or a transcription runs the system must not go to sleep for
// idleness. Each piece of work holds a guard; each guard has one "keep-awake" thread that takes an
// idle inhibition from the power manager, holds it until the guard is released and then gives it
// back. The thread keeps the (possibly slow) bus round trip off the caller. The same module keeps
// the process-wide recording-in-progress flag, read by the exit handling and meeting detection.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kRecordingReason = "Tolvanmere recording";
inline constexpr std::string_view kTranscriptionReason = "Tolvanmere transcription";
inline constexpr std::string_view kKeepAwakeTarget =
    "tolvanmere_offline_lib::power::keep_awake::imp";

// One idle inhibition taken from the power manager; destroying it gives the inhibition back.
class InhibitHold {
 public:
  virtual ~InhibitHold() = default;
};

// Why no inhibition was taken, as its failure's kind. no_manager: this machine offers no power
// manager at all (no bus, no logind; unavailable), which the inhibitor reports once itself.
// refused: the request was made and refused (internal).
enum class InhibitFailure { refused, no_manager };
Error inhibit_failure(InhibitFailure kind, std::string text);

class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // Blocks until the inhibition is taken or refused; called from a guard's own thread.
  virtual Result<std::unique_ptr<InhibitHold>> inhibit(const std::string& reason) = 0;
};

// systemd-logind's Inhibit("idle", ..., "block") over the system bus, one inhibitor fd per hold.
// Without a system bus or logind it writes one warning per process and keeps nothing awake.
std::shared_ptr<PowerInhibitor> logind_inhibitor();

namespace detail {
struct GuardLink;
}

// Held while the work runs; destroying it releases the inhibition without waiting for the
// guard's thread.
class KeepAwakeGuard {
 public:
  explicit KeepAwakeGuard(std::shared_ptr<detail::GuardLink> link) : link_(std::move(link)) {}
  KeepAwakeGuard(KeepAwakeGuard&&) noexcept = default;
  KeepAwakeGuard& operator=(KeepAwakeGuard&& other) noexcept;
  ~KeepAwakeGuard();

 private:
  void release();
  std::shared_ptr<detail::GuardLink> link_;
};

class KeepAwake {
 public:
  explicit KeepAwake(std::shared_ptr<PowerInhibitor> inhibitor);

  // A guard whose thread takes the inhibition; none when the thread cannot be started (nothing is
  // logged then). A refused inhibition is logged once by the guard's thread with `reason`; the
  // guard stays valid but keeps nothing awake.
  std::optional<KeepAwakeGuard> acquire(std::string_view reason);

  // The recording slot: true takes a guard with the recording reason when none is held, false
  // releases the held one. Concurrent switch-ons create one guard.
  void set_recording(bool active);

  // "keep-awake" threads started by this keep-awake that have not ended yet.
  std::size_t running_threads() const { return running_->load(); }

 private:
  std::shared_ptr<PowerInhibitor> inhibitor_;
  // Shared with the threads, which may outlive this object.
  std::shared_ptr<std::atomic<std::size_t>> running_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex slot_mutex_;
  std::optional<KeepAwakeGuard> recording_slot_;
};

// The process-wide keep-awake, over logind.
KeepAwake& process_keep_awake();

inline std::optional<KeepAwakeGuard> acquire_keep_awake(std::string_view reason) {
  return process_keep_awake().acquire(reason);
}
inline void set_keep_awake(bool active) {
  process_keep_awake().set_recording(active);
}

// True from the start of a recording until its stop; readers only decide whether to act.
std::atomic<bool>& recording_in_progress();

}  // namespace tolvanmere::platform
