#include "util/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

#include "util/cgroup.hpp"

namespace tolvanmere::util {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<unsigned long long> parse_number(std::string_view text) {
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// Whole processors of a quota over a period, rounded up.
std::optional<unsigned> processors_of(std::optional<unsigned long long> quota,
                                      std::optional<unsigned long long> period) {
  if (!quota || !period || *period == 0) return std::nullopt;
  return static_cast<unsigned>(std::max(1ull, (*quota + *period - 1) / *period));
}

}  // namespace

std::optional<std::set<unsigned>> allowed_cpus() {
  // The mask may be wider than a cpu_set_t on machines with more than 1,024 processors.
  for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      std::set<unsigned> cpus;
      for (int cpu = 0; cpu < count; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set)) cpus.insert(static_cast<unsigned>(cpu));
      }
      CPU_FREE(set);
      if (cpus.empty()) return std::nullopt;
      return cpus;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<unsigned> cpu_max_processors(std::string_view text) {
  text = trimmed(text);
  const auto space = text.find(' ');
  const std::string_view quota_text = text.substr(0, space);
  if (quota_text == "max") return std::nullopt;
  const auto period = space == std::string_view::npos ? std::optional(100000ull)
                                                      : parse_number(text.substr(space + 1));
  return processors_of(parse_number(quota_text), period);
}

std::optional<unsigned> cfs_quota_processors(std::string_view quota, std::string_view period) {
  // -1 (no quota) does not parse as a count, and so gives none as well.
  return processors_of(parse_number(trimmed(quota)), parse_number(trimmed(period)));
}

std::optional<unsigned> cgroup_cpu_limit(const fs::path& root) {
  const CgroupPaths paths = cgroup_paths(root);
  // The quota of a parent bounds every cgroup below it.
  std::optional<unsigned> limit;
  auto tighten = [&](std::optional<unsigned> here) {
    if (here) limit = std::min(limit.value_or(*here), *here);
  };
  if (paths.unified) {
    along_cgroup(root / "sys/fs/cgroup", *paths.unified, [&](const fs::path& folder) {
      if (auto line = read_line(folder / "cpu.max")) tighten(cpu_max_processors(*line));
    });
  }
  if (auto cpu = paths.controllers.find("cpu"); cpu != paths.controllers.end()) {
    // The cpu controller is mounted alone or together with cpuacct, under either name.
    for (const char* mount : {"cpu", "cpu,cpuacct", "cpuacct,cpu"}) {
      const fs::path dir = root / "sys/fs/cgroup" / mount;
      std::error_code error;
      if (!fs::is_directory(dir, error)) continue;
      along_cgroup(dir, cpu->second, [&](const fs::path& folder) {
        auto quota = read_line(folder / "cpu.cfs_quota_us");
        auto period = read_line(folder / "cpu.cfs_period_us");
        if (quota && period) tighten(cfs_quota_processors(*quota, *period));
      });
      break;
    }
  }
  return limit;
}

unsigned usable_processors() {
  unsigned count = 0;
  if (auto cpus = allowed_cpus()) count = static_cast<unsigned>(cpus->size());
  if (count == 0) count = std::thread::hardware_concurrency();
  if (auto limit = cgroup_cpu_limit()) count = std::min(count, *limit);
  return std::max(count, 1u);
}

}  // namespace tolvanmere::util
