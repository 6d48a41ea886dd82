#pragma once
// A small fixed pool for the engine's parallel loops. Each decoding state owns one, so two decodes
// never share workers and BLAS runs single-threaded inside the tasks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvanmere::stt::whisper {

class ThreadPool {
 public:
  // `n_threads` counts the calling thread; values below 1 mean 1.
  explicit ThreadPool(int n_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls fn(task) for every task in [0, n_tasks) on the workers and the caller; returns when
  // all have run. Workers that wake late find the tasks taken and do nothing, so a busy
  // machine delays a loop by its slowest task, not by its slowest thread. The first exception a
  // task throws is rethrown here once the loop has ended.
  void run(std::int64_t n_tasks, const std::function<void(std::int64_t)>& fn);

  // Splits [0, n) into chunks of at least `grain` and calls fn(begin, end) for each.
  template <class F>
  void parallel_for(std::int64_t n, std::int64_t grain, F&& fn) {
    if (n <= 0) return;
    const std::int64_t want = static_cast<std::int64_t>(size()) * 4;
    std::int64_t chunk = (n + want - 1) / want;
    if (chunk < grain) chunk = grain;
    const std::int64_t tasks = (n + chunk - 1) / chunk;
    run(tasks, [&](std::int64_t t) {
      const std::int64_t begin = t * chunk;
      const std::int64_t end = begin + chunk < n ? begin + chunk : n;
      fn(begin, end);
    });
  }

 private:
  void work();
  std::int64_t drain(const std::function<void(std::int64_t)>& fn, std::int64_t n_tasks);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The current loop, guarded by mutex_; null between loops.
  const std::function<void(std::int64_t)>* job_ = nullptr;
  std::int64_t n_tasks_ = 0;
  std::int64_t finished_ = 0;
  int active_ = 0;  // workers inside the current loop
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::uint64_t> generation_{0};
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace tolvanmere::stt::whisper
