#include "stt/whisper/work_times.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvanmere::stt::whisper {
namespace {

using namespace std::chrono_literals;

std::int64_t ns(Work w, const WorkTimes& after, const WorkTimes& before) {
  return after[static_cast<std::size_t>(w)] - before[static_cast<std::size_t>(w)];
}

// An inner kind pauses the outer one, so the kinds split a thread's time and never count a
// moment twice; another thread's time adds to the same sums; with timing off nothing is counted.
TEST(WhisperWorkTimes, KindsSplitEachThreadsTimeAndAddUpAcrossThreads) {
  set_work_timing(true);
  const WorkTimes before = work_times();
  const auto start = std::chrono::steady_clock::now();
  {
    const TimedWork outer(Work::products);
    std::this_thread::sleep_for(20ms);
    {
      const TimedWork inner(Work::softmax);
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(5ms);
  }
  const auto wall =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  WorkTimes after = work_times();
  EXPECT_GE(ns(Work::products, after, before), 25'000'000);
  EXPECT_GE(ns(Work::softmax, after, before), 20'000'000);
  EXPECT_LE(ns(Work::products, after, before) + ns(Work::softmax, after, before), wall);

  std::thread([] {
    const TimedWork norms(Work::norms);
    std::this_thread::sleep_for(10ms);
  }).join();
  const WorkTimes joined = work_times();
  EXPECT_GE(ns(Work::norms, joined, after), 10'000'000);

  set_work_timing(false);
  {
    const TimedWork untimed(Work::attention);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(work_times(), joined);
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
