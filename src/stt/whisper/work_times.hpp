#pragma once
// Where the engine's threads spend their time, by kind of work, for benches and profiling: a
// thread's time inside a TimedWork goes to its kind (an inner one pauses the outer), summed over
// every thread since the process began. Timing is off unless turned on; off, a TimedWork costs one
// relaxed load.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tolvanmere::stt::whisper {

enum class Work : int { products, attention, softmax, norms, packing };
inline constexpr std::size_t kWorkKinds = 5;
std::string_view work_name(Work work);

// Nanoseconds by kind, indexed by the Work's value.
using WorkTimes = std::array<std::int64_t, kWorkKinds>;
WorkTimes work_times();
// Not while products run.
void set_work_timing(bool on);

class TimedWork {
 public:
  explicit TimedWork(Work work);
  ~TimedWork();
  TimedWork(const TimedWork&) = delete;
  TimedWork& operator=(const TimedWork&) = delete;

 private:
  bool on_;
  int outer_ = -1;
};

}  // namespace tolvanmere::stt::whisper
