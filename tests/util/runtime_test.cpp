// The runtime's pools: every thread of both carries the pool's name, read back from
// /proc/self/task/*/comm as top and gdb show it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/thread_names.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::util {
namespace {

using tolvanmere::testing::thread_count;
using tolvanmere::testing::thread_names;

TEST(Runtime, EveryThreadOfBothPoolsIsNamed) {
  auto before = thread_names();
  for (const auto& [workers, blocking] : {std::pair(3u, 2u), std::pair(1u, 7u)}) {
    Runtime runtime(workers, blocking);
    auto names = thread_names();
    EXPECT_EQ(names["rt-worker"] - before["rt-worker"], static_cast<int>(workers));
    EXPECT_EQ(names["rt-blocking"] - before["rt-blocking"], static_cast<int>(blocking));
  }
}

asio::awaitable<int> answer() {
  co_return 42;
}
asio::awaitable<void> nothing() {
  co_return;
}
asio::awaitable<int> refusal() {
  throw std::runtime_error("refused");
  co_return 0;
}

// Waiting for a task from outside the runtime gives its value or its exception and starts no
// thread: asio::use_future would have started Asio's system context, two threads for every
// processor of the machine, for the rest of the process.
TEST(Runtime, BlockOnGivesTheResultAndStartsNoThread) {
  Runtime runtime(2, 2);
  const int threads = thread_count();
  EXPECT_EQ(block_on(runtime, answer()), 42);
  block_on(runtime, nothing());
  EXPECT_THROW(block_on(runtime, refusal()), std::runtime_error);
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
}  // namespace tolvanmere::util
