// Keep-awake guards over a fake power manager (each inhibition taken and given back is counted),
// and the real logind inhibitor on a machine without a system bus.
#include "platform/keep_awake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

using namespace std::chrono_literals;

// Counts inhibitions as they are handed out and given back, so the tests can observe what the
// guards' threads do. A guard's thread calls inhibit() and keeps the returned Hold until the guard
// is released; destroying the Hold lowers the count again. The count and the list of reasons share
// one mutex, and every change to them notifies the condition variable behind wait_for(). The
// number of running threads has no such signal and is polled by wait_threads(). Final counts are
// read after the threads have ended, because releasing a guard does not wait for its thread.
class FakeInhibitor final : public PowerInhibitor {
 public:
  enum class Answer { grant, refuse, unavailable };

  explicit FakeInhibitor(Answer answer = Answer::grant) : answer_(answer) {}

  Result<std::unique_ptr<InhibitHold>> inhibit(const std::string& reason) override {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen, so refused and unavailable requests count as requests
    // too.
    reasons_.push_back(reason);
    // The notification comes before held_ is raised, but a woken waiter needs the mutex to test
    // its predicate, and by then this call has returned with the count up to date.
    changed_.notify_all();
    if (answer_ == Answer::refuse)
      return fail(inhibit_failure(InhibitFailure::refused, "access denied"));
    if (answer_ == Answer::unavailable)
      return fail(inhibit_failure(InhibitFailure::no_manager, "no bus"));
    ++held_;
    // A Hold locks mutex_ in its destructor and std::mutex is not recursive, so it must not be
    // destroyed by code that already holds the lock.
    return std::make_unique<Hold>(*this);
  }

  // Generous: a guard's thread needs no more than scheduling time.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    // Returns the predicate's last value, so a timeout shows up as false. The predicate runs with
    // mutex_ held: calling held() or reasons() from it would deadlock, hence the _locked variants.
    return changed_.wait_for(lock, 20s, done);
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }
  // Unlocked views for wait_for's predicate, which runs under the lock.
  int held_locked() const { return held_; }
  std::size_t requests_locked() const { return reasons_.size(); }

 private:
  struct Hold final : InhibitHold {
    explicit Hold(FakeInhibitor& owner) : owner(owner) {}
    ~Hold() override {
      std::lock_guard lock(owner.mutex_);
      --owner.held_;
      owner.changed_.notify_all();
    }
    // A plain reference that does not keep the inhibitor alive; the inhibitor has to outlast its
    // holds.
    FakeInhibitor& owner;
  };

  Answer answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  std::vector<std::string> reasons_;
};

// Polls every millisecond for up to 20 seconds. The count must match exactly, so waiting for 1
// does not succeed while 2 threads still run.
bool wait_threads(const KeepAwake& keep_awake, std::size_t count) {
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until;) {
    if (keep_awake.running_threads() == count) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline, in case the count was reached during the final sleep.
  return keep_awake.running_threads() == count;
}

// Copies the matching records in capture order, leaving out what other parts of the program logged
// meanwhile.
std::vector<log::Record> records_from(const log::Capture& capture, std::string_view target) {
  std::vector<log::Record> out;
  for (auto& record : capture.records()) {
    if (record.target == target) out.push_back(record);
  }
  return out;
}

TEST(KeepAwakeTest, RecordingSlotHoldsOneGuardWhateverTheSwitchSequence) {
  auto fake = std::make_shared<FakeInhibitor>();
  KeepAwake keep_awake(fake);

  keep_awake.set_recording(false);
  EXPECT_EQ(keep_awake.running_threads(), 0u) << "switching off with nothing held starts nothing";

  keep_awake.set_recording(true);
  keep_awake.set_recording(true);
  // Checked without waiting: a thread counts as running as soon as set_recording() returns, even
  // if it has not asked for its inhibition yet.
  EXPECT_EQ(keep_awake.running_threads(), 1u);
  ASSERT_TRUE(fake->wait_for([&] { return fake->held_locked() == 1; }));

  keep_awake.set_recording(false);
  ASSERT_TRUE(wait_threads(keep_awake, 0));
  // Relies on the thread giving back its hold before it stops being counted as running.
  EXPECT_EQ(fake->held(), 0);
  EXPECT_EQ(fake->reasons(), std::vector<std::string>{std::string(kRecordingReason)});

  keep_awake.set_recording(false);
  EXPECT_EQ(keep_awake.running_threads(), 0u);
}

// Eight threads race to fill the same slot. There is no wait for the hold before switching off, so
// the one request must be made even when the release comes early.
TEST(KeepAwakeTest, ConcurrentSwitchOnsCreateOneGuard) {
  auto fake = std::make_shared<FakeInhibitor>();
  KeepAwake keep_awake(fake);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { keep_awake.set_recording(true); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(keep_awake.running_threads(), 1u);
  keep_awake.set_recording(false);
  ASSERT_TRUE(wait_threads(keep_awake, 0));
  EXPECT_EQ(fake->reasons().size(), 1u);
}

TEST(KeepAwakeTest, RecordingDuringTranscriptionHoldsTwoInhibitionsUntilEachEnds) {
  auto fake = std::make_shared<FakeInhibitor>();
  KeepAwake keep_awake(fake);

  auto job = keep_awake.acquire(kTranscriptionReason);
  ASSERT_TRUE(job.has_value());
  keep_awake.set_recording(true);
  EXPECT_EQ(keep_awake.running_threads(), 2u);
  ASSERT_TRUE(fake->wait_for([&] { return fake->held_locked() == 2; }));

  keep_awake.set_recording(false);
  // One hold goes and the other stays: ending the recording must not touch the transcription's
  // inhibition.
  ASSERT_TRUE(fake->wait_for([&] { return fake->held_locked() == 1; }));
  ASSERT_TRUE(wait_threads(keep_awake, 1));

  job.reset();
  ASSERT_TRUE(wait_threads(keep_awake, 0));
  EXPECT_EQ(fake->held(), 0);
  auto reasons = fake->reasons();
  // The two guards ask from separate threads, so their requests may arrive in either order;
  // sorting makes the comparison stable.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{std::string(kRecordingReason),
                                               std::string(kTranscriptionReason)}));
}

TEST(KeepAwakeTest, MovedGuardReleasesOnceWhenItsLastOwnerGoes) {
  auto fake = std::make_shared<FakeInhibitor>();
  KeepAwake keep_awake(fake);
  auto first = keep_awake.acquire(kTranscriptionReason);
  ASSERT_TRUE(fake->wait_for([&] { return fake->held_locked() == 1; }));
  {
    KeepAwakeGuard moved = std::move(*first);
    // Destroys the moved-from guard while the new owner is alive. If the move left the old guard
    // still owning, the thread would be told to stop here.
    first.reset();
    EXPECT_EQ(keep_awake.running_threads(), 1u) << "the moved-from guard released nothing";
  }
  ASSERT_TRUE(wait_threads(keep_awake, 0));
  EXPECT_EQ(fake->held(), 0);
}

TEST(KeepAwakeTest, RefusedOrUnavailableInhibitionLeavesAValidGuardThatKeepsNothing) {
  struct Case {
    FakeInhibitor::Answer answer;
    std::size_t warnings;  // from the guard itself; an unavailable manager reports itself
  } cases[] = {{FakeInhibitor::Answer::refuse, 1}, {FakeInhibitor::Answer::unavailable, 0}};
  for (const auto& c : cases) {
    // A fresh capture per case, opened before the guard exists, so that each warning count starts
    // from zero.
    log::Capture capture;
    auto fake = std::make_shared<FakeInhibitor>(c.answer);
    KeepAwake keep_awake(fake);
    auto guard = keep_awake.acquire(kTranscriptionReason);
    ASSERT_TRUE(guard.has_value());
    // The guard is still alive here, so the thread has to end by itself and not because of a
    // release.
    ASSERT_TRUE(wait_threads(keep_awake, 0)) << "the thread ends at once after a failure";
    guard.reset();
    // One request per guard: a failure is not retried.
    EXPECT_EQ(fake->reasons().size(), 1u);
    auto warnings = records_from(capture, kKeepAwakeTarget);
    ASSERT_EQ(warnings.size(), c.warnings);
    if (c.warnings == 1) {
      EXPECT_EQ(warnings[0].level, log::Level::warn);
      EXPECT_EQ(warnings[0].message, "logind refused the idle-sleep inhibitor");
      ASSERT_FALSE(warnings[0].fields.empty());
      EXPECT_EQ(warnings[0].fields[0].name, "reason");
      EXPECT_EQ(warnings[0].fields[0].value, kTranscriptionReason);
    }
  }
}

TEST(KeepAwakeTest, LogindWithoutASystemBusWarnsOncePerProcessAndHoldsNothing) {
  testing::TempDir dir;
  // Names a socket that is never created in the temporary folder, so connecting fails even on a
  // machine that has a system bus.
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  log::Capture capture;
  auto inhibitor = logind_inhibitor();
  // Every attempt must report the failure to its caller, while the log gets a single line for all
  // three.
  for (int i = 0; i < 3; ++i) {
    auto hold = inhibitor->inhibit(std::string(kRecordingReason));
    ASSERT_FALSE(hold.has_value());
    EXPECT_EQ(hold.error().kind<InhibitFailure>(), InhibitFailure::no_manager)
        << hold.error().text();
    EXPECT_EQ(hold.error().code, ErrorCode::unavailable);
  }
  auto warnings = records_from(capture, kKeepAwakeTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "no power manager on the system bus: keep-awake is off");
}

}  // namespace
}  // namespace tolvanmere::platform
