#include "util/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// The cgroup v2 path of this process: the "0::/path" line of proc/self/cgroup.
std::optional<std::string> unified_cgroup(const fs::path& root) {
  std::ifstream in(root / "proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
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
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto space = text.find(' ');
  const std::string_view quota_text = text.substr(0, space);
  if (quota_text == "max") return std::nullopt;
  const auto quota = parse_number(quota_text);
  const auto period =
      space == std::string_view::npos ? 100000ull : parse_number(text.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  return static_cast<unsigned>(std::max(1ull, (*quota + *period - 1) / *period));
}

std::optional<unsigned> cgroup_cpu_limit(const fs::path& root) {
  const auto path = unified_cgroup(root);
  if (!path) return std::nullopt;
  // The quota of a parent bounds every cgroup below it.
  fs::path dir = root / "sys/fs/cgroup";
  std::optional<unsigned> limit;
  auto apply = [&](const fs::path& folder) {
    if (auto line = read_line(folder / "cpu.max")) {
      if (auto here = cpu_max_processors(*line)) limit = std::min(limit.value_or(*here), *here);
    }
  };
  apply(dir);
  for (const fs::path& part : fs::path(*path).relative_path()) {
    if (part.empty() || part == "." || part == "..") continue;
    dir /= part;
    apply(dir);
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
