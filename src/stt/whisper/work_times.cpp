/*
 * Charges each thread's elapsed time to the kind of work it is currently inside. The constructor
 * and destructor of TimedWork both settle the time since the last switch through charge, then
 * change the thread's current kind, so nested scopes do not count an interval twice. A thread
 * registers its sums once under the mutex, and work_times adds them up under the same mutex.
 */
#include "stt/whisper/work_times.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvanmere::stt::whisper {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> timing{false};

// One thread's sums, written by that thread alone; kept after it ends so that totals never drop.
struct Sums {
  std::array<std::atomic<std::int64_t>, kWorkKinds> ns{};
};

std::mutex all_mutex;
std::vector<std::shared_ptr<Sums>>& all_sums() {
  static std::vector<std::shared_ptr<Sums>> all;
  return all;
}

struct ThreadState {
  std::shared_ptr<Sums> sums;
  int current = -1;
  Clock::time_point since;
  ThreadState() : sums(std::make_shared<Sums>()) {
    std::lock_guard lock(all_mutex);
    all_sums().push_back(sums);
  }
  void charge(Clock::time_point now) {
    // A current of -1 means the thread is outside every timed scope, so the elapsed time belongs
    // to no kind.
    if (current < 0) return;
    auto& slot = sums->ns[static_cast<std::size_t>(current)];
    // A separate load and store is enough because no other thread writes this slot; the atomic is
    // there for work_times, which may read it meanwhile.
    slot.store(slot.load(std::memory_order_relaxed) +
                   std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count(),
               std::memory_order_relaxed);
  }
};

ThreadState& this_thread_state() {
  thread_local ThreadState state;
  return state;
}

}  // namespace

std::string_view work_name(Work work) {
  static constexpr std::string_view kNames[kWorkKinds] = {"products", "attention", "softmax",
                                                          "norms", "packing"};
  return kNames[static_cast<std::size_t>(work)];
}

WorkTimes work_times() {
  WorkTimes out{};
  std::lock_guard lock(all_mutex);
  for (const auto& sums : all_sums())
    for (std::size_t k = 0; k < kWorkKinds; ++k)
      out[k] += sums->ns[k].load(std::memory_order_relaxed);
  return out;
}

void set_work_timing(bool on) {
  timing.store(on, std::memory_order_relaxed);
}

// The switch is read once and kept in on_, so the destructor restores the outer kind exactly when
// the constructor replaced it, even if timing is toggled in between.
TimedWork::TimedWork(Work work) : on_(timing.load(std::memory_order_relaxed)) {
  if (!on_) return;
  ThreadState& s = this_thread_state();
  const auto now = Clock::now();
  // Must come before current and since are overwritten. With products open from 0 to 100 ns and
  // softmax inside it from 30 to 50, products gets 30 + 50 and softmax 20.
  s.charge(now);
  outer_ = s.current;
  s.current = static_cast<int>(work);
  s.since = now;
}

TimedWork::~TimedWork() {
  if (!on_) return;
  ThreadState& s = this_thread_state();
  const auto now = Clock::now();
  s.charge(now);
  s.current = outer_;
  s.since = now;
}

}  // namespace tolvanmere::stt::whisper
