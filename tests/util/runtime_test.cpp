// The runtime's pools: every thread of both carries the pool's name, read back from
// /proc/self/task/*/comm as top and gdb show it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "util/runtime.hpp"

namespace tolvanmere::util {
namespace {

std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

TEST(Runtime, EveryThreadOfBothPoolsIsNamed) {
  auto before = thread_names();
  for (const auto& [workers, blocking] : {std::pair(3u, 2u), std::pair(1u, 7u)}) {
    Runtime runtime(workers, blocking);
    auto names = thread_names();
    EXPECT_EQ(names["rt-worker"] - before["rt-worker"], static_cast<int>(workers));
    EXPECT_EQ(names["rt-blocking"] - before["rt-blocking"], static_cast<int>(blocking));
  }
}

}  // namespace
}  // namespace tolvanmere::util
