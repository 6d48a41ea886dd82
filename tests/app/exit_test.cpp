// The exit path: the recording is finalised before the loop ends, but never waited for without
// limit; children still running are ended after the loop; termination signals ask for the same
// exit.
#include "app/exit.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <asio/steady_timer.hpp>

#include "platform/keep_awake.hpp"
#include "support/thread_names.hpp"
#include "util/log.hpp"

namespace tolvanmere::app {
namespace {

using namespace std::chrono_literals;
using tolvanmere::testing::thread_count;

// Ordered record of what the fakes were asked to do.
struct Journal {
  // One test requests the exit from four threads while the finalisation runs on the runtime, so
  // adding and reading both go through this lock.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Hands back a copy, so a test can walk the entries while a finalisation released late still
  // appends to the journal.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Every run journals "finalize <reason>" first. Only a run that gets to the end clears the
// recording flag and adds "finalized", so the journal tells a completed run from one that threw or
// still hangs.
class FakeFinalizer final : public RecordingFinalizer {
 public:
  enum class Behaviour { finish, hang, throw_fault };
  FakeFinalizer(Journal& journal, Behaviour behaviour) : journal_(journal), behaviour_(behaviour) {}

  asio::awaitable<Status> finalize_recording(std::string reason) override {
    journal_.add("finalize " + reason);
    // Thrown inside the coroutine body, so the fault reaches whoever awaits the result, not the
    // code that merely calls this method. The recording flag stays set.
    if (behaviour_ == Behaviour::throw_fault) throw std::runtime_error("capture vanished");
    // Hanging means: until the test lets go, so the runtime can still be shut down afterwards.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Waits in 5 ms steps on a timer, which hands the runtime thread back between checks instead
    // of blocking it. With finish the loop is never entered.
    while (behaviour_ == Behaviour::hang && !released_.load()) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Clears the process-wide flag, whichever flag the test gave to the guard. A test that passes
    // its own atomic still finds it true afterwards.
    platform::recording_in_progress().store(false);
    journal_.add("finalized");
    co_return Status{};
  }
  void release() { released_.store(true); }

 private:
  // Held by reference: the journal has to outlive the finaliser and any coroutine of it that is
  // still running.
  Journal& journal_;
  Behaviour behaviour_;
  std::atomic<bool> released_{false};
};

class FakeChild final : public TrackedChild {
 public:
  FakeChild(Journal& journal, std::string name, bool fails)
      : journal_(journal), name_(std::move(name)), fails_(fails) {}
  Status end() override {
    // Journalled before the result is chosen, so a child that reports a failure still shows that
    // it was asked to end.
    journal_.add("end " + name_);
    if (fails_) return fail("kill " + name_ + ": operation not permitted");
    return {};
  }

 private:
  Journal& journal_;
  std::string name_;
  bool fails_;
};

class FakeRegistry final : public ChildRegistry {
 public:
  std::vector<std::unique_ptr<TrackedChild>> children;
  // Moving the vector out leaves it empty, so a second call yields no children and none can be
  // ended twice.
  std::vector<std::unique_ptr<TrackedChild>> take_all() override { return std::move(children); }
};

std::vector<log::Record> records_with(const log::Capture& capture, std::string_view target) {
  std::vector<log::Record> out;
  for (const auto& record : capture.records()) {
    if (record.target == target) out.push_back(record);
  }
  return out;
}

class ExitTest : public ::testing::Test {
 protected:
  // The flag belongs to the whole process. The throwing finaliser never clears it, so without this
  // reset the next test would start with a recording in progress.
  ~ExitTest() override { platform::recording_in_progress().store(false); }

  std::shared_ptr<FakeFinalizer> finalizer(FakeFinalizer::Behaviour behaviour) {
    return std::make_shared<FakeFinalizer>(journal_, behaviour);
  }

  // A quit that only records its code, as the shell's hands the request to the loop.
  std::function<void(int)> quit() {
    return [this](int code) {
      // Sampled before the promise is set, so a test that has waited on the future reads a settled
      // value.
      begun_at_quit_ = exit_begun();
      journal_.add("quit " + std::to_string(code));
      // A promise takes one value and throws on a second. Further quits are still journalled,
      // which lets a test count them, but do not touch the promise.
      if (!quit_once_.exchange(true)) quit_.set_value(code);
    };
  }
  // Waiting leaves the value in the future, so a test may still call get() afterwards, once.
  bool quit_called() { return quit_future_.wait_for(20s) == std::future_status::ready; }

  // Declared before the runtime, which finishes a released finalisation while it shuts down.
  Journal journal_;
  util::Runtime runtime_{2, 2};
  std::atomic<bool> quit_once_{false};
  std::atomic<bool> begun_at_quit_{false};
  std::promise<int> quit_;
  // Initialised from quit_, so it must stay declared after it.
  std::future<int> quit_future_ = quit_.get_future();
};

TEST_F(ExitTest, GuardFinalisesOnlyWhileARecordingRuns) {
  log::Capture capture;
  auto fin = finalizer(FakeFinalizer::Behaviour::finish);
  // The guard gets the same flag that the fake clears, which is what makes the third call below
  // find nothing to do.
  auto& flag = platform::recording_in_progress();

  EXPECT_TRUE(exit_guard(runtime_, fin, flag, 20s));
  EXPECT_TRUE(journal_.all().empty());
  EXPECT_TRUE(records_with(capture, kPowerTarget).empty()) << "no recording: no record";

  flag.store(true);
  EXPECT_TRUE(exit_guard(runtime_, fin, flag, 20s));
  EXPECT_EQ(journal_.all(), (std::vector<std::string>{"finalize exit", "finalized"}));
  auto power = records_with(capture, kPowerTarget);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].level, log::Level::info);
  EXPECT_EQ(power[0].message, "app exiting with a recording in progress: finalizing + enqueuing");

  // The finalisation cleared the flag: a second request finalises nothing.
  EXPECT_TRUE(exit_guard(runtime_, fin, flag, 20s));
  EXPECT_EQ(journal_.all().size(), 2u);
}

// Waiting for the finalisation starts no thread on the way out: asio::use_future would start
// Asio's system context, two threads for every processor of the machine.
TEST_F(ExitTest, GuardStartsNoThreadWhileItWaits) {
  auto fin = finalizer(FakeFinalizer::Behaviour::finish);
  std::atomic<bool> recording{true};
  // Counted once the fixture's runtime exists, so its threads are in both numbers and a difference
  // would come from the guard.
  const int threads = thread_count();
  EXPECT_TRUE(exit_guard(runtime_, fin, recording, 20s));
  EXPECT_EQ(journal_.all(), (std::vector<std::string>{"finalize exit", "finalized"}));
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(ExitTest, GuardGivesUpOnAHangingFinalisationAndSaysSo) {
  log::Capture capture;
  auto fin = finalizer(FakeFinalizer::Behaviour::hang);
  std::atomic<bool> recording{true};
  EXPECT_FALSE(exit_guard(runtime_, fin, recording, 50ms));
  auto power = records_with(capture, kPowerTarget);
  // The first record announces the finalisation, as in a run that ends in time; the second is the
  // warning. Its waited_ms is the 50 ms limit given above.
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[1].level, log::Level::warn);
  EXPECT_EQ(power[1].message,
            "the recording did not finish finalizing in time: exiting without it");
  EXPECT_EQ(power[1].fields.at(0).name, "waited_ms");
  EXPECT_EQ(power[1].fields.at(0).value, "50");
  fin->release();
}

TEST_F(ExitTest, RepeatedRequestsQuitOnceAfterTheGuardAndTheLoopEndEndsEveryChild) {
  log::Capture capture;
  auto fin = finalizer(FakeFinalizer::Behaviour::hang);
  auto registry = std::make_shared<FakeRegistry>();
  registry->children.push_back(std::make_unique<FakeChild>(journal_, "ffmpeg-1", false));
  registry->children.push_back(std::make_unique<FakeChild>(journal_, "ffmpeg-2", true));
  platform::recording_in_progress().store(true);
  {
    ExitHandler exit(runtime_, fin, registry, quit(), 100ms);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
      // The loop variable is copied because it changes while the threads run. The codes are 7 to
      // 10 and any caller may come first, so the checks below look only for the "quit " prefix.
      callers.emplace_back([&exit, i] { exit.handle_run_event(RunEvent::exit_requested, 7 + i); });
    }
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(quit_called()) << "a hanging finalisation must not keep the loop alive";
    exit.handle_run_event(RunEvent::exit);
  }
  fin->release();

  auto entries = journal_.all();
  // Four entries are certain: the start of the finalisation, one quit and two ends. "finalized"
  // may be a fifth, depending on whether the released coroutine finishes before the journal is
  // copied.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0], "finalize exit");
  EXPECT_TRUE(entries[1].starts_with("quit ")) << "one quit, after the guard";
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("quit "); }),
            1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "end ffmpeg-1"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "end ffmpeg-2"), 1);
  EXPECT_TRUE(registry->children.empty());
  auto sidecar = records_with(capture, kSidecarTarget);
  ASSERT_EQ(sidecar.size(), 1u);
  EXPECT_EQ(sidecar[0].message, "stopped ffmpeg children still running at exit");
  EXPECT_EQ(sidecar[0].fields.at(0).name, "killed");
  // Both children count, although ffmpeg-2 reported that it could not be killed.
  EXPECT_EQ(sidecar[0].fields.at(0).value, "2");
}

TEST_F(ExitTest, ExitWithoutRecordingOrChildrenQuitsAtOnceAndLogsNothing) {
  log::Capture capture;
  auto registry = std::make_shared<FakeRegistry>();
  ExitHandler exit(runtime_, finalizer(FakeFinalizer::Behaviour::finish), registry, quit());
  exit.request_exit(3);
  ASSERT_TRUE(quit_called());
  EXPECT_EQ(quit_future_.get(), 3);
  // Work torn down from here on (the loop ends, children are ended) is the exit's doing.
  EXPECT_TRUE(begun_at_quit_);
  exit.handle_run_event(RunEvent::exit);
  EXPECT_EQ(journal_.all(), std::vector<std::string>{"quit 3"});
  EXPECT_TRUE(records_with(capture, kPowerTarget).empty());
  EXPECT_TRUE(records_with(capture, kSidecarTarget).empty());
}

TEST_F(ExitTest, LoopEndingWithoutARequestStillFinalisesBeforeEndingChildren) {
  auto registry = std::make_shared<FakeRegistry>();
  registry->children.push_back(std::make_unique<FakeChild>(journal_, "ffmpeg", false));
  platform::recording_in_progress().store(true);
  ExitHandler exit(runtime_, finalizer(FakeFinalizer::Behaviour::finish), registry, quit());
  exit.handle_run_event(RunEvent::exit);
  // No "quit" entry: the loop has already ended, so the exit event runs the guard and ends the
  // children without asking for a quit.
  EXPECT_EQ(journal_.all(), (std::vector<std::string>{"finalize exit", "finalized", "end ffmpeg"}));
  exit.request_exit();
  EXPECT_EQ(journal_.all().size(), 3u) << "a request after the end starts nothing";
}

TEST_F(ExitTest, FaultInTheFinalisationIsLoggedAndTheExitGoesOn) {
  log::Capture capture;
  platform::recording_in_progress().store(true);
  // The null registry is accepted here; this test needs no children, only a quit that still comes
  // after the fault.
  ExitHandler exit(runtime_, finalizer(FakeFinalizer::Behaviour::throw_fault), nullptr, quit());
  exit.request_exit();
  ASSERT_TRUE(quit_called());
  bool fault_logged = false;
  for (const auto& record : capture.records()) {
    if (record.target == "tolvanmere_panic") fault_logged = true;
  }
  EXPECT_TRUE(fault_logged);
}

TEST_F(ExitTest, TerminationSignalsAskForTheSameExit) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    // With a null new action, sigaction only reads the current one, so this notes the handler to
    // expect back without changing it.
    ASSERT_EQ(::sigaction(signal_number, nullptr, &before), 0);
    std::promise<int> seen;
    auto seen_future = seen.get_future();
    {
      // The route lives as long as this block, and leaving the block restores the earlier handler.
      // The promise is new for each signal, since it can be set only once.
      auto route = ExitSignals::install([&](int s) { seen.set_value(s); });
      ASSERT_TRUE(route) << route.error();
      EXPECT_FALSE(ExitSignals::install([](int) {})) << "one route per process";
      // Reached only with a route in place; under the default action the signal would end the test
      // process. It also shows that the refused second install left the first route working.
      ASSERT_EQ(::raise(signal_number), 0);
      ASSERT_EQ(seen_future.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(seen_future.get(), signal_number);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signal_number, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the previous handler is back";
  }
}

TEST_F(ExitTest, SignalDrivesTheExitHandlerToQuit) {
  ExitHandler exit(runtime_, nullptr, nullptr, quit());
  // Declared after the handler it refers to, so the route is removed before the handler is
  // destroyed.
  auto route = ExitSignals::install([&](int) { exit.request_exit(0); });
  ASSERT_TRUE(route) << route.error();
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(quit_called());
  EXPECT_EQ(quit_future_.get(), 0);
}

}  // namespace
}  // namespace tolvanmere::app
