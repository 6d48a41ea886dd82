#pragma once
// A cancellation flag shared by clones: cancelling any clone is seen by all of them, reaches every
// token derived from it, and runs the callbacks registered on it. Cancelling twice does nothing
// more.
#include <cstdint>
#include <functional>
#include <memory>

namespace tolvanmere::runtime {

class CancelToken {
  struct State;

 public:
  // Removes its callback when dropped, so a waiter that gives up leaves nothing behind.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    void release();
    Registration(std::weak_ptr<State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // A fresh token that is not cancelled.
  CancelToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token that is cancelled when this one is (at once when this one already is); cancelling the
  // child leaves this one alone.
  CancelToken child() const;

  // Runs `fn` once when the token is cancelled, on the cancelling thread; at once, on this thread,
  // when it already is.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // True when both are clones of one token.
  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

 private:
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void cancel_state(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tolvanmere::runtime
