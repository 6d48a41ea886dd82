// The processors a process may use: its affinity mask, and a cgroup v2 or v1 quota on a fake
// tree; and what other processes leave free of them, from proc/stat texts and snapshots.
#include "util/processors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "support/narrowed_affinity.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::util {
namespace {

namespace fs = std::filesystem;

TEST(ProcessorsTest, CpuMaxValues) {
  // The text holds a quota and a period, and their ratio is rounded up: 150000 / 100000 is 1.5 and
  // gives 2, while 50000 / 100000 gives 1 and not 0. A missing period counts as 100000, so
  // "400000" gives 4. The word max, a negative quota, a zero period and unreadable text all give
  // no limit.
  struct Case {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000", std::nullopt}, {"max", std::nullopt},      {"200000 100000", 2u},
      {"150000 100000\n", 2u},      {"50000 100000", 1u},       {"400000", 4u},
      {"abc 100000", std::nullopt}, {"100000 0", std::nullopt}, {"", std::nullopt},
      {"-1 100000", std::nullopt},  {"800000 200000", 4u},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_max_processors(c.text), c.processors) << c.text;
}

// Gives each test a directory of its own to stand in for the root of the file system, so that
// cgroup_cpu_limit reads the proc and sys files written here and not the machine's own.
class FakeCgroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // tree.
    root_ = fs::temp_directory_path() /
            ("processors-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "proc/self");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    // Opening the stream empties an existing file, which lets a test change a quota halfway. The
    // temporary stream closes at the end of the statement, so the text is in place before the next
    // call reads it.
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
};

TEST_F(FakeCgroups, TheTightestQuotaAlongThePathHolds) {
  write("proc/self/cgroup", "0::/user.slice/app.scope\n");
  write("sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n");
  // The leaf sets no quota of its own here, so the parent's 3 holds. Further down the leaf gets
  // 1.5, rounded up to 2, which is tighter than 3.
  write("sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(root_), 3u);
  write("sys/fs/cgroup/user.slice/app.scope/cpu.max", "150000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(root_), 2u);
}

TEST_F(FakeCgroups, NoQuotaWithoutCpuMaxOrUnifiedCgroup) {
  write("proc/self/cgroup", "12:cpu,cpuacct:/legacy\n");
  // Read as a quota this would mean one processor, but a process without a "0::" line must not
  // pick it up.
  write("sys/fs/cgroup/cpu.max", "100000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(root_), std::nullopt) << "a v1-only process has no v2 path";
  write("proc/self/cgroup", "0::/\n");
  fs::remove(root_ / "sys/fs/cgroup/cpu.max");
  EXPECT_EQ(cgroup_cpu_limit(root_), std::nullopt);
}

TEST(ProcessorsTest, CfsQuotaValues) {
  // Version 1 keeps quota and period in two files and writes -1 where cpu.max says max. The
  // rounding is the same as there: 150000 over 100000 gives 2.
  struct Case {
    const char* quota;
    const char* period;
    std::optional<unsigned> processors;
  } cases[] = {
      {"150000", "100000", 2u},      {"200000\n", "100000\n", 2u},
      {"50000", "100000", 1u},       {"-1", "100000", std::nullopt},
      {"100000", "0", std::nullopt}, {"abc", "100000", std::nullopt},
      {"", "100000", std::nullopt},  {"800000", "200000", 4u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfs_quota_processors(c.quota, c.period), c.processors) << c.quota << "/" << c.period;
  }
}

// Docker's --cpus on a cgroup v1 host: the cpu controller's quota over its period.
TEST_F(FakeCgroups, AVersionOneQuotaLimitsAsCpuMaxDoes) {
  struct Case {
    const char* name;
    const char* mount;                                        // the cpu controller's folder
    std::vector<std::pair<const char*, const char*>> quotas;  // folder below it, quota
    std::optional<unsigned> limit;
  } cases[] = {
      {"quota in the process's own cgroup",
       "cpu,cpuacct",
       {{"", "-1"}, {"docker/abc", "200000"}},
       2u},
      {"a parent's quota bounds its children",
       "cpu,cpuacct",
       {{"docker", "150000"}, {"docker/abc", "400000"}},
       2u},
      {"a container sees its cgroup at the mount point", "cpu", {{"", "100000"}}, 1u},
      {"no quota anywhere", "cpuacct,cpu", {{"", "-1"}, {"docker/abc", "-1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Quota files left by the case before would still count as limits, so each case starts without
    // a sys tree.
    fs::remove_all(root_ / "sys");
    // The memory line comes first and has to be passed over. The third case finds its quota in a
    // folder called cpu although this line says cpu,cpuacct.
    write("proc/self/cgroup", "11:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n");
    for (const auto& [folder, quota] : c.quotas) {
      // An empty folder name means the mount point itself. In the third case nothing exists at
      // docker/abc, the path the process is said to have, and the quota is found at the mount
      // point.
      const fs::path dir = fs::path("sys/fs/cgroup") / c.mount / folder;
      write(dir / "cpu.cfs_quota_us", std::string(quota) + "\n");
      write(dir / "cpu.cfs_period_us", "100000\n");
    }
    EXPECT_EQ(cgroup_cpu_limit(root_), c.limit) << c.name;
  }
}

TEST_F(FakeCgroups, OnAHybridHostTheTighterOfBothVersionsHolds) {
  write("proc/self/cgroup", "4:cpu,cpuacct:/app\n0::/app\n");
  write("sys/fs/cgroup/app/cpu.max", "200000 100000\n");
  write("sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_quota_us", "250000\n");
  write("sys/fs/cgroup/cpu,cpuacct/app/cpu.cfs_period_us", "100000\n");
  // Version 2 gives 200000 / 100000 = 2 and version 1 gives 2.5, rounded up to 3, so the smaller 2
  // holds. Once version 2 is raised to 6, the 3 is what remains.
  EXPECT_EQ(cgroup_cpu_limit(root_), 2u);
  write("sys/fs/cgroup/app/cpu.max", "600000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(root_), 3u) << "the version 1 quota is the tighter now";
}

// A proc/stat text of three processors: the summary line first, its first number 3 (as on a
// machine just started), then "intr" and "ctxt" lines that are not processors.
constexpr const char* kStat =
    "cpu  3 0 0 900 0 0 0 0 0 0\n"
    "cpu0 10 1 2 100 7 3 4 5 0 0\n"
    "cpu1 20 0 0 100 0 0 0 0 0 0\n"
    "cpu3 1 1 1 100 9 1 1 1 0 0\n"
    "intr 123 4 5\n"
    "ctxt 99\n";

TEST(ProcessorsTest, BusyTimeCountsTheMaskedProcessorsOnly) {
  // For cpu0 of kStat the sum is 10 + 1 + 2 + 3 + 4 + 5 = 25, with 100 idle and 7 iowait left out;
  // cpu1 gives 20 and cpu3 gives 6. A line with too few numbers adds neither time nor a processor.
  struct Case {
    const char* name;
    const char* stat;
    std::set<unsigned> cpus;
    // A factor of 1.0 leaves the tick counts readable in the table. With 1e7, the 45 ticks of cpu0
    // and cpu1 become 450 milliseconds.
    double ns_per_tick;
    std::optional<std::int64_t> busy_ns;  // none when none is listed
    // Counts the processors that are both in the mask and listed in the text, which may be fewer
    // than the mask holds.
    int processors;
  } cases[] = {
      // user + nice + system + irq + softirq + steal; idle and iowait are not busy.
      {"every processor", kStat, {0, 1, 3}, 1.0, 25 + 20 + 6, 3},
      {"the summary line is not processor 3", kStat, {3}, 1.0, 6, 1},
      {"a processor outside the mask", kStat, {1}, 1.0, 20, 1},
      {"ticks of ten milliseconds", kStat, {0, 1}, 1e7, 45 * 10'000'000LL, 2},
      {"a mask of processors not listed", kStat, {2, 7}, 1.0, std::nullopt, 0},
      {"a line too short to read", "cpu0 1 2 3\ncpu1 1 0 0 0 0 0 0 0\n", {0, 1}, 1.0, 1, 1},
      {"no final line break", "cpu0 1 0 0 0 0 0 0 2", {0}, 1.0, 3, 1},
      {"an empty text", "", {0}, 1.0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = busy_time_of(c.stat, c.cpus, c.ns_per_tick);
    ASSERT_EQ(got.has_value(), c.busy_ns.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->busy_ns, *c.busy_ns) << c.name;
    EXPECT_EQ(got->processors, c.processors) << c.name;
  }
}

// A snapshot a second after `at0` whose processors were busy `busy_s` seconds, this process's
// own `own_s` of them.
ProcessorSnapshot after_a_second(std::chrono::steady_clock::time_point at0, int processors,
                                 double busy_s, double own_s) {
  // As the snapshot before it starts from zero and one second passes, busy_s is also the average
  // number of processors kept busy.
  return {at0 + std::chrono::seconds(1), static_cast<std::int64_t>(busy_s * 1e9), processors,
          static_cast<std::int64_t>(own_s * 1e9)};
}

TEST(ProcessorsTest, SpareProcessorsAreThoseOthersLeftFree) {
  const auto at0 = std::chrono::steady_clock::now();
  const ProcessorSnapshot before{at0, 0, 8, 0};
  // Spare is the number of processors less what others used per second: with 7 busy and 4 of them
  // this process's own, 8 - (7 - 4) = 5. For 2.6 busy elsewhere, 8 - 2.6 = 5.4 rounds to 5.
  // Snapshots with different processor counts, or with no time between them, cannot be compared
  // and give none.
  struct Case {
    const char* name;
    ProcessorSnapshot after;
    std::optional<int> spare;
  } cases[] = {
      {"an idle machine", after_a_second(at0, 8, 0, 0), 8},
      {"three busy elsewhere", after_a_second(at0, 8, 3, 0), 5},
      {"this process's own work is not others'", after_a_second(at0, 8, 7, 4), 5},
      {"a fraction rounds to the nearest", after_a_second(at0, 8, 2.6, 0), 5},
      {"every processor busy elsewhere", after_a_second(at0, 8, 8, 0), 0},
      {"a processor more or less is no comparison", after_a_second(at0, 7, 0, 0), std::nullopt},
      {"no time between them", {at0, 0, 8, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(spare_between(before, c.after), c.spare) << c.name;
}

// A look that hands out `snapshots` in turn (none after the last) and counts the times asked.
struct Looks {
  std::vector<std::optional<ProcessorSnapshot>> snapshots;
  std::size_t asked = 0;
  ProcessorLook look() {
    // The closure points back at this object, so a Looks must outlive the SpareProcessors that
    // asks it.
    return [this]() -> std::optional<ProcessorSnapshot> {
      return asked < snapshots.size() ? snapshots[asked++] : std::nullopt;
    };
  }
};

TEST(ProcessorsTest, SpareProcessorsLookOnceAWindow) {
  const auto at0 = std::chrono::steady_clock::now();
  Looks looks{{ProcessorSnapshot{at0, 0, 8, 0}, after_a_second(at0, 8, 6, 0)}};
  // The second question falls within the hour and must not look again; a second look would have
  // answered 8 - 6 = 2.
  SpareProcessors within(looks.look(), std::chrono::hours(1));
  EXPECT_EQ(within.now(), std::nullopt) << "one look compares with nothing";
  EXPECT_EQ(within.now(), std::nullopt);
  EXPECT_EQ(looks.asked, 1u) << "a question within the window looks again";

  // The closing nullopt is an entry of its own and so is counted in asked, whereas a question past
  // the end of the list would not be.
  Looks each{{ProcessorSnapshot{at0, 0, 8, 0}, after_a_second(at0, 8, 6, 0), std::nullopt}};
  // With a window of zero each question takes a new look and compares it with the one before, so
  // the second answer is 8 - 6 = 2.
  SpareProcessors every(each.look(), std::chrono::nanoseconds(0));
  EXPECT_EQ(every.now(), std::nullopt);
  EXPECT_EQ(every.now(), 2);
  EXPECT_EQ(every.now(), std::nullopt) << "a failed look has no answer";
  EXPECT_EQ(each.asked, 3u);
}

TEST(ProcessorsTest, ThisProcessSnapshotListsItsMask) {
  if (!std::ifstream("/proc/stat")) GTEST_SKIP() << "no /proc/stat";
  const auto snapshot = processor_snapshot();
  const auto allowed = allowed_cpus();
  ASSERT_TRUE(snapshot && allowed);
  EXPECT_EQ(snapshot->processors, static_cast<int>(allowed->size()));
  // A process that has come this far has used some processor time, so zero would mean its own
  // share was not read.
  EXPECT_GT(snapshot->own_ns, 0);
}

// A pool sized by the program itself gets one thread per processor of a four-processor mask.
TEST(ProcessorsTest, ARuntimeUnderAFourProcessorMaskStartsFourWorkers) {
  tolvanmere::testing::NarrowedAffinity four(4);
  // On a machine with four processors or fewer, a pool that ignored the mask could also come out
  // at four threads, and the test would show nothing.
  if (four.available() < 5) GTEST_SKIP() << "needs more than four processors";
  ASSERT_TRUE(four.narrowed());
  // This and the next value are read while the mask is narrow and compared only after it has been
  // restored.
  const auto allowed = allowed_cpus();
  const unsigned usable = usable_processors();
  // A cgroup quota on the machine that runs the test may be tighter than the mask: a quota of two
  // processors gives min(4, 2) = 2.
  const unsigned expected = std::min(4u, cgroup_cpu_limit().value_or(4));
  std::set<std::thread::id> workers;
  {
    Runtime runtime;
    // Tasks that each hold their thread until all expected have started: a pool of fewer
    // threads would never get there, so each task waits a bounded time and records its thread.
    std::mutex lock;
    std::atomic<unsigned> started = 0;
    std::vector<std::future<void>> done;
    // Two tasks more than the expected threads, so that a pool that is too large shows up as extra
    // thread ids.
    for (unsigned i = 0; i < expected + 2; ++i) {
      std::promise<void> finished;
      done.push_back(finished.get_future());
      // A promise can be moved but not copied, and set_value changes it, hence the move into the
      // capture and the mutable lambda.
      asio::post(runtime.executor(), [&, finished = std::move(finished)]() mutable {
        ++started;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (started.load() < expected && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        // Holds the thread a little longer, so that the two surplus tasks would go to extra
        // threads, if there were any, before these are free again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
          std::lock_guard guard(lock);
          workers.insert(std::this_thread::get_id());
        }
        finished.set_value();
      });
    }
    // The tasks use lock, started and workers by reference, so they must have finished with them
    // before the block ends and workers is read.
    for (auto& f : done) f.wait();
    runtime.stop();
  }
  four.restore();
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->size(), 4u);
  EXPECT_EQ(usable, expected);
  EXPECT_EQ(workers.size(), expected);
}

}  // namespace
}  // namespace tolvanmere::util
