#pragma once
// The processors this process may run on. A machine's count is not the process's: an affinity
// mask (taskset, a container's cpuset) and a cgroup CPU quota both narrow it, and a pool sized to
// the machine then runs more threads than it has processors.
#include <filesystem>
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

}  // namespace tolvanmere::util
