#pragma once
// This process's threads counted by name, read from /proc/self/task/*/comm as top and gdb show
// them.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tolvanmere::testing {

inline std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

// The threads of a count by name, whatever their names.
inline int thread_total(const std::map<std::string, int>& names) {
  int total = 0;
  for (const auto& [name, count] : names) total += count;
  return total;
}

// How many threads this process runs now.
inline int thread_count() {
  return thread_total(thread_names());
}

}  // namespace tolvanmere::testing
