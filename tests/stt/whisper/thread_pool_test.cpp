#include "stt/whisper/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvanmere::stt::whisper {
namespace {

// Runs `loops` loops back to back with task counts that change every loop, and checks after each
// that every task of that loop ran exactly once: a worker that took a task of a loop that had
// ended, or ran one twice, shows here.
void expect_each_task_once(ThreadPool& pool, int loops, std::chrono::microseconds pause) {
  for (int loop = 0; loop < loops; ++loop) {
    const std::int64_t n = 1 + (loop * 37) % 97;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
    pool.run(n, [&](std::int64_t task) { runs[static_cast<std::size_t>(task)].fetch_add(1); });
    for (std::int64_t t = 0; t < n; ++t)
      ASSERT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << "loop " << loop << " task " << t;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

TEST(WhisperThreadPool, EveryTaskOfEveryLoopRunsOnce) {
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    expect_each_task_once(pool, 3000, std::chrono::microseconds(0));
  }
}

// Pauses long enough for the workers to stop spinning and sleep: each loop must then wake them
// (or run without them) and still end.
TEST(WhisperThreadPool, LoopsAfterTheWorkersSleptStillEnd) {
  ThreadPool pool(8);
  expect_each_task_once(pool, 40, std::chrono::milliseconds(3));
}

TEST(WhisperThreadPool, AnExceptionReachesTheCallerAndThePoolGoesOn) {
  ThreadPool pool(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(64,
                        [&](std::int64_t task) {
                          ran.fetch_add(1);
                          if (task == 17) throw std::runtime_error("task 17");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 64);  // the other tasks still ran
  expect_each_task_once(pool, 200, std::chrono::microseconds(0));
}

TEST(WhisperThreadPool, ParallelForCoversTheRangeInChunksOfAtLeastTheGrain) {
  ThreadPool pool(8);
  for (std::int64_t n : {1, 7, 100, 1500}) {
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
    std::atomic<bool> small_chunk{false};
    pool.parallel_for(n, 8, [&](std::int64_t begin, std::int64_t end) {
      if (end - begin < 8 && end != n) small_chunk = true;
      for (std::int64_t i = begin; i < end; ++i) seen[static_cast<std::size_t>(i)].fetch_add(1);
    });
    EXPECT_FALSE(small_chunk.load()) << n;
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 1);
  }
}

// Phases of varying sizes (some empty, some of one task) where every task reads what all tasks of
// the phase before wrote and `before` sums them: a task taken before its phase opened, or a
// `before` run while tasks of the phase before still ran, gives a wrong sum.
TEST(WhisperThreadPool, PhasesRunInOrderAndEachSeesTheOneBeforeWhole) {
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    for (int round = 0; round < 300; ++round) {
      const std::vector<std::int64_t> sizes = {1 + round % 7, 0, 40, 1, 0, 0, 13 + round % 5, 64};
      std::vector<std::vector<std::int64_t>> values(sizes.size());
      std::vector<std::int64_t> sums(sizes.size(), -1);
      std::vector<ThreadPool::Phase> phases;
      for (std::size_t p = 0; p < sizes.size(); ++p) {
        values[p].assign(static_cast<std::size_t>(sizes[p]), -1);
        phases.push_back({sizes[p],
                          [&, p] {
                            std::int64_t sum = 0;
                            if (p > 0)
                              for (std::int64_t v : values[p - 1]) sum += v;
                            sums[p] = sum;
                          },
                          [&, p](std::int64_t task) {
                            // Each task adds the sum before it to its own number.
                            values[p][static_cast<std::size_t>(task)] = sums[p] + task;
                          }});
      }
      pool.run_phases(phases);
      // Replay the same phases on the calling thread.
      std::int64_t sum = 0;
      std::vector<std::int64_t> prev;
      for (std::size_t p = 0; p < sizes.size(); ++p) {
        sum = 0;
        for (std::int64_t v : prev) sum += v;
        ASSERT_EQ(sums[p], sum) << "round " << round << " phase " << p;
        std::vector<std::int64_t> now;
        for (std::int64_t t = 0; t < sizes[p]; ++t) now.push_back(sum + t);
        ASSERT_EQ(values[p], now) << "round " << round << " phase " << p;
        prev = now;
      }
    }
    EXPECT_GE(pool.counters().phases, 300 * 5);
  }
}

// A phase whose first tasks (the leads) feed the later ones: each later task reads the two leads
// it names and must see them written, while a task of the next phase must see every task of
// this one. A later task that started before its leads ended reads -1.
TEST(WhisperThreadPool, APhaseTaskStartsOnceTheLeadsItNamesHaveEnded) {
  constexpr std::int64_t kLeads = 12;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    for (int round = 0; round < 200; ++round) {
      const std::int64_t later = 30 + round % 9;
      std::vector<std::atomic<std::int64_t>> values(static_cast<std::size_t>(kLeads + later));
      for (auto& v : values) v.store(-1);
      std::atomic<std::int64_t> wrong{0}, sum{-1};
      const auto needs = [](std::int64_t task) {
        const std::int64_t first = (task - kLeads) % (kLeads / 2) * 2;
        return std::pair{first, first + 2};
      };
      const std::vector<ThreadPool::Phase> phases = {
          {kLeads + later,
           {},
           [&](std::int64_t task) {
             const auto at = [&](std::int64_t i) {
               return values[static_cast<std::size_t>(i)].load();
             };
             std::int64_t v = task;
             if (task >= kLeads) {
               const auto [first, last] = needs(task);
               for (std::int64_t l = first; l < last; ++l) {
                 if (at(l) != l) wrong.fetch_add(1);
                 v += at(l);
               }
             } else {
               // Leads that take a while, so that later tasks do reach them unfinished.
               std::atomic<int> spin{0};
               while (spin.fetch_add(1, std::memory_order_relaxed) < 200 * (task % 3)) {
               }
             }
             values[static_cast<std::size_t>(task)].store(v);
           },
           kLeads,
           needs},
          {1,
           [&] {
             std::int64_t total = 0;
             for (auto& v : values) total += v.load();
             sum.store(total);
           },
           [](std::int64_t) {}}};
      pool.run_phases(phases);
      ASSERT_EQ(wrong.load(), 0) << "round " << round;
      std::int64_t expected = 0;
      for (std::int64_t t = 0; t < kLeads + later; ++t) {
        expected += t;
        if (t >= kLeads) expected += 2 * needs(t).first + 1;
      }
      ASSERT_EQ(sum.load(), expected) << "round " << round;
    }
  }
}

// While a phase's last task runs, the threads that found every task taken warm the next phase's
// tasks, each task at most once and by one thread, and warming takes no task from the threads
// that run them: every task still runs once. The last task of the first phase holds it until it
// sees a warm (or gives up after five seconds), so a pool that never warms fails here.
TEST(WhisperThreadPool, ThreadsWaitingAtAPhasesEndWarmTheNextPhasesTasks) {
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    for (int round = 0; round < 20; ++round) {
      constexpr std::int64_t kNext = 20;
      constexpr std::int64_t kLast = 3;
      std::vector<std::atomic<int>> warmed(kNext + kLast), ran(kNext + kLast);
      std::atomic<int> warms{0}, out_of_range{0};
      std::atomic<bool> saw_warm{false};
      const auto count = [&](std::int64_t first, std::int64_t tasks,
                             std::vector<std::atomic<int>>& into) {
        return [&, first, tasks](std::int64_t task) {
          if (task < 0 || task >= tasks) return void(out_of_range.fetch_add(1));
          into[static_cast<std::size_t>(first + task)].fetch_add(1);
        };
      };
      const auto warm_next = count(0, kNext, warmed);
      const std::vector<ThreadPool::Phase> phases = {
          {1,
           {},
           [&](std::int64_t) {
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             while (warms.load() == 0 && std::chrono::steady_clock::now() < until)
               std::this_thread::sleep_for(std::chrono::microseconds(100));
             saw_warm.store(warms.load() > 0);
           }},
          {kNext,
           {},
           count(0, kNext, ran),
           0,
           {},
           [&](std::int64_t task) {
             warm_next(task);
             warms.fetch_add(1);
           }},
          {kLast, {}, count(kNext, kLast, ran), 0, {}, count(kNext, kLast, warmed)}};
      pool.run_phases(phases);
      ASSERT_TRUE(saw_warm.load()) << "round " << round;
      ASSERT_EQ(out_of_range.load(), 0) << "round " << round;
      for (std::size_t t = 0; t < ran.size(); ++t) {
        ASSERT_EQ(ran[t].load(), 1) << "round " << round << " task " << t;
        ASSERT_LE(warmed[t].load(), 1) << "round " << round << " task " << t;
      }
    }
  }
}

// The processor time of the whole process, user and system, in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// While one task holds a loop for a long while, the threads waiting for it (the caller at the
// loop's end, the others at a phase's end or for a lead they need) must sleep, not spin or yield:
// on a busy machine a waiter that keeps its processor takes it from the thread it waits for.
// Asleep, eight threads waiting 300 ms cost next to no processor time; spinning, seconds.
TEST(WhisperThreadPool, ThreadsWaitingForALongTaskSleep) {
  constexpr auto kHold = std::chrono::milliseconds(300);
  ThreadPool pool(8);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> held{false};
  // The first task a worker takes holds the loop, so that the caller is among the waiters; the
  // caller's first task waits (asleep) for that, so that it cannot run every task alone.
  const auto hold_once = [&] {
    if (std::this_thread::get_id() == caller) {
      while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (!held.exchange(true)) {
      std::this_thread::sleep_for(kHold);
    }
  };
  const std::vector<std::pair<const char*, std::function<void()>>> waits = {
      {"the caller at the loop's end", [&] { pool.run(64, [&](std::int64_t) { hold_once(); }); }},
      {"the threads at a phase's end",
       [&] {
         const ThreadPool::Phase phases[] = {{64, {}, [&](std::int64_t) { hold_once(); }},
                                             {8, {}, [](std::int64_t) {}}};
         pool.run_phases(phases);
       }},
      {"the threads waiting for a lead", [&] {
         const ThreadPool::Phase phase{64,
                                       {},
                                       [&](std::int64_t task) {
                                         if (task == 0) std::this_thread::sleep_for(kHold);
                                       },
                                       1,
                                       [](std::int64_t) {
                                         return std::pair<std::int64_t, std::int64_t>{0, 1};
                                       }};
         pool.run_phases(std::span(&phase, 1));
       }}};
  for (const auto& [what, run] : waits) {
    SCOPED_TRACE(what);
    held = false;
    const double cpu0 = process_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kHold);
    EXPECT_LT(process_cpu_ms() - cpu0, 100.0);
  }
  expect_each_task_once(pool, 200, std::chrono::microseconds(0));
}

TEST(WhisperThreadPool, AnExceptionInAPhaseSkipsTheRestAndReachesTheCaller) {
  ThreadPool pool(4);
  std::atomic<int> later{0};
  const std::vector<ThreadPool::Phase> phases = {
      {16,
       {},
       [](std::int64_t task) {
         if (task == 5) throw std::runtime_error("task 5");
       }},
      {16, [&] { later.fetch_add(1); }, [&](std::int64_t) { later.fetch_add(1); }}};
  EXPECT_THROW(pool.run_phases(phases), std::runtime_error);
  EXPECT_EQ(later.load(), 0);
  // A lead that throws leaves the tasks waiting for it skipped, not waiting for ever.
  const std::vector<ThreadPool::Phase> with_leads = {
      {40,
       {},
       [](std::int64_t task) {
         if (task == 2) throw std::runtime_error("lead 2");
       },
       4,
       [](std::int64_t) {
         return std::pair<std::int64_t, std::int64_t>{2, 3};
       }}};
  EXPECT_THROW(pool.run_phases(with_leads), std::runtime_error);
  expect_each_task_once(pool, 200, std::chrono::microseconds(0));
}

// Waits (boundedly) until `done()`; false if it never was.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A loop of a few tasks wakes at most as many sleeping workers as it has tasks for the others:
// waking all of them costs every sleeper a processor on a busy machine, to find nothing to do.
TEST(WhisperThreadPool, ALoopWakesOnlyTheSleepersItHasTasksFor) {
  ThreadPool pool(8);
  ASSERT_TRUE(eventually([&] { return pool.counters().sleeps >= 7; }));
  for (const std::int64_t tasks : {2, 3, 5}) {
    SCOPED_TRACE(tasks);
    // Long enough for the workers of the loop before to stop spinning and sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t woken = pool.sharing().woken;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(tasks));
    pool.run(tasks, [&](std::int64_t task) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs[static_cast<std::size_t>(task)].fetch_add(1);
    });
    EXPECT_LE(pool.sharing().woken - woken, tasks - 1);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
  expect_each_task_once(pool, 200, std::chrono::microseconds(0));
}

// A machine whose other processes keep `busy` of its 16 processors busy, a second between looks.
util::ProcessorLook machine_with_busy(double busy) {
  auto looks = std::make_shared<int>(0);
  const auto at0 = std::chrono::steady_clock::now();
  return [looks, at0, busy] {
    const int look = (*looks)++;
    return std::optional(util::ProcessorSnapshot{
        at0 + std::chrono::seconds(look), static_cast<std::int64_t>(busy * 1e9 * look), 16, 0});
  };
}

// The threads taking part follow what other processes leave free, between four (or the pool's
// size) and the pool's size; and a loop's tasks then run on no more threads than that.
TEST(WhisperThreadPool, TheThreadsTakingPartFollowTheProcessorsOthersLeaveFree) {
  struct Case {
    const char* name;
    int pool;
    double busy;
    int threads;
  } cases[] = {
      {"an idle machine", 8, 0, 8},
      {"more free than the pool has", 8, 4, 8},
      {"six left free", 8, 10, 6},
      {"a fraction rounds to the nearest", 8, 9.6, 6},
      {"never fewer than four", 8, 15, 4},
      {"a busy machine", 8, 16, 4},
      {"a pool of three keeps three", 3, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::SpareProcessors spare(machine_with_busy(c.busy), std::chrono::nanoseconds(0));
    ThreadPool pool(c.pool, spare);
    // The first loop's look has nothing to compare with; the second's narrows.
    for (int loop = 0; loop < 2; ++loop) pool.run(2, [](std::int64_t) {});
    EXPECT_EQ(pool.sharing().threads, c.threads);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    pool.run(64, [&](std::int64_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard lock(mutex);
      ran_on.insert(std::this_thread::get_id());
    });
    EXPECT_LE(static_cast<int>(ran_on.size()), c.threads);
    EXPECT_EQ(pool.sharing().narrowed_loops > 0, c.threads < c.pool);
  }
}

// With busy processes on every processor the pool may use, its loops narrow to fewer threads
// taking part (never fewer than four), and every task of every loop and phase still runs once.
TEST(WhisperThreadPool, BesideBusyProcessesTheLoopsNarrowAndStillRunEveryTask) {
  if (!std::ifstream("/proc/stat")) GTEST_SKIP() << "no /proc/stat: the pool cannot see the load";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  const int processors = CPU_COUNT(&allowed);
  if (processors <= 4) GTEST_SKIP() << "a pool of " << processors << " threads never narrows";
  // Stopped however the test ends.
  struct Busy {
    std::vector<pid_t> pids;
    ~Busy() {
      for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } busy;
  for (int i = 0; i < processors; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (;;) asm volatile("" ::: "memory");
    }
    ASSERT_GT(pid, 0);
    busy.pids.push_back(pid);
  }
  ThreadPool pool(std::min(processors, 16));
  const bool narrowed = eventually([&] {
    expect_each_task_once(pool, 20, std::chrono::microseconds(0));
    return pool.sharing().threads < pool.size();
  });
  const int threads = pool.sharing().threads;
  if (narrowed) {
    expect_each_task_once(pool, 300, std::chrono::microseconds(0));
    // The tasks of a narrowed loop run on no more threads than take part (the limit a loop ran
    // with is the one after it: it is set only as a loop opens).
    std::atomic<std::int64_t> first{0}, second{0};
    for (int i = 0; i < 50; ++i) {
      std::mutex mutex;
      std::set<std::thread::id> ran_on;
      const auto note = [&] {
        std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
      };
      const ThreadPool::Phase phases[] = {{64, {}, [&](std::int64_t) { note(), first++; }},
                                          {8, {}, [&](std::int64_t) { note(), second++; }}};
      pool.run_phases(phases);
      ASSERT_LE(static_cast<int>(ran_on.size()), pool.sharing().threads) << "loop " << i;
    }
    EXPECT_EQ(first.load(), 50 * 64);
    EXPECT_EQ(second.load(), 50 * 8);
  }
  EXPECT_TRUE(narrowed);
  EXPECT_GE(threads, 4);
  EXPECT_GT(pool.sharing().narrowed_loops, 0);
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
