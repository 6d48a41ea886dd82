#pragma once
// The tool calls of the MCP mode run as tasks on a few threads of their own: at most `threads`
// at a time, each over its own bridge connection, so neither the threads nor the descriptors
// grow with the calls a client sends. A call waits in a bounded queue for a free thread; one
// that no thread takes within `start_wait` is answered as busy instead of being run.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <pthread.h>

namespace tolvanmere::mcp {

struct CallLimits {
  std::size_t threads = 32;
  std::size_t queued = 10'000;
  std::size_t queued_bytes = 64u << 20;  // the arguments of the calls waiting
  std::chrono::milliseconds start_wait{2'000};
};

// Threads from the open-file limit (two descriptors each at most, with room for the rest of
// the process), between 4 and 32; the other limits as above.
CallLimits default_call_limits();

class CallPool {
 public:
  struct Call {
    std::function<void()> run;
    // Runs instead of `run` when no thread took the call within the start wait.
    std::function<void()> busy;
    std::size_t bytes = 0;
  };
  enum class Refusal { queue_full, no_thread };

  explicit CallPool(CallLimits limits);
  // Waits for the calls still queued or running, then ends the threads.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `call`, or says why it cannot even wait: the queue is full, or there is no thread
  // and none can be started.
  std::optional<Refusal> submit(Call call);
  // Waits until nothing is queued or running (true), or until `gone()` holds (false), which is
  // asked every 100 ms.
  bool wait_idle(const std::function<bool()>& gone);

 private:
  struct Queued {
    Call call;
    std::chrono::steady_clock::time_point by;  // start before this, or answer busy
  };
  // A thread with a small stack: a call waits on a socket and reads one answer.
  static bool start_thread(void (CallPool::*body)(), pthread_t& thread, CallPool* self);
  void work();
  void expire();
  std::optional<Queued> take_expired(std::chrono::steady_clock::time_point now);

  CallLimits limits_;
  std::mutex mutex_;
  std::condition_variable ready_;    // a call was queued, or stopping
  std::condition_variable changed_;  // a call ended or left the queue
  std::condition_variable expiry_;   // for the thread that answers calls waiting too long
  std::deque<Queued> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t running_ = 0;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
  std::optional<pthread_t> expirer_;
};

}  // namespace tolvanmere::mcp
