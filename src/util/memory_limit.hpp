#pragma once
// The memory a cgroup allows this process. A session, a container or a systemd unit caps memory
// below what the machine has; a program that sizes its work to the machine is then killed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvanmere::util {

struct MemoryLimit {
  std::uint64_t limit_bytes = 0;  // the tightest limit along the process's cgroup and its parents
  // What may still be taken before a limit is reached: at each limited level the limit less the
  // memory charged there (without file pages the kernel drops first), the least of them.
  std::uint64_t headroom_bytes = 0;
};

// The limit of this process's cgroups under `root` (which holds proc/ and sys/; tests pass a
// tree of their own); none without one. Version 2 sets it in "memory.max" and "memory.high" of a
// cgroup ("max": none), with "memory.current" charged; version 1 in "memory.limit_in_bytes" of
// the memory controller, with "memory.usage_in_bytes" charged. Both leave the inactive file
// pages of "memory.stat" out of what is charged.
std::optional<MemoryLimit> cgroup_memory_limit(const std::filesystem::path& root = "/");

// One limit file's value in bytes: a number, or none for "max" and for version 1's "no limit"
// (a page-rounded 2^63 - 1).
std::optional<std::uint64_t> memory_limit_value(std::string_view text);

}  // namespace tolvanmere::util
