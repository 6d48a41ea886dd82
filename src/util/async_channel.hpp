#pragma once
// A bounded first-in-first-out channel with one receiver and any number of senders, usable from
// coroutines (suspending) and from plain threads (blocking). A send waits while the channel is
// full and fails at once, handing nothing over, when the receiver has gone; the receiver sees the
// end once every sender has been dropped and the queue is drained.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace tolvanmere::util {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {

template <class T>
struct ChannelState {
  using SendDone = std::move_only_function<void(bool)>;
  using ReceiveDone = std::move_only_function<void(std::optional<T>)>;

  std::mutex mutex;
  // A thread blocked in receive_blocking waits on `arrived`, threads blocked in send_blocking on
  // `room`. Each is signalled only when someone waits on it: waking a receiver for every item it
  // would have found anyway costs more than parsing the item.
  std::condition_variable arrived;
  std::condition_variable room;
  bool receiver_blocked = false;
  std::size_t senders_blocked = 0;
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::deque<std::pair<T, SendDone>> waiting_senders;
  std::optional<ReceiveDone> waiting_receiver;

  // Under the lock: hands `item` straight to a waiting receiver or queues it when there is room.
  // False when neither was possible. The lock may be released on return.
  bool offer(T& item, std::unique_lock<std::mutex>& lock) {
    if (waiting_receiver && items.empty()) {
      auto done = std::move(*waiting_receiver);
      waiting_receiver.reset();
      lock.unlock();
      done(std::move(item));
      return true;
    }
    if (items.size() < capacity) {
      items.push_back(std::move(item));
      rouse();
      return true;
    }
    rouse();
    return false;
  }

  // Under the lock: gets a sleeping receiver going again while items wait, by handing the oldest
  // to a suspended one or waking a blocked thread. Handlers only post, so this may run locked.
  void rouse() {
    if (items.empty()) return;
    if (waiting_receiver) {
      auto done = std::move(*waiting_receiver);
      waiting_receiver.reset();
      T item = std::move(items.front());
      items.pop_front();
      if (auto admitted = refill()) (*admitted)(true);
      if (senders_blocked > 0) room.notify_one();
      done(std::move(item));
    } else if (receiver_blocked) {
      receiver_blocked = false;
      arrived.notify_one();
    }
  }

  // Under the lock, after an item was taken: moves one suspended sender's item into the room.
  std::optional<SendDone> refill() {
    if (waiting_senders.empty() || items.size() >= capacity) return std::nullopt;
    auto [item, done] = std::move(waiting_senders.front());
    waiting_senders.pop_front();
    items.push_back(std::move(item));
    return std::move(done);
  }
};

// Wraps a completion handler so that it runs on its own executor, not on the caller's thread.
// It holds no work guard: a caller on a thread of its own touches the runtime only inside the
// post, while the awaiting coroutine (and so the runtime) is still waiting for it.
template <class Handler, class... Args>
auto posting(Handler handler) {
  auto target = asio::get_associated_executor(handler);
  return [handler = std::move(handler), target](Args... args) mutable {
    asio::post(target, [handler = std::move(handler), ... args = std::move(args)]() mutable {
      handler(std::move(args)...);
    });
  };
}

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Waits for room without blocking a thread; false when the receiver has gone.
  asio::awaitable<bool> send(T item) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this, &item](auto handler) {
          auto done = detail::posting<decltype(handler), bool>(std::move(handler));
          std::unique_lock lock(state_->mutex);
          if (!state_->receiver_alive) {
            lock.unlock();
            done(false);
          } else if (state_->offer(item, lock)) {
            if (lock.owns_lock()) lock.unlock();
            done(true);
          } else {
            state_->waiting_senders.emplace_back(std::move(item), std::move(done));
          }
        },
        asio::use_awaitable);
  }

  // Blocks the calling thread while the channel is full; false when the receiver has gone.
  bool send_blocking(T item) {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (!state_->receiver_alive) return false;
      if (state_->offer(item, lock)) return true;
      ++state_->senders_blocked;
      state_->room.wait(lock);
      --state_->senders_blocked;
    }
  }

  // As send_blocking, but a receiver waiting for items is left asleep until `wake` (or until the
  // channel is full): a burst of items, such as the events of one read from a socket, then costs
  // one wake-up instead of one per item. The sender must call `wake` after the burst.
  bool send_quietly(T item) {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (!state_->receiver_alive) return false;
      if (state_->items.size() < state_->capacity) {
        state_->items.push_back(std::move(item));
        return true;
      }
      state_->rouse();
      ++state_->senders_blocked;
      state_->room.wait(lock);
      --state_->senders_blocked;
    }
  }

  // Wakes the receiver for the items sent quietly.
  void wake() {
    std::lock_guard lock(state_->mutex);
    state_->rouse();
  }

  // True once the receiver has been dropped.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {
    attach();
  }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->rouse();
    if (--state_->senders > 0) return;
    state_->arrived.notify_all();
    if (state_->waiting_receiver && state_->items.empty()) {
      auto done = std::move(*state_->waiting_receiver);
      state_->waiting_receiver.reset();
      lock.unlock();
      done(std::nullopt);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The next item, or none once every sender has gone and nothing is left.
  asio::awaitable<std::optional<T>> receive() {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [this](auto handler) {
          auto done = detail::posting<decltype(handler), std::optional<T>>(std::move(handler));
          std::unique_lock lock(state_->mutex);
          if (auto item = take(lock)) {
            done(std::move(item));
          } else if (state_->senders == 0) {
            lock.unlock();
            done(std::nullopt);
          } else {
            state_->waiting_receiver.emplace(std::move(done));
          }
        },
        asio::use_awaitable);
  }

  // The blocking form, for plain threads.
  std::optional<T> receive_blocking() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (auto item = take(lock)) return item;
      if (state_->senders == 0) return std::nullopt;
      state_->receiver_blocked = true;
      state_->arrived.wait(lock);
      state_->receiver_blocked = false;
    }
  }

  // Drops the receiving side: every waiting and later send fails at once.
  void close() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return;
    state_->receiver_alive = false;
    state_->items.clear();
    auto waiting = std::move(state_->waiting_senders);
    state_->waiting_senders.clear();
    state_->room.notify_all();
    lock.unlock();
    for (auto& [item, done] : waiting) done(false);
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Takes the front item under the lock and lets one waiting sender in; the lock is held again
  // on return only when nothing was taken.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    auto admitted = state_->refill();
    // A blocked sender is woken once the queue is half empty, not for every freed place, so that
    // the two sides do not take turns item by item.
    const bool wake_sender =
        state_->senders_blocked > 0 && state_->items.size() <= state_->capacity / 2;
    lock.unlock();
    if (wake_sender) state_->room.notify_one();
    if (admitted) (*admitted)(true);
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tolvanmere::util
