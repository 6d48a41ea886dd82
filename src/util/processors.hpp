#pragma once
// The processors this process may run on. A machine's count is not the process's: an affinity
// mask (taskset, a container's cpuset) and a cgroup CPU quota both narrow it, and a pool sized to
// the machine then runs more threads than it has processors.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace tolvanmere::util {

// The processor indices of this process's affinity mask; none when the system does not say.
std::optional<std::set<unsigned>> allowed_cpus();

// Whole processors a cgroup quota allows, the tightest along this process's cgroup and its
// parents, rounded up; none without a quota. Version 2 keeps it in "cpu.max" (quota and period,
// or "max"); version 1, as a container started with --cpus on such a host has it, in
// "cpu.cfs_quota_us" (-1 for none) and "cpu.cfs_period_us" of the cpu controller. `root` holds
// proc/ and sys/ (tests pass a tree of their own).
std::optional<unsigned> cgroup_cpu_limit(const std::filesystem::path& root = "/");

// One "cpu.max" value as whole processors: "200000 100000" is 2, "150000 100000" is 2, "max" none.
std::optional<unsigned> cpu_max_processors(std::string_view text);

// A version 1 quota and period as whole processors: "150000" and "100000" is 2, "-1" none.
std::optional<unsigned> cfs_quota_processors(std::string_view quota, std::string_view period);

// The processors this process may use: its mask, within the quota; at least 1.
unsigned usable_processors();

// What the processors of this process's mask had done at one moment.
struct ProcessorSnapshot {
  std::chrono::steady_clock::time_point at;
  std::int64_t busy_ns = 0;  // their busy time since boot, summed
  int processors = 0;        // how many of them the system listed
  std::int64_t own_ns = 0;   // this process's processor time
};

// The busy time (user, nice, system, irq, softirq and steal) of the processors in `cpus`, from
// the text of proc/stat, whose ticks are `ns_per_tick` long; `processors` counts those listed
// and `at` and `own_ns` stay unset. None when none of them is listed.
std::optional<ProcessorSnapshot> busy_time_of(std::string_view proc_stat,
                                              const std::set<unsigned>& cpus, double ns_per_tick);

// This process's snapshot now; none where the system does not tell.
std::optional<ProcessorSnapshot> processor_snapshot();

// The processors of `after` that other processes left free since `before` (the busy time that
// was not this process's own, over the time between them); none when the two do not list the
// same processors or no time passed.
std::optional<int> spare_between(const ProcessorSnapshot& before, const ProcessorSnapshot& after);

using ProcessorLook = std::function<std::optional<ProcessorSnapshot>()>;

// The processors other processes leave free, looked at most once a window: a question within
// the window of the last look has that look's answer, none until two looks are a window apart.
// The window is long enough for the system's tick-counted times to mean something, short enough
// to follow a build starting. Tests pass a look of their own to stand for a busy machine. Safe
// from any thread.
class SpareProcessors {
 public:
  explicit SpareProcessors(ProcessorLook look = processor_snapshot,
                           std::chrono::nanoseconds window = std::chrono::milliseconds(200));
  std::optional<int> now();
  std::chrono::nanoseconds window() const { return window_; }

  // The one the whole process shares, so that a pool made now starts from what the pools
  // before it saw.
  static SpareProcessors& shared();

 private:
  ProcessorLook look_;
  std::chrono::nanoseconds window_;
  std::mutex mutex_;
  std::optional<ProcessorSnapshot> last_;
  std::chrono::steady_clock::time_point asked_at_;
  std::optional<int> spare_;
};

}  // namespace tolvanmere::util
