#pragma once
// A fair asynchronous read-write lock for coroutines on Asio: any number of readers or one
// writer, served strictly in arrival order, so a waiting writer holds back the readers that come
// after it and is never starved by them. A waiting task is suspended, no thread blocks. A task
// cancelled (through its cancellation slot) while it waits leaves the queue without the lock.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace tolvanmere::util {

class AsyncRwLock {
  struct State;
  struct Waiter;

 public:
  // Holds one permit and gives it back when dropped.
  template <bool Exclusive>
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Gives the permit back before the guard goes out of scope.
    void unlock() {
      if (state_) release(std::exchange(state_, nullptr), Exclusive);
    }

   private:
    friend class AsyncRwLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<ReadGuard> lock_shared();
  asio::awaitable<WriteGuard> lock();
  // Succeed only when the permit is free and nobody is queued for it.
  std::optional<ReadGuard> try_lock_shared();
  std::optional<WriteGuard> try_lock();

 private:
  using Completion = std::move_only_function<void(std::error_code)>;

  // Waits in the queue; completes once the permit has been granted, or with
  // asio::error::operation_aborted when cancelled first.
  template <class Token>
  auto async_wait_turn(bool exclusive, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state = state_, exclusive](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto work = asio::prefer(asio::get_associated_executor(handler),
                                   asio::execution::outstanding_work.tracked);
          Completion done = [handler = std::move(handler), work](std::error_code ec) mutable {
            asio::post(work, [handler = std::move(handler), ec]() mutable { handler(ec); });
          };
          enqueue(state, exclusive, std::move(done), slot);
        },
        token);
  }

  static void enqueue(const std::shared_ptr<State>& state, bool exclusive, Completion done,
                      asio::cancellation_slot slot);
  static void withdraw(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter);
  static void release(std::shared_ptr<State> state, bool exclusive);

  std::shared_ptr<State> state_;
};

}  // namespace tolvanmere::util
