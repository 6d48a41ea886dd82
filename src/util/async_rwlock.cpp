/*
 * Keeps the permits and the queue in one shared state behind a plain mutex, which is held for
 * bookkeeping and never while a completion runs. Both awaiting calls first try for the permit
 * directly, then go through enqueue, which checks again before it queues. Whoever grants a permit
 * also counts it, so the resumed coroutine just wraps it in a guard. Dropping that guard, or
 * withdrawing a waiter, grants whatever the front of the queue can now have.
 */
#include "util/async_rwlock.hpp"

#include <algorithm>
#include <vector>

#include <asio/error.hpp>

namespace tolvanmere::util {

// Whoever takes a queued waiter out of the queue under the mutex calls its `done`, so a grant and
// a cancellation cannot both complete it.
struct AsyncRwLock::Waiter {
  bool exclusive;
  Completion done;
};

struct AsyncRwLock::State {
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  std::deque<std::shared_ptr<Waiter>> queue;

  // Looks at the permits alone; newcomers must also find the queue empty, or they would overtake
  // those waiting.
  bool can_take(bool exclusive) const { return exclusive ? !writer && readers == 0 : !writer; }
  void take(bool exclusive) {
    if (exclusive) {
      writer = true;
    } else {
      ++readers;
    }
  }
  // Grants the permits that the front of the queue can have now, in order; the caller completes
  // them once the mutex is released.
  std::vector<std::shared_ptr<Waiter>> grant_ready() {
    std::vector<std::shared_ptr<Waiter>> granted;
    // With the lock free and read, read, write, read queued, both leading reads are granted; the
    // write then stops the loop and holds back the last read.
    while (!queue.empty() && can_take(queue.front()->exclusive)) {
      take(queue.front()->exclusive);
      granted.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    return granted;
  }

  static void complete_all(std::vector<std::shared_ptr<Waiter>>& granted) {
    for (auto& waiter : granted) waiter->done(std::error_code());
  }
};

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::lock_shared() {
  if (auto guard = try_lock_shared()) co_return std::move(*guard);
  co_await async_wait_turn(false, asio::use_awaitable);
  co_return ReadGuard(state_);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  co_await async_wait_turn(true, asio::use_awaitable);
  co_return WriteGuard(state_);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_lock_shared() {
  std::lock_guard lock(state_->mutex);
  if (!state_->queue.empty() || !state_->can_take(false)) return std::nullopt;
  state_->take(false);
  return ReadGuard(state_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (!state_->queue.empty() || !state_->can_take(true)) return std::nullopt;
  state_->take(true);
  return WriteGuard(state_);
}

void AsyncRwLock::enqueue(const std::shared_ptr<State>& state, bool exclusive, Completion done,
                          asio::cancellation_slot slot) {
  auto waiter = std::make_shared<Waiter>(Waiter{exclusive, std::move(done)});
  {
    std::lock_guard lock(state->mutex);
    // The permit may have come free since the caller's failed try. Queueing regardless could leave
    // this waiter with no later release to grant it.
    if (!state->queue.empty() || !state->can_take(exclusive)) {
      state->queue.push_back(waiter);
      if (slot.is_connected()) {
        // Weak pointers, so a handler left in the slot keeps neither the state nor the waiter
        // alive.
        slot.assign([weak_state = std::weak_ptr<State>(state),
                     weak_waiter = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
          withdraw(weak_state.lock(), weak_waiter.lock());
        });
      }
      return;
    }
    state->take(exclusive);
  }
  waiter->done(std::error_code());
}

void AsyncRwLock::withdraw(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter) {
  if (!state || !waiter) return;
  std::vector<std::shared_ptr<Waiter>> granted;
  {
    std::lock_guard lock(state->mutex);
    auto found = std::find(state->queue.begin(), state->queue.end(), waiter);
    // Already granted: the permit is the task's now and its guard will give it back.
    if (found == state->queue.end()) return;
    state->queue.erase(found);
    // A writer that leaves may have been the only thing holding back the readers behind it.
    granted = state->grant_ready();
  }
  waiter->done(asio::error::operation_aborted);
  State::complete_all(granted);
}

void AsyncRwLock::release(std::shared_ptr<State> state, bool exclusive) {
  std::vector<std::shared_ptr<Waiter>> granted;
  {
    std::lock_guard lock(state->mutex);
    if (exclusive) {
      state->writer = false;
    } else {
      // While other readers remain, a writer at the front stays queued; the last one to leave lets
      // it in.
      --state->readers;
    }
    granted = state->grant_ready();
  }
  State::complete_all(granted);
}

}  // namespace tolvanmere::util
