#include "stt/whisper/thread_pool.hpp"
#include "util/thread_name.hpp"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

namespace tolvanmere::stt::whisper {

namespace {
// Decoder steps run dozens of short loops; a worker that spins a little before sleeping picks
// the next one up without a wake-up.
constexpr int kSpins = 4000;
// A thread waiting for tasks that other threads took spins this long first, then sleeps.
constexpr int kWaitSpins = 2000;
// A pool never narrows below this many threads: with fewer, the threads left out cost more than
// the preemptions they add (two of four beside four busy processes were a fifth slower).
constexpr int kFewestThreads = 4;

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

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}
void futex_wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
          nullptr, nullptr, 0);
}

}  // namespace

template <class Done>
std::int64_t WaitPoint::wait_until(Done done) {
  if (done()) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int spins = 0; spins < kWaitSpins; ++spins) {
    _mm_pause();
    if (done()) return ns_since(t0);
  }
  // Asleep, not spinning or yielding: with more runnable threads than processors the thread
  // waited for may be the one that needs this processor.
  while (!done()) {
    sleepers_.fetch_add(1);
    const std::uint32_t seen = epoch_.load();
    if (!done()) futex_wait(epoch_, seen);
    sleepers_.fetch_sub(1);
  }
  return ns_since(t0);
}

void WaitPoint::signal() {
  epoch_.fetch_add(1);
  if (sleepers_.load() > 0) futex_wake_all(epoch_);
}

ThreadPool::ThreadPool(int n_threads, util::SpareProcessors& spare) : spare_(&spare) {
  const int extra = std::clamp(n_threads, 1, 64) - 1;
  worker_state_ = std::make_unique<Worker[]>(static_cast<std::size_t>(extra));
  limit_.store(extra + 1);
  // Read before any loop opens: a worker that starts late must still take the loop opened
  // before it ran, not count it as seen.
  const std::uint64_t before = generation(ticket_.load());
  for (int i = 0; i < extra; ++i) {
    try {
      workers_.emplace_back([this, before, i] { work(static_cast<std::size_t>(i), before); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked; the others take their share
    }
  }
  limit_.store(size());
}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    worker_state_[i].word.fetch_add(1);
    futex_wake_all(worker_state_[i].word);
  }
  for (auto& t : workers_) t.join();
}

void ThreadPool::wake(std::int64_t count) {
  const auto n = static_cast<std::size_t>(
      std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(workers_.size())));
  std::int64_t woken = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Worker& w = worker_state_[i];
    // Seen asleep after the loop opened, or it sees the loop itself before it sleeps.
    if (!w.asleep.load()) continue;
    w.word.fetch_add(1);
    futex_wake_all(w.word);
    ++woken;
  }
  if (woken > 0) {
    counters_.wakes.fetch_add(1, kRelaxed);
    woken_.fetch_add(woken, kRelaxed);
  }
}

void ThreadPool::run_task(const std::function<void(std::int64_t)>& fn, std::int64_t task) {
  try {
    fn(task);
  } catch (...) {
    std::lock_guard lock(error_mutex_);
    if (!error_) error_ = std::current_exception();
  }
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) finished_.signal();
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
  adapt();
  const std::uint64_t closed = ticket_.load(std::memory_order_relaxed);
  job_.store(&fn, std::memory_order_release);
  n_tasks_.store(n_tasks, std::memory_order_release);
  pending_.store(n_tasks, std::memory_order_relaxed);
  const std::uint64_t open = (generation(closed) + 1) * kGeneration;
  ticket_.store(open);
  const int limit = limit_.load(kRelaxed);
  if (limit < size()) narrowed_loops_.fetch_add(1, kRelaxed);
  wake(std::min<std::int64_t>(n_tasks, limit) - 1);
  counters_.loops.fetch_add(1, kRelaxed);
  counters_.tasks.fetch_add(n_tasks, kRelaxed);
  counters_.caller_tasks.fetch_add(drain(open), kRelaxed);
  counters_.wait_ns.fetch_add(
      finished_.wait_until([&] { return pending_.load(std::memory_order_acquire) == 0; }),
      kRelaxed);
  ticket_.store(open + kGeneration, std::memory_order_release);
  std::exception_ptr error;
  {
    std::lock_guard lock(error_mutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

namespace {

// The shared state of one run_phases() call.
class PhasedRun {
 public:
  explicit PhasedRun(std::span<const ThreadPool::Phase> phases) : phases_(phases) {
    std::int64_t leads = 0;
    for (const auto& phase : phases) leads = std::max(leads, phase.leads);
    lead_done_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(leads));
    for (std::int64_t l = 0; l < leads; ++l) lead_done_[static_cast<std::size_t>(l)].store(0);
  }

  // Runs the `before` of phase p and of any phases after it that have no tasks, then opens the
  // first one that has. One thread at a time: the caller first, then each phase's last finisher.
  void open(std::size_t p) {
    for (; p < phases_.size(); ++p) {
      if (phases_[p].before) guarded([&] { phases_[p].before(); });
      if (phases_[p].tasks > 0) break;
    }
    if (p < phases_.size()) opened_.fetch_add(1, kRelaxed);
    close_claims(p);
    done_.store(0, kRelaxed);
    cursor_.store(std::uint64_t{p} << 32, std::memory_order_release);
    progress_.signal();
  }

  // Takes tasks phase by phase until the last phase has ended. A task is taken by raising the
  // count of the open phase; a thread that raises it past the phase's tasks took none, and the
  // next phase starts its count afresh.
  void take_part() {
    std::int64_t waited = 0;
    for (;;) {
      const std::uint64_t cursor = cursor_.fetch_add(1, std::memory_order_acq_rel);
      const auto p = static_cast<std::size_t>(cursor >> 32);
      if (p >= phases_.size()) break;
      const std::int64_t task = taken(cursor);
      if (task < phases_[p].tasks) {
        waited += run_one(p, task);
        continue;
      }
      // Every task of the phase is taken: fetch what one of the next phase's tasks reads while
      // the last ones finish (whichever thread then runs it finds its bytes in a cache nearer
      // than memory; a thread that holds no task can be late without keeping anyone waiting).
      if (const std::int64_t ahead = claim(p + 1); ahead >= 0)
        guarded([&] { phases_[p + 1].warm(ahead); });
      waited += progress_.wait_until(
          [&] { return (cursor_.load(std::memory_order_acquire) >> 32) != p; });
    }
    barrier_ns_.fetch_add(waited, kRelaxed);
  }
  std::int64_t opened() const { return opened_.load(kRelaxed); }
  std::int64_t barrier_ns() const { return barrier_ns_.load(kRelaxed); }
  std::exception_ptr error() {
    std::lock_guard lock(error_mutex_);
    return error_;
  }

 private:
  // Runs task `task` of the open phase p, once the leads it needs have finished; the last task
  // to finish opens the next phase. Returns the nanoseconds waited for leads.
  std::int64_t run_one(std::size_t p, std::int64_t task) {
    const ThreadPool::Phase& phase = phases_[p];
    std::int64_t waited = 0;
    // A lead is marked done with its phase's number, so marks never need clearing.
    const auto mark = static_cast<std::uint32_t>(p + 1);
    if (task >= phase.leads && phase.needs) {
      const auto [first, last] = phase.needs(task);
      for (std::int64_t l = first; l < last; ++l)
        waited += progress_.wait_until([&] {
          return lead_done_[static_cast<std::size_t>(l)].load(std::memory_order_acquire) == mark ||
                 failed_.load(kRelaxed);
        });
    }
    guarded([&] { phase.fn(task); });
    if (task < phase.leads) {
      lead_done_[static_cast<std::size_t>(task)].store(mark, std::memory_order_release);
      progress_.signal();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == phase.tasks) open(p + 1);
    return waited;
  }

  // One task of phase q to warm ahead (its number), each to one thread, or -1: q has none left,
  // nothing to warm, or is open already.
  std::int64_t claim(std::size_t q) {
    if (q >= phases_.size() || !phases_[q].warm) return -1;
    std::uint64_t c = claims_.load(std::memory_order_acquire);
    while ((c >> 32) == q && taken(c) < phases_[q].tasks)
      if (claims_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        return taken(c);
    return -1;
  }
  // Ends the claims of phase p, which opens now, and starts those of the phase after it.
  void close_claims(std::size_t p) {
    claims_.store(std::uint64_t{p + 1} << 32, std::memory_order_release);
  }

  template <class F>
  void guarded(F&& f) {
    if (failed_.load(kRelaxed)) return;
    try {
      f();
    } catch (...) {
      std::lock_guard lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, kRelaxed);
    }
  }

  std::span<const ThreadPool::Phase> phases_;
  // The open phase in the high half, the tasks taken of it in the low half.
  alignas(64) std::atomic<std::uint64_t> cursor_{0};
  alignas(64) std::atomic<std::int64_t> done_{0};  // tasks of the open phase finished
  alignas(64) std::atomic<bool> failed_{false};
  // The phase whose tasks may be warmed ahead in the high half, those claimed in the low half.
  alignas(64) std::atomic<std::uint64_t> claims_{std::uint64_t{1} << 32};
  std::atomic<std::int64_t> opened_{0}, barrier_ns_{0};
  std::unique_ptr<std::atomic<std::uint32_t>[]> lead_done_;
  // Woken when a phase opens or a lead ends.
  WaitPoint progress_;
  std::mutex error_mutex_;
  std::exception_ptr error_;
};

}  // namespace

void ThreadPool::run_phases(std::span<const Phase> phases) {
  PhasedRun phased(phases);
  phased.open(0);
  // A part for every thread taking part: a worker that comes late joins the phase open then, or
  // finds all ended and leaves.
  run(limit_.load(kRelaxed), [&](std::int64_t) { phased.take_part(); });
  counters_.phases.fetch_add(phased.opened(), kRelaxed);
  counters_.barrier_ns.fetch_add(phased.barrier_ns(), kRelaxed);
  if (auto error = phased.error()) std::rethrow_exception(error);
}

ThreadPool::Counters ThreadPool::counters() const {
  Counters out{counters_.loops.load(kRelaxed),
               counters_.tasks.load(kRelaxed),
               counters_.caller_tasks.load(kRelaxed),
               counters_.wait_ns.load(kRelaxed),
               0,
               counters_.wakes.load(kRelaxed),
               0,
               counters_.phases.load(kRelaxed),
               counters_.barrier_ns.load(kRelaxed)};
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    out.spin_ns += worker_state_[i].spin_ns.load(kRelaxed);
    out.sleeps += worker_state_[i].sleeps.load(kRelaxed);
  }
  return out;
}

ThreadPool::Sharing ThreadPool::sharing() const {
  return {limit_.load(kRelaxed), narrowed_loops_.load(kRelaxed), woken_.load(kRelaxed)};
}

void ThreadPool::adapt() {
  if (workers_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (looked_ && now - looked_at_ < spare_->window()) return;
  looked_ = true;
  looked_at_ = now;
  if (const auto free = spare_->now())
    limit_.store(std::clamp(*free, std::min(size(), kFewestThreads), size()),
                 std::memory_order_release);
}

void ThreadPool::work(std::size_t index, std::uint64_t seen) {
  util::name_this_thread("whisper-pool");
  Worker& self = worker_state_[index];
  const auto fresh = [&](std::uint64_t ticket) {
    return is_open(ticket) && generation(ticket) != seen && takes_part(index);
  };
  for (;;) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    // A worker left out of the loops sleeps at once: spinning, it would take a processor from
    // the threads that take part.
    if (takes_part(index)) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kSpins && !fresh(ticket) && !stop_.load(std::memory_order_relaxed); ++i) {
        _mm_pause();
        ticket = ticket_.load(std::memory_order_acquire);
      }
      self.spin_ns.fetch_add(ns_since(t0), kRelaxed);
    }
    if (!fresh(ticket) && !stop_.load()) {
      self.sleeps.fetch_add(1, kRelaxed);
      for (;;) {
        self.asleep.store(true);
        const std::uint32_t word = self.word.load();
        ticket = ticket_.load();
        if (stop_.load() || fresh(ticket)) break;
        futex_wait(self.word, word);
      }
      self.asleep.store(false);
    }
    if (stop_.load()) return;
    seen = generation(ticket);
    drain(ticket);
  }
}

}  // namespace tolvanmere::stt::whisper
