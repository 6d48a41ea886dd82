#pragma once
// The holder of the one resident speech engine that jobs, dictation, the test transcription and
// the prewarm commands share. It serialises loads, lets any number of decodes run on the
// resident engine at once, records the engine's last use, keeps the jobs' claims on the engine
// and dictation's pin against idle unloading, and unloads an engine left idle too long.
//
// Lock order: the load lock, then the engine slot (shared or exclusive), then the last-use
// mutex. The lease mutex is taken alone and never held across an await.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "stt/speech_engine.hpp"
#include "util/async_rwlock.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::stt {

// One job's claim on the engine.
struct EngineLease {
  std::string model_id;
  std::filesystem::path model_path;
};

class SttState;
struct LeasedEngine;

asio::awaitable<Result<LeasedEngine>> lease_engine(std::shared_ptr<SttState> state,
                                                   std::optional<std::uint32_t> threads,
                                                   std::string model_id,
                                                   std::filesystem::path model_path);

// Shared access to the engine slot. While it is held no engine is installed or dropped; it keeps
// the holder alive, so it may outlive the handle it was taken from.
class ResidentEngine {
 public:
  ResidentEngine() = default;  // holds no access
  ResidentEngine(std::shared_ptr<const SttState> state, util::AsyncRwLock::ReadGuard guard);
  ResidentEngine(ResidentEngine&&) noexcept = default;
  ResidentEngine& operator=(ResidentEngine&&) noexcept = default;

  // The resident engine, or null when the slot is empty or the access was released.
  const SpeechEngine* get() const;
  void release();

 private:
  std::shared_ptr<const SttState> state_;
  std::optional<util::AsyncRwLock::ReadGuard> guard_;
};

class SttState : public std::enable_shared_from_this<SttState> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kIdleTick{60};
  static constexpr std::chrono::seconds kIdleLimit{300};

  // `loader` and `decoder` run on the runtime's blocking pool; `clock` is the monotonic clock of
  // last use.
  static std::shared_ptr<SttState> create(util::Runtime& runtime, SpeechEngineLoader loader,
                                          EngineDecoder decoder,
                                          Clock clock = std::chrono::steady_clock::now);

  // Makes the model resident. True when it already was, false when this call loaded it. A given
  // `threads` reloads a resident Parakeet engine built with another count (0 counts as 1).
  asio::awaitable<Result<bool>> ensure_loaded(std::optional<std::uint32_t> threads,
                                              std::string model_id,
                                              std::filesystem::path model_path);

  // Records now as the engine's last use.
  void touch();
  std::optional<std::chrono::steady_clock::time_point> last_use() const;

  // The oldest claim, if any.
  std::optional<EngineLease> current_lease() const;

  void set_prewarm_pin(bool enable);
  bool prewarm_pin() const { return pin_.load(); }

  // Drops the resident engine once the decodes in flight have finished.
  asio::awaitable<void> unload_engine();

  // Shared access to the slot, waiting while an install or unload holds it.
  asio::awaitable<ResidentEngine> resident();

  // One pass of the idle watchdog: unloads the engine when it has been idle for `idle_limit`
  // and the pin is not set. True when it unloaded.
  asio::awaitable<bool> idle_check(std::chrono::seconds idle_limit = kIdleLimit);

  util::Runtime& runtime() const { return runtime_; }
  const EngineDecoder& decoder() const { return decoder_; }

  SttState(util::Runtime& runtime, SpeechEngineLoader loader, EngineDecoder decoder, Clock clock);

 private:
  friend class ResidentEngine;
  friend class EngineLeaseGuard;
  friend asio::awaitable<Result<LeasedEngine>> lease_engine(std::shared_ptr<SttState> state,
                                                            std::optional<std::uint32_t> threads,
                                                            std::string model_id,
                                                            std::filesystem::path model_path);

  bool satisfied(std::optional<std::uint32_t> threads, const std::string& model_id,
                 const std::filesystem::path& model_path) const;
  bool is_idle(std::chrono::seconds idle_limit) const;
  void add_lease(EngineLease lease);
  void remove_lease(const std::string& model_id, const std::filesystem::path& model_path);

  util::Runtime& runtime_;
  SpeechEngineLoader loader_;
  EngineDecoder decoder_;
  Clock clock_;

  util::AsyncRwLock slot_lock_;
  std::optional<SpeechEngine> slot_;  // read under shared access, changed under exclusive
  mutable std::mutex last_use_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_use_;
  std::atomic<bool> pin_{false};
  util::AsyncRwLock load_lock_;  // taken exclusively only: one loader at a time
  mutable std::mutex leases_mutex_;
  std::vector<EngineLease> leases_;
};

// A job's claim, held until the guard is released or dropped.
class EngineLeaseGuard {
 public:
  EngineLeaseGuard() = default;  // holds no claim
  EngineLeaseGuard(std::shared_ptr<SttState> state, std::string model_id,
                   std::filesystem::path model_path);
  EngineLeaseGuard(EngineLeaseGuard&& other) noexcept = default;
  EngineLeaseGuard& operator=(EngineLeaseGuard&& other) noexcept;
  EngineLeaseGuard(const EngineLeaseGuard&) = delete;
  EngineLeaseGuard& operator=(const EngineLeaseGuard&) = delete;
  ~EngineLeaseGuard();

  // Removes the first claim with the guard's model id and path.
  void release();
  const std::string& model_id() const { return model_id_; }
  const std::filesystem::path& model_path() const { return model_path_; }

 private:
  std::shared_ptr<SttState> state_;
  std::string model_id_;
  std::filesystem::path model_path_;
};

struct LeasedEngine {
  EngineLeaseGuard guard;
  bool was_resident = false;  // the flag of ensure_loaded
};

// Claims the engine for a job and makes its model resident; on a load error the claim is
// removed again and the load's text returned.
asio::awaitable<Result<LeasedEngine>> lease_engine(std::shared_ptr<SttState> state,
                                                   std::optional<std::uint32_t> threads,
                                                   std::string model_id,
                                                   std::filesystem::path model_path);

// Runs the idle watchdog for the life of the runtime: every `tick` one idle check.
void spawn_stt_idle_watchdog(util::Runtime& runtime, std::shared_ptr<SttState> state,
                             std::chrono::milliseconds tick = SttState::kIdleTick,
                             std::chrono::seconds idle_limit = SttState::kIdleLimit);

}  // namespace tolvanmere::stt
