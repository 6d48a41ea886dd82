#pragma once
// A small fixed pool for the engine's parallel loops. Each decoding state holds one at a time, so
// two decodes never share workers and BLAS runs single-threaded inside the tasks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "util/processors.hpp"

namespace tolvanmere::stt::whisper {

// Where the pool's threads wait for what others do: a waiter spins a little, then sleeps until a
// signal() after the change it waits for. (Its wait is defined beside the pool's code alone.)
class WaitPoint {
 public:
  // Returns the nanoseconds waited until `done()`.
  template <class Done>
  std::int64_t wait_until(Done done);
  // Wakes the sleepers, to look again; call after the change, never before.
  void signal();

 private:
  alignas(64) std::atomic<std::uint32_t> epoch_{0};
  std::atomic<int> sleepers_{0};
};

class ThreadPool {
 public:
  // `n_threads` counts the calling thread; values below 1 mean 1. `spare` tells the processors
  // other work leaves free (see Sharing); it outlives the pool.
  explicit ThreadPool(int n_threads,
                      util::SpareProcessors& spare = util::SpareProcessors::shared());
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // What the loops cost besides their tasks, summed since the pool was made; the benchmark and
  // profiling read them. Loops of one task, or on a pool of one thread, run inline and count not.
  struct Counters {
    std::int64_t loops = 0;
    std::int64_t tasks = 0;
    std::int64_t caller_tasks = 0;  // tasks the calling thread ran itself
    std::int64_t wait_ns = 0;       // the caller's time waiting for tasks other threads held
    std::int64_t spin_ns = 0;       // the workers' time spinning for a loop to open
    std::int64_t wakes = 0;         // loops that had to wake sleeping workers
    std::int64_t sleeps = 0;        // times a worker stopped spinning and slept
    std::int64_t phases = 0;        // phases of run_phases() that had tasks
    std::int64_t barrier_ns = 0;    // all threads' time waiting for a phase's last task
  };
  Counters counters() const;

  // How the pool shares its processors with other work. The threads that take part in loops
  // (the caller among them) are as many as the processors it may run on that other processes
  // left free over the last fraction of a second, but never fewer than four (or the pool's
  // size): with more runnable threads than processors, a loop waits for every task a preempted
  // thread holds, queued behind someone else's work, so threads beyond the free processors make
  // loops slower, not faster. The others sleep. Also the loops run with fewer than all, and the
  // sleeping workers loops woke (only as many as a loop has tasks for).
  struct Sharing {
    int threads = 0;
    std::int64_t narrowed_loops = 0;
    std::int64_t woken = 0;
  };
  Sharing sharing() const;

  // Calls fn(task) for every task in [0, n_tasks) on the workers and the caller; returns when
  // all have run. Workers that wake late find the tasks taken and do nothing, so a busy
  // machine delays a loop by its slowest task, not by its slowest thread; and no lock is taken
  // and no thread woken while the workers are still spinning from the loop before. The first
  // exception a task throws is rethrown here once the loop has ended.
  void run(std::int64_t n_tasks, const std::function<void(std::int64_t)>& fn);

  // One phase of run_phases(): `before`, when set, runs on one thread once every task of the
  // phases before it has finished; then fn(task) for every task in [0, tasks). The first `leads`
  // tasks may feed the others: a later task starts once the leads [first, last) that
  // needs(task) names have finished, not the whole phase, so that a product and the attention of
  // each head over it need no barrier between them.
  //
  // `warm`, when set, asks for the memory that fn(task) reads and no phase before it writes
  // (weight rows, say). A thread that finds every task of the phase before taken warms one of
  // this phase's first tasks not yet warmed while the others finish (and while `before` runs),
  // so that the wait at a phase's end fetches the next one's bytes. It does not hold the task:
  // whichever thread takes it when the phase opens runs it.
  struct Phase {
    std::int64_t tasks = 0;
    std::function<void()> before;
    std::function<void(std::int64_t)> fn;
    std::int64_t leads = 0;
    std::function<std::pair<std::int64_t, std::int64_t>(std::int64_t)> needs = {};
    std::function<void(std::int64_t)> warm = {};
  };
  // Runs dependent phases in order as one loop: the threads take a phase's tasks as run() does,
  // the one that finishes its last task runs the next phase's `before` and opens it, and the
  // others wait for that (spinning, then asleep) rather than leave and be woken again. A
  // decoder step's dozens of short products so cost one loop. Which thread runs a task never
  // changes what it computes. After the first exception the remaining tasks are skipped; it is
  // rethrown here. Counts as one loop; no phase may run loops of this pool itself.
  void run_phases(std::span<const Phase> phases);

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
  // The counters each sit on cache lines of their own: the caller's beside nothing the workers
  // spin on, and one slot a worker, so counting adds no traffic between threads to a loop.
  struct alignas(64) CallerCounters {
    std::atomic<std::int64_t> loops{0}, tasks{0}, caller_tasks{0}, wait_ns{0}, wakes{0}, phases{0},
        barrier_ns{0};
  };
  // A worker's counters and the word it sleeps on, woken by the loops that need it.
  struct alignas(64) Worker {
    std::atomic<std::int64_t> spin_ns{0}, sleeps{0};
    std::atomic<std::uint32_t> word{0};
    std::atomic<bool> asleep{false};
  };
  void work(std::size_t index, std::uint64_t seen);
  bool takes_part(std::size_t index) const {
    return static_cast<int>(index) + 1 < limit_.load(std::memory_order_acquire);
  }
  // Wakes those of the first `count` workers that sleep.
  void wake(std::int64_t count);
  // Takes and runs tasks of the loop that `ticket` opened until none is left.
  // Returns the number of tasks it ran.
  std::int64_t drain(std::uint64_t ticket);
  void run_task(const std::function<void(std::int64_t)>& fn, std::int64_t task);
  // Before a loop, on the caller: the threads to take part, from what other work took of the
  // pool's processors since the last look.
  void adapt();

  std::vector<std::thread> workers_;
  // The open loop's function and task count. The high half of ticket_ is the loop's generation,
  // odd while no loop is open (between loops and while the next one is set up), and the low half
  // counts the tasks taken: a worker takes a task by raising the count of the generation it read
  // the loop under, so it never runs a task of a loop that has ended or not yet begun.
  std::atomic<const std::function<void(std::int64_t)>*> job_{nullptr};
  std::atomic<std::int64_t> n_tasks_{0};
  std::atomic<std::uint64_t> ticket_{std::uint64_t{1} << 32};
  std::atomic<std::int64_t> pending_{0};  // tasks of the open loop not yet finished
  WaitPoint finished_;                    // signalled when pending_ reaches 0
  std::atomic<bool> stop_{false};
  std::mutex error_mutex_;
  std::exception_ptr error_;
  CallerCounters counters_;
  // Workers that found no loop for a while sleep on their own word; only then does a loop cost
  // a wake-up, and only for the workers it has tasks for.
  std::unique_ptr<Worker[]> worker_state_;
  // The threads taking part (the caller and workers [0, limit_ - 1)); set by the caller between
  // loops.
  std::atomic<int> limit_{1};
  std::atomic<std::int64_t> woken_{0}, narrowed_loops_{0};
  util::SpareProcessors* spare_;
  // When the caller last looked at the processors other work leaves free.
  bool looked_ = false;
  std::chrono::steady_clock::time_point looked_at_;
};

}  // namespace tolvanmere::stt::whisper
