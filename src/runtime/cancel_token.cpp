/*
 * Clones share one State, whose flag is set under the same mutex that child() and on_cancel() hold
 * while checking it, so nothing can be registered after cancelling has emptied the lists. Children
 * and registrations are held by weak pointers, so neither link keeps a token alive.
 */
#include "runtime/cancel_token.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvanmere::runtime {

// The mutex guards the id counter and both lists; the atomic flag can be read without it. Ids
// start at 1 because 0 marks an empty Registration.
struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
};

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  release();
}

// Does nothing once the token is gone. After cancel_state has taken the callbacks, there is
// nothing left to erase and the callback still runs.
void CancelToken::Registration::release() {
  if (auto state = state_.lock(); state && id_ != 0) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
  state_.reset();
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  cancel_state(state_);
}

bool CancelToken::is_cancelled() const {
  return state_->cancelled.load();
}

void CancelToken::cancel_state(const std::shared_ptr<State>& state) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled.exchange(true)) return;
    callbacks.swap(state->callbacks);
    children.swap(state->children);
  }
  // Runs without the lock, in registration order, so a callback may use this token again without
  // deadlock.
  for (auto& [id, fn] : callbacks) fn();
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancel_state(child);
  }
}

CancelToken CancelToken::child() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      // Drops dead children, so a long-lived parent does not collect them.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child);
      return CancelToken(child);
    }
  }
  child->cancelled.store(true);
  return CancelToken(child);
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // Reached only when fn was not moved from, and outside the lock.
  fn();
  return Registration();
}

}  // namespace tolvanmere::runtime
