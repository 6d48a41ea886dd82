#include "stt/whisper/thread_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvanmere::stt::whisper {

namespace {
// Decoder steps run dozens of short loops; a worker that spins a little before sleeping picks
// the next one up without a wake-up.
constexpr int kSpins = 4000;
}  // namespace

ThreadPool::ThreadPool(int n_threads) {
  const int extra = std::clamp(n_threads, 1, 64) - 1;
  for (int i = 0; i < extra; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked; the others take their share
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

std::int64_t ThreadPool::drain(const std::function<void(std::int64_t)>& fn, std::int64_t n_tasks) {
  std::int64_t done = 0;
  for (std::int64_t t = next_.fetch_add(1); t < n_tasks; t = next_.fetch_add(1), ++done) {
    try {
      fn(t);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
  return done;
}

void ThreadPool::run(std::int64_t n_tasks, const std::function<void(std::int64_t)>& fn) {
  if (n_tasks <= 0) return;
  if (workers_.empty() || n_tasks == 1) {
    for (std::int64_t t = 0; t < n_tasks; ++t) fn(t);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    n_tasks_ = n_tasks;
    finished_ = 0;
    next_.store(0);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  const std::int64_t mine = drain(fn, n_tasks);
  std::unique_lock lock(mutex_);
  finished_ += mine;
  done_.wait(lock, [&] { return finished_ == n_tasks_ && active_ == 0; });
  job_ = nullptr;
  if (auto error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
}

void ThreadPool::work() {
  std::uint64_t seen = 0;
  for (;;) {
    for (int i = 0; i < kSpins && generation_.load(std::memory_order_acquire) == seen; ++i)
      _mm_pause();
    const std::function<void(std::int64_t)>* job = nullptr;
    std::int64_t n_tasks = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      seen = generation_.load();
      if (stop_) return;
      if (!job_) continue;  // that loop has already ended
      job = job_;
      n_tasks = n_tasks_;
      ++active_;
    }
    const std::int64_t done = drain(*job, n_tasks);
    {
      std::lock_guard lock(mutex_);
      finished_ += done;
      --active_;
    }
    done_.notify_one();
  }
}

}  // namespace tolvanmere::stt::whisper
