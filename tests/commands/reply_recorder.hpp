#pragma once
// Test aids for the command layer: a responder that records replies from any thread, a gate that
// holds a command body until the test opens it, and a short way to build an invocation.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/invocation.hpp"

namespace tolvanmere::testing {

struct RecordedReply {
  std::string tag;
  commands::CommandReply reply;
  std::thread::id thread;
};

class ReplyRecorder {
 public:
  // A channel whose reply is recorded under `tag`.
  commands::ReplyChannel channel(std::string tag = {}) {
    return commands::ReplyChannel([this, tag](commands::CommandReply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back({tag, std::move(reply), std::this_thread::get_id()});
      changed_.notify_all();
    });
  }

  // Blocks until `count` replies have arrived; returns them in arrival order.
  std::vector<RecordedReply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return replies_.size() >= count; });
    return replies_;
  }

  std::vector<RecordedReply> replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedReply> replies_;
};

// Opens when the test says so, and at the latest when it goes out of scope, so that a failing
// test never leaves a body blocked on a runtime thread.
class Gate {
 public:
  Gate() : opened_(promise_.get_future().share()) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  std::shared_future<void> opened() const { return opened_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  std::once_flag once_;
};

inline commands::CommandInvocation make_invocation(std::shared_ptr<commands::AppHandle> app,
                                                   std::string command, commands::Json payload,
                                                   commands::ReplyChannel channel) {
  return {{std::move(app), "main", std::move(command), std::move(payload)}, std::move(channel)};
}

}  // namespace tolvanmere::testing
