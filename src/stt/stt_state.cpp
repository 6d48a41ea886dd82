/*
 * Holds at most one speech engine in a slot that callers load, share, claim and drop. A decode
 * keeps shared access from resident(), so installs and unloads, which need exclusive access, wait
 * for it to end. ensure_loaded builds the new engine on the blocking pool under the load lock and
 * then installs it. Each successful ensure_loaded stamps the last use, which the periodic idle
 * check compares with its limit. Job claims live in a list of their own, oldest first.
 */
#include "stt/stt_state.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/periodic.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt";

std::string threads_text(std::optional<std::uint32_t> threads) {
  return threads ? std::to_string(*threads) : "none";
}

// Takes the state by value so that the coroutine frame owns a share of it across the await.
asio::awaitable<void> idle_tick(std::shared_ptr<SttState> state, std::chrono::seconds limit) {
  co_await state->idle_check(limit);
}

}  // namespace

ResidentEngine::ResidentEngine(std::shared_ptr<const SttState> state,
                               util::AsyncRwLock::ReadGuard guard)
    : state_(std::move(state)), guard_(std::move(guard)) {}

// The pointer aims into the slot itself, so it must not be used after release() or after this
// object is gone.
const SpeechEngine* ResidentEngine::get() const {
  if (!state_ || !state_->slot_) return nullptr;
  return &*state_->slot_;
}

// The guard goes first: it belongs to a lock inside the state, and this may be the last share of
// that state.
void ResidentEngine::release() {
  guard_.reset();
  state_.reset();
}

// The state has to be owned by a shared_ptr, because resident() calls shared_from_this().
std::shared_ptr<SttState> SttState::create(util::Runtime& runtime, SpeechEngineLoader loader,
                                           EngineDecoder decoder, Clock clock) {
  return std::make_shared<SttState>(runtime, std::move(loader), std::move(decoder),
                                    std::move(clock));
}

SttState::SttState(util::Runtime& runtime, SpeechEngineLoader loader, EngineDecoder decoder,
                   Clock clock)
    : runtime_(runtime),
      loader_(std::move(loader)),
      decoder_(std::move(decoder)),
      clock_(std::move(clock)) {}

// The caller must hold access to the slot. Without a thread count any resident copy of the model
// will do, and engines other than Parakeet ignore the count. A request for 0 threads is met by a
// Parakeet engine built with 1.
bool SttState::satisfied(std::optional<std::uint32_t> threads, const std::string& model_id,
                         const std::filesystem::path& model_path) const {
  if (!slot_ || !matches(*slot_, model_id, model_path)) return false;
  const auto* parakeet = std::get_if<ParakeetSpeechEngine>(&*slot_);
  if (!threads || !parakeet) return true;
  return parakeet->threads == std::max<std::uint32_t>(*threads, 1);
}

asio::awaitable<Result<bool>> SttState::ensure_loaded(std::optional<std::uint32_t> threads,
                                                      std::string model_id,
                                                      std::filesystem::path model_path) {
  {
    // The fast path shares the slot with running decodes. Its access ends with this block, before
    // the load lock is awaited, which keeps the lock order and lets a loader get its exclusive
    // access.
    auto shared = co_await slot_lock_.lock_shared();
    if (satisfied(threads, model_id, model_path)) {
      touch();
      co_return true;
    }
  }
  auto loading = co_await load_lock_.lock();
  std::string replacing = "none";
  bool same_model = false;
  {
    // Another caller may have loaded the model while this one waited for the load lock.
    auto shared = co_await slot_lock_.lock_shared();
    if (satisfied(threads, model_id, model_path)) {
      touch();
      co_return true;
    }
    if (slot_) {
      replacing = engine_model_id(*slot_);
      same_model = matches(*slot_, model_id, model_path);
    }
  }
  // A different model stays resident and usable while the new one is built, so both are in memory
  // for a time. With the same model the slot is emptied first, and it stays empty if the load then
  // fails.
  if (same_model) {
    // The same model with another thread count: free the old copy before building the new one.
    auto exclusive = co_await slot_lock_.lock();
    slot_.reset();
  }
  log::info(kTarget, "stt: loading speech model",
            {{"model_id", model_id}, {"replacing", replacing}, {"threads", threads_text(threads)}});

  // The closure owns copies of the loader and its arguments, so the blocking step does not depend
  // on this coroutine's locals.
  auto load = [loader = loader_, threads, model_id, model_path]() {
    return loader(threads, model_id, model_path);
  };
  // A failed load returns here, before the slot is touched, and the load lock is released for the
  // next caller.
  CO_TRY_INTO(auto engine, co_await util::run_blocking_step(runtime_, "load", std::move(load)));

  // Waits for the decodes on the old engine. The slot is locked only for the swap, not for the
  // slow build above.
  auto exclusive = co_await slot_lock_.lock();
  slot_ = std::move(engine);
  // Stamped while exclusive access is still held, so an idle check waiting for the slot sees the
  // new engine as just used.
  touch();
  co_return false;
}

void SttState::touch() {
  // The clock is a caller-supplied function, so it is called outside the mutex.
  auto now = clock_();
  std::lock_guard lock(last_use_mutex_);
  last_use_ = now;
}

std::optional<std::chrono::steady_clock::time_point> SttState::last_use() const {
  std::lock_guard lock(last_use_mutex_);
  return last_use_;
}

std::optional<EngineLease> SttState::current_lease() const {
  std::lock_guard lock(leases_mutex_);
  if (leases_.empty()) return std::nullopt;
  // add_lease appends and remove_lease keeps the order, so the front is the oldest claim. The copy
  // is made under the mutex and stays valid after that claim is removed.
  return leases_.front();
}

// Setting the pin loads nothing, and clearing it unloads nothing: only idle_check reads it, on its
// next pass.
void SttState::set_prewarm_pin(bool enable) {
  pin_.store(enable);
  log::info(kTarget, "stt: prewarm pin set", {{"enable", enable ? "true" : "false"}});
}

asio::awaitable<void> SttState::unload_engine() {
  {
    auto exclusive = co_await slot_lock_.lock();
    slot_.reset();
  }
  log::info(kTarget, "stt: backend unloaded on request");
}

asio::awaitable<ResidentEngine> SttState::resident() {
  auto guard = co_await slot_lock_.lock_shared();
  co_return ResidentEngine(shared_from_this(), std::move(guard));
}

// An engine state that was never used is not idle. With a limit of 300 s and a last use at 100 s,
// the answer turns true at 400 s. Another thread may touch after the clock was read here, so a
// last use later than now counts as zero elapsed time.
bool SttState::is_idle(std::chrono::seconds idle_limit) const {
  auto now = clock_();
  std::lock_guard lock(last_use_mutex_);
  if (!last_use_) return false;
  auto elapsed = now > *last_use_ ? now - *last_use_ : std::chrono::steady_clock::duration::zero();
  return elapsed >= idle_limit;
}

asio::awaitable<bool> SttState::idle_check(std::chrono::seconds idle_limit) {
  // This first test needs no slot access, so a pass that has nothing to do does not queue behind
  // decodes.
  if (pin_.load() || !is_idle(idle_limit)) co_return false;
  auto exclusive = co_await slot_lock_.lock();
  // A decode may have ended (and touched) while this check waited for exclusive access.
  if (!slot_ || !is_idle(idle_limit) || pin_.load()) co_return false;
  slot_.reset();
  log::info(kTarget, "stt: idle TTL elapsed — backend unloaded, RAM freed",
            {{"ttl_secs", std::to_string(idle_limit.count())}});
  co_return true;
}

void SttState::add_lease(EngineLease lease) {
  std::lock_guard lock(leases_mutex_);
  leases_.push_back(std::move(lease));
}

void SttState::remove_lease(const std::string& model_id, const std::filesystem::path& model_path) {
  std::lock_guard lock(leases_mutex_);
  // Two jobs on the same model hold two equal claims. Only the first match is erased, so the other
  // job's claim remains.
  auto found = std::find_if(leases_.begin(), leases_.end(), [&](const EngineLease& lease) {
    return lease.model_id == model_id && same_path(lease.model_path, model_path);
  });
  if (found != leases_.end()) leases_.erase(found);
}

EngineLeaseGuard::EngineLeaseGuard(std::shared_ptr<SttState> state, std::string model_id,
                                   std::filesystem::path model_path)
    : state_(std::move(state)),
      model_id_(std::move(model_id)),
      model_path_(std::move(model_path)) {}

EngineLeaseGuard& EngineLeaseGuard::operator=(EngineLeaseGuard&& other) noexcept {
  if (this != &other) {
    // The claim held so far is given up before the new one is taken over; otherwise it would stay
    // in the list with no guard to remove it.
    release();
    state_ = std::move(other.state_);
    model_id_ = std::move(other.model_id_);
    model_path_ = std::move(other.model_path_);
  }
  return *this;
}

EngineLeaseGuard::~EngineLeaseGuard() {
  release();
}

void EngineLeaseGuard::release() {
  // An empty state marks a guard without a claim: default-built, moved from or already released.
  // That makes a second release, including the one in the destructor, do nothing.
  if (!state_) return;
  state_->remove_lease(model_id_, model_path_);
  state_.reset();
}

asio::awaitable<Result<LeasedEngine>> lease_engine(std::shared_ptr<SttState> state,
                                                   std::optional<std::uint32_t> threads,
                                                   std::string model_id,
                                                   std::filesystem::path model_path) {
  // The claim is listed before the load starts, so current_lease() can already report it during a
  // long load. The guard is built right after it, so an early return on a load error removes the
  // claim.
  state->add_lease({model_id, model_path});
  EngineLeaseGuard guard(state, model_id, model_path);
  CO_TRY_INTO(auto loaded,
              co_await state->ensure_loaded(threads, std::move(model_id), std::move(model_path)));
  co_return LeasedEngine{std::move(guard), loaded};
}

void spawn_stt_idle_watchdog(util::Runtime& runtime, std::shared_ptr<SttState> state,
                             std::chrono::milliseconds tick, std::chrono::seconds idle_limit) {
  // The closure keeps the state alive as long as the periodic task exists. With the default 60 s
  // tick and 300 s limit, an unpinned engine is dropped at the first tick that finds it idle for
  // 300 s.
  util::spawn_periodic(
      runtime, tick, util::FirstTick::after_period,
      [state = std::move(state), idle_limit] { return idle_tick(state, idle_limit); });
}

}  // namespace tolvanmere::stt
