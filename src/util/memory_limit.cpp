/*
 * Works out how much memory the process's cgroups allow and how much of it is left.
 * cgroup_memory_limit() gets the cgroup paths, visits the folders along each one and feeds every
 * level's figures into one Tightest, which keeps the smallest limit and the smallest headroom. A
 * file that is missing or unreadable counts as no value and does not end the search.
 */
#include "util/memory_limit.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

#include "util/cgroup.hpp"

namespace tolvanmere::util {
namespace {

namespace fs = std::filesystem;

// Version 1 writes "no limit" as the largest page-rounded 64-bit signed value; no machine has
// memory anywhere near it.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 60;

// Takes the leading digits of the first line and ignores what follows them, unlike
// memory_limit_value, which needs the whole text to be a number.
std::optional<std::uint64_t> read_number(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end == line.data()) return std::nullopt;
  return value;
}

// The inactive file pages of a "memory.stat": charged, but dropped before the limit bites.
std::uint64_t inactive_file(const fs::path& stat, std::string_view key) {
  std::ifstream in(stat);
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == key) return value;
  }
  // Without the entry nothing is taken as reclaimable, so the full charge counts.
  return 0;
}

struct Tightest {
  std::optional<MemoryLimit> limit;

  // A level without a cap changes nothing. With a cap of 1000, 700 charged and 200 reclaimable,
  // 500 is used and 500 left.
  void level(std::optional<std::uint64_t> cap, std::optional<std::uint64_t> charged,
             std::uint64_t reclaimable) {
    if (!cap) return;
    // The inner minimum keeps the unsigned subtraction from wrapping when the two files were read
    // at different moments. An unknown charge counts as zero.
    const std::uint64_t used = charged ? *charged - std::min(*charged, reclaimable) : 0;
    const std::uint64_t headroom = *cap > used ? *cap - used : 0;
    if (!limit) {
      limit = MemoryLimit{*cap, headroom};
      return;
    }
    // The two minima are independent and may come from different levels: after 1000 with 500 left,
    // a parent of 2000 with 100 left gives a limit of 1000 and a headroom of 100.
    limit->limit_bytes = std::min(limit->limit_bytes, *cap);
    limit->headroom_bytes = std::min(limit->headroom_bytes, headroom);
  }
};

// None means unlimited here, so the other value wins.
std::optional<std::uint64_t> lower(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<std::uint64_t> read_limit(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return memory_limit_value(line);
}

}  // namespace

std::optional<std::uint64_t> memory_limit_value(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "max" and an empty text both end here as no limit.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value >= kNoLimitFrom) return std::nullopt;
  return value;
}

std::optional<MemoryLimit> cgroup_memory_limit(const fs::path& root) {
  const CgroupPaths paths = cgroup_paths(root);
  Tightest tightest;
  if (paths.unified) {
    along_cgroup(root / "sys/fs/cgroup", *paths.unified, [&](const fs::path& folder) {
      tightest.level(lower(read_limit(folder / "memory.max"), read_limit(folder / "memory.high")),
                     read_number(folder / "memory.current"),
                     inactive_file(folder / "memory.stat", "inactive_file"));
    });
  }
  // Not an alternative to the branch above: a system may mount both versions, and both then feed
  // the same result.
  if (auto memory = paths.controllers.find("memory"); memory != paths.controllers.end()) {
    const fs::path dir = root / "sys/fs/cgroup/memory";
    std::error_code error;
    if (fs::is_directory(dir, error)) {
      along_cgroup(dir, memory->second, [&](const fs::path& folder) {
        tightest.level(read_limit(folder / "memory.limit_in_bytes"),
                       read_number(folder / "memory.usage_in_bytes"),
                       inactive_file(folder / "memory.stat", "total_inactive_file"));
      });
    }
  }
  return tightest.limit;
}

}  // namespace tolvanmere::util
