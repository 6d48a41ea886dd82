/*
 * Runs queued calls on threads that are started on demand and kept until the pool is destroyed.
 * submit() stamps each call with a deadline and queues it; work() takes calls from the front and
 * runs them, while one extra thread in expire() answers those whose deadline passes first. The
 * queue, the counters and the stop flag are shared under one mutex, which is released while a
 * call's own functions run.
 */
#include "mcp/call_pool.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "util/thread_name.hpp"

namespace tolvanmere::mcp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kStackBytes = 512u << 10;

struct ThreadStart {
  void (CallPool::*body)();
  CallPool* self;
};

}  // namespace

bool CallPool::start_thread(void (CallPool::*body)(), pthread_t& thread, CallPool* self) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, kStackBytes);
  // pthread_create passes a single pointer, so method and object travel in a heap block. The new
  // thread owns and frees it; if no thread starts, it is freed below.
  auto* start = new (std::nothrow) ThreadStart{body, self};
  int error = start ? ::pthread_create(
                          &thread, &attr,
                          [](void* arg) -> void* {
                            std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
                            (start->self->*start->body)();
                            return nullptr;
                          },
                          start)
                    : ENOMEM;
  ::pthread_attr_destroy(&attr);
  if (error != 0) delete start;
  return error == 0;
}

CallLimits default_call_limits() {
  constexpr std::size_t kFewest = 4;
  constexpr std::size_t kMost = 32;
  constexpr std::size_t kKept = 64;  // standard streams, the libraries' own, a launch
  CallLimits limits;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const auto soft = static_cast<std::size_t>(files.rlim_cur);
    // A soft limit of 100 gives (100 - 64) / 2 = 18 threads, 1024 gives 480 and is cut to 32, and
    // 64 or less gives 4. An unlimited or unreadable limit keeps the default of CallLimits.
    limits.threads = std::clamp<std::size_t>(soft > kKept ? (soft - kKept) / 2 : 0, kFewest, kMost);
  }
  return limits;
}

CallPool::CallPool(CallLimits limits) : limits_(limits) {}

CallPool::~CallPool() {
  // The predicate never gives up, so this returns only once the pool is idle. Stopping comes after
  // that, and the joins come last, since the threads use this object's members until they end.
  wait_idle([] { return false; });
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  expiry_.notify_all();
  for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  if (expirer_) ::pthread_join(*expirer_, nullptr);
}

std::optional<CallPool::Refusal> CallPool::submit(Call call) {
  std::lock_guard lock(mutex_);
  // A call larger than the byte limit on its own is refused even when the queue is empty.
  if (queue_.size() >= limits_.queued || queued_bytes_ + call.bytes > limits_.queued_bytes) {
    return Refusal::queue_full;
  }
  queued_bytes_ += call.bytes;
  queue_.push_back({std::move(call), Clock::now() + limits_.start_wait});
  // The new call is already counted: with one idle thread and one queued call no thread is added,
  // with two queued calls one is.
  if (idle_threads_ < queue_.size() && threads_.size() < limits_.threads) {
    pthread_t thread;
    if (start_thread(&CallPool::work, thread, this)) {
      threads_.push_back(thread);
    } else if (threads_.empty()) {
      // The calls wait for the threads there are; with none, this one cannot run at all.
      queued_bytes_ -= queue_.back().call.bytes;
      queue_.pop_back();
      return Refusal::no_thread;
    }
  }
  // Without it a call that waited too long is answered busy by the thread that takes it.
  if (pthread_t thread; !expirer_ && start_thread(&CallPool::expire, thread, this)) {
    expirer_ = thread;
  }
  ready_.notify_one();
  expiry_.notify_one();
  return std::nullopt;
}

bool CallPool::wait_idle(const std::function<bool()>& gone) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return queue_.empty() && running_ == 0; })) {
        return true;
      }
    }
    // Asked without the mutex, so a slow check does not hold up the workers.
    if (gone()) return false;
  }
}

void CallPool::work() {
  util::name_this_thread("mcp-call");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    // The wait ended with nothing queued, so the pool is stopping; queued calls are taken before a
    // thread ends.
    if (queue_.empty()) return;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= next.call.bytes;
    ++running_;
    lock.unlock();
    if (Clock::now() < next.by) {
      next.call.run();
    } else {
      next.call.busy();
    }
    // Destroys the call's functions and what they captured outside the mutex, and before running_
    // drops, so wait_idle cannot report idle while they still exist.
    next = {};
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

std::optional<CallPool::Queued> CallPool::take_expired(Clock::time_point now) {
  // Needs the mutex held by the caller. A deadline equal to now counts as passed, as it does in
  // work().
  if (queue_.empty() || queue_.front().by > now) return std::nullopt;
  Queued late = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= late.call.bytes;
  // Counted as running until its busy answer is out, so wait_idle waits for that answer too.
  ++running_;
  return late;
}

// Calls wait in arrival order with one start wait, so the front is always the first to expire.
void CallPool::expire() {
  util::name_this_thread("mcp-call-queue");
  std::unique_lock lock(mutex_);
  for (;;) {
    expiry_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_ && queue_.empty()) return;
    if (!queue_.empty()) {
      // Copied, because a worker may remove the front entry while this thread waits without the
      // mutex.
      const Clock::time_point by = queue_.front().by;
      expiry_.wait_until(lock, by);
    }
    while (auto late = take_expired(Clock::now())) {
      lock.unlock();
      late->call.busy();
      late.reset();
      lock.lock();
      --running_;
      changed_.notify_all();
    }
  }
}

}  // namespace tolvanmere::mcp
