/*
 * Works out how many processors this process can use, and how many of them other processes leave
 * free. The first answer is the size of the affinity mask, lowered to the tightest cgroup quota.
 * The second comes from the busy counters in /proc/stat, which are totals since boot, so it takes
 * two snapshots and the difference between them. SpareProcessors keeps the last snapshot and
 * answer under a mutex, so callers within one window share a look.
 */
#include "util/processors.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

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

// The whole text must be digits: "", "-1" and "12x" all give none.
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
  // 150000 over 100000 is 249999 / 100000, so 2. A quota of 0 still gives 1.
  return static_cast<unsigned>(std::max(1ull, (*quota + *period - 1) / *period));
}

// The busy ticks of one "cpuN" line of proc/stat, or none for any other line.
struct CpuLine {
  unsigned cpu = 0;
  unsigned long long busy_ticks = 0;
};
std::optional<CpuLine> cpu_line(std::string_view line) {
  // The summary line ("cpu  ...") has no number of its own.
  if (!line.starts_with("cpu") || line.size() < 4 ||
      !std::isdigit(static_cast<unsigned char>(line[3])))
    return std::nullopt;
  const std::string text(line);
  unsigned cpu = 0;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  // Idle and iowait are read only to reach the fields behind them; neither is added to the busy
  // time. A line with fewer than eight counters is passed over.
  if (std::sscanf(text.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice,
                  &system, &idle, &iowait, &irq, &softirq, &steal) != 9)
    return std::nullopt;
  return CpuLine{cpu, user + nice + system + irq + softirq + steal};
}

// Processor time of all threads of the process together, so it can grow faster than the wall
// clock.
std::int64_t process_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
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
    // Saved before the set is freed, which may change errno. EINVAL means the mask is too small
    // for the kernel's, so the next round doubles it; another error would not change with size.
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
  // A quota standing alone gets a period of 100000, so "200000" gives 2.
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
  // A level without a quota changes nothing: 4, none and 2 along the way leave 2. Both cgroup
  // versions feed the same limit, so the smallest of all wins.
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
      // Only the first of these folders that exists is read, even when it yields no quota.
      break;
    }
  }
  return limit;
}

unsigned usable_processors() {
  unsigned count = 0;
  if (auto cpus = allowed_cpus()) count = static_cast<unsigned>(cpus->size());
  // hardware_concurrency may return 0 when it cannot tell, which is why the result is raised to 1
  // at the end.
  if (count == 0) count = std::thread::hardware_concurrency();
  if (auto limit = cgroup_cpu_limit()) count = std::min(count, *limit);
  return std::max(count, 1u);
}

std::optional<ProcessorSnapshot> busy_time_of(std::string_view proc_stat,
                                              const std::set<unsigned>& cpus, double ns_per_tick) {
  ProcessorSnapshot out;
  while (!proc_stat.empty()) {
    const auto end = proc_stat.find('\n');
    const std::string_view line = proc_stat.substr(0, end);
    // A last line without a newline has no end to skip past, so the rest is dropped whole and the
    // loop ends.
    proc_stat.remove_prefix(end == std::string_view::npos ? proc_stat.size() : end + 1);
    const auto parsed = cpu_line(line);
    if (!parsed || !cpus.contains(parsed->cpu)) continue;
    // With 100 ticks a second a tick is 10,000,000 ns, so 250 busy ticks add 2.5 s.
    out.busy_ns += static_cast<std::int64_t>(static_cast<double>(parsed->busy_ticks) * ns_per_tick);
    ++out.processors;
  }
  if (out.processors == 0) return std::nullopt;
  return out;
}

std::optional<ProcessorSnapshot> processor_snapshot() {
  const auto cpus = allowed_cpus();
  if (!cpus) return std::nullopt;
  std::ifstream in("/proc/stat");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  static const double ns_per_tick = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  auto out = busy_time_of(text.str(), *cpus, ns_per_tick);
  if (!out) return std::nullopt;
  // Taken right after the counters are read, so that the busy time, the clock and the process's
  // own time belong to nearly the same moment; spare_between sets them against each other.
  out->at = std::chrono::steady_clock::now();
  out->own_ns = process_cpu_ns();
  return out;
}

std::optional<int> spare_between(const ProcessorSnapshot& before, const ProcessorSnapshot& after) {
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(after.at - before.at);
  if (before.processors != after.processors || wall.count() <= 0) return std::nullopt;
  // The busy time includes this process's own work, which is taken out. The two are measured by
  // different clocks, so the difference can fall slightly below zero and is clamped. With 8
  // processors, 200 ms between looks, 1.0 s busy and 0.4 s own, others used 0.6 / 0.2 = 3
  // processors and 5 are spare.
  const auto others_ns = (after.busy_ns - before.busy_ns) - (after.own_ns - before.own_ns);
  const double others =
      std::max(0.0, static_cast<double>(others_ns)) / static_cast<double>(wall.count());
  return static_cast<int>(std::lround(after.processors - others));
}

SpareProcessors::SpareProcessors(ProcessorLook look, std::chrono::nanoseconds window)
    : look_(std::move(look)), window_(window) {}

std::optional<int> SpareProcessors::now() {
  // Held during the look as well, so threads asking together wait for one look and share its
  // answer.
  std::lock_guard lock(mutex_);
  const auto at = std::chrono::steady_clock::now();
  if (last_ && at - asked_at_ < window_) return spare_;
  const auto look = look_();
  // A failed look leaves the stored state alone, so the next call past the window tries again and
  // compares with the last good look.
  if (!look) return std::nullopt;
  // The comparison reaches back to the previous look, however old: after a minute without
  // questions the answer is an average over that minute. The first look has nothing to compare
  // with and gives none.
  spare_ = last_ ? spare_between(*last_, *look) : std::nullopt;
  last_ = look;
  asked_at_ = at;
  return spare_;
}

SpareProcessors& SpareProcessors::shared() {
  // Made on the first call; the language lets only one thread construct it while others wait.
  static SpareProcessors spare;
  return spare;
}

}  // namespace tolvanmere::util
