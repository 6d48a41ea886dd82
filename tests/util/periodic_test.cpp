/*
 * Runs periodic tasks on a real Runtime and waits for their ticks through a shared counter, to
 * show that they repeat and that a throwing one ends alone.
 */
#include "util/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "util/log.hpp"

namespace tolvanmere::util {
namespace {

using namespace std::chrono_literals;

// Counts ticks and lets the test wait for a number of them (the wait is generous, not a limit
// under test).
struct TickCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;

  std::function<asio::awaitable<void>()> tick() {
    // The closure keeps a bare pointer to the counter, so the tests stop the runtime before the
    // counter is destroyed.
    return [this]() -> asio::awaitable<void> {
      {
        std::lock_guard lock(mutex);
        ++ticks;
      }
      changed.notify_all();
      co_return;
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return ticks >= n; });
  }
};

TEST(Periodic, TicksRepeatedlyAndTheFirstTickCanComeAtOnce) {
  Runtime runtime(2, 1);
  TickCounter at_once;
  // With a period of an hour, a tick within the 60 second wait can only be the immediate one.
  spawn_periodic(runtime, 1h, FirstTick::at_once, at_once.tick());
  EXPECT_TRUE(at_once.wait_for(1));

  TickCounter repeating;
  spawn_periodic(runtime, 5ms, FirstTick::after_period, repeating.tick());
  EXPECT_TRUE(repeating.wait_for(3));
  runtime.stop();
}

TEST(Periodic, AThrowingTickEndsItsTaskAloneAsALoggedFault) {
  log::Capture capture;
  Runtime runtime(2, 1);
  spawn_periodic(runtime, 5ms, FirstTick::at_once, []() -> asio::awaitable<void> {
    throw std::runtime_error("reaper broke");
    // Never reached, but it makes the lambda a coroutine, so that the throw happens when the tick
    // is awaited.
    co_return;
  });
  TickCounter healthy;
  spawn_periodic(runtime, 5ms, FirstTick::at_once, healthy.tick());
  EXPECT_TRUE(healthy.wait_for(3));
  runtime.stop();
  int faults = 0;
  for (const auto& record : capture.records()) {
    if (record.message == "panic captured" && record.fields[0].value == "reaper broke") ++faults;
  }
  // A task that went on after its throw would have logged more faults during the healthy one's
  // three ticks.
  EXPECT_EQ(faults, 1);
}

}  // namespace
}  // namespace tolvanmere::util
