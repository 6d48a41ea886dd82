#include "stt/whisper/thread_pool.hpp"
#include "util/thread_name.hpp"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace tolvanmere::stt::whisper {

namespace {
// Decoder steps run dozens of short loops; a worker that spins a little before sleeping picks
// the next one up without a wake-up.
constexpr int kSpins = 4000;
// The caller waiting for tasks that other threads took: spins first, then gives its processor
// away, since on a busy machine the thread it waits for may need it.
constexpr int kWaitSpins = 2000;

constexpr std::uint64_t kGeneration = std::uint64_t{1} << 32;
constexpr auto kRelaxed = std::memory_order_relaxed;

std::int64_t ns_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
      .count();
}

std::uint64_t generation(std::uint64_t ticket) {
  return ticket >> 32;
}
std::int64_t taken(std::uint64_t ticket) {
  return static_cast<std::int64_t>(ticket & 0xFFFFFFFFu);
}
bool is_open(std::uint64_t ticket) {
  return generation(ticket) % 2 == 0;
}
}  // namespace

ThreadPool::ThreadPool(int n_threads) {
  const int extra = std::clamp(n_threads, 1, 64) - 1;
  worker_counters_ = std::make_unique<WorkerCounters[]>(static_cast<std::size_t>(extra));
  for (int i = 0; i < extra; ++i) {
    try {
      workers_.emplace_back(
          [this, slot = &worker_counters_[static_cast<std::size_t>(i)]] { work(*slot); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked; the others take their share
    }
  }
}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  {
    std::lock_guard lock(sleep_mutex_);
    wake_.notify_all();
  }
  for (auto& t : workers_) t.join();
}

void ThreadPool::run_task(const std::function<void(std::int64_t)>& fn, std::int64_t task) {
  try {
    fn(task);
  } catch (...) {
    std::lock_guard lock(error_mutex_);
    if (!error_) error_ = std::current_exception();
  }
  pending_.fetch_sub(1, std::memory_order_acq_rel);
}

std::int64_t ThreadPool::drain(std::uint64_t ticket) {
  const std::uint64_t open = generation(ticket);
  // Read under the generation of `ticket`; if the loop has moved on since, no task is taken.
  const auto* fn = job_.load(std::memory_order_acquire);
  const std::int64_t n_tasks = n_tasks_.load(std::memory_order_acquire);
  std::int64_t ran = 0;
  while (generation(ticket) == open && taken(ticket) < n_tasks) {
    if (ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      run_task(*fn, taken(ticket));
      ++ran;
      ticket = ticket_.load(std::memory_order_acquire);
    }
  }
  return ran;
}

void ThreadPool::run(std::int64_t n_tasks, const std::function<void(std::int64_t)>& fn) {
  if (n_tasks <= 0) return;
  if (workers_.empty() || n_tasks == 1) {
    for (std::int64_t t = 0; t < n_tasks; ++t) fn(t);
    return;
  }
  const std::uint64_t closed = ticket_.load(std::memory_order_relaxed);
  job_.store(&fn, std::memory_order_release);
  n_tasks_.store(n_tasks, std::memory_order_release);
  pending_.store(n_tasks, std::memory_order_relaxed);
  const std::uint64_t open = (generation(closed) + 1) * kGeneration;
  ticket_.store(open);
  if (sleepers_.load() > 0) {
    counters_.wakes.fetch_add(1, kRelaxed);
    std::lock_guard lock(sleep_mutex_);
    wake_.notify_all();
  }
  counters_.loops.fetch_add(1, kRelaxed);
  counters_.tasks.fetch_add(n_tasks, kRelaxed);
  counters_.caller_tasks.fetch_add(drain(open), kRelaxed);
  if (pending_.load(std::memory_order_acquire) != 0) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int spins = 0; pending_.load(std::memory_order_acquire) != 0; ++spins) {
      if (spins < kWaitSpins)
        _mm_pause();
      else
        std::this_thread::yield();
    }
    counters_.wait_ns.fetch_add(ns_since(t0), kRelaxed);
  }
  ticket_.store(open + kGeneration, std::memory_order_release);
  std::exception_ptr error;
  {
    std::lock_guard lock(error_mutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

ThreadPool::Counters ThreadPool::counters() const {
  Counters out{counters_.loops.load(kRelaxed),
               counters_.tasks.load(kRelaxed),
               counters_.caller_tasks.load(kRelaxed),
               counters_.wait_ns.load(kRelaxed),
               0,
               counters_.wakes.load(kRelaxed),
               0};
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    out.spin_ns += worker_counters_[i].spin_ns.load(kRelaxed);
    out.sleeps += worker_counters_[i].sleeps.load(kRelaxed);
  }
  return out;
}

void ThreadPool::work(WorkerCounters& counters) {
  util::name_this_thread("whisper-pool");
  std::uint64_t seen = generation(ticket_.load());
  const auto fresh = [&](std::uint64_t ticket) {
    return is_open(ticket) && generation(ticket) != seen;
  };
  for (;;) {
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (int i = 0; i < kSpins && !fresh(ticket) && !stop_.load(std::memory_order_relaxed); ++i) {
      _mm_pause();
      ticket = ticket_.load(std::memory_order_acquire);
    }
    counters.spin_ns.fetch_add(ns_since(t0), kRelaxed);
    if (!fresh(ticket)) {
      counters.sleeps.fetch_add(1, kRelaxed);
      sleepers_.fetch_add(1);
      {
        std::unique_lock lock(sleep_mutex_);
        wake_.wait(lock, [&] {
          ticket = ticket_.load();
          return stop_.load() || fresh(ticket);
        });
      }
      sleepers_.fetch_sub(1);
    }
    if (stop_.load()) return;
    seen = generation(ticket);
    drain(ticket);
  }
}

}  // namespace tolvanmere::stt::whisper
