// Meeting detection against real parts: an X server (Xvfb) and a PulseAudio server of the test's
// own, and stand-in meeting applications that are renamed copies of one small program mapping a
// titled window and holding a record stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/sound_server.hpp"
#include "meetings/capture_sessions.hpp"
#include "meetings/detection.hpp"
#include "native_messaging/presence.hpp"
#include "platform/audio_devices.hpp"
#include "platform/system_info.hpp"
#include "settings/meeting_switches.hpp"
#include "support/test_display.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::meetings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the capture scan, the window and process lists and the detection loop against a live X
// server and sound server, with renamed copies of a small program playing the meeting
// applications. FakeApp starts and kills such a copy, and the fixture gives each test its own
// sound server and a directory for the copies. Recorder stands in for the event and window
// services and keeps one ordered log that the tests wait on. Other processes need time to appear
// and vanish, so changes are awaited by polling, for at most this long; main has to bring up the
// display before any test runs.
constexpr auto kPatience = 30s;

// Tries the condition every 100 ms and gives up after kPatience, so a failing wait costs 30
// seconds.
bool wait_until(const std::function<bool()>& condition) {
  return testing::wait_until(condition, kPatience, 100ms);
}

// A copy of the stand-in program under `name`, started with `args`; killed at the end.
class FakeApp {
 public:
  // `args` is taken by value because execv wants pointers to mutable characters, and these must
  // stay valid until the child has called it.
  FakeApp(const fs::path& dir, const std::string& name, std::vector<std::string> args) {
    fs::path copy = dir / name;
    // The file name is what counts: the process list shows the copy under it, and detection goes
    // by that.
    fs::copy_file(FAKE_MEETING_APP, copy, fs::copy_options::overwrite_existing);
    std::vector<char*> argv{copy.string().data()};
    std::string program = copy.string();
    // Has to point into `program`, which lives until the constructor ends.
    argv[0] = program.data();
    for (auto& arg : args) argv.push_back(arg.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(program.c_str(), argv.data());
      // Reached only if execv failed. _exit ends the child without running the exit handlers and
      // stream flushes it inherited from the test process.
      _exit(127);
    }
  }
  ~FakeApp() { stop(); }
  // A copy would kill and reap the same process a second time.
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Also run by the destructor, so it has to bear being called twice.
  void stop() {
    // Covers a failed fork as well, which leaves -1: kill with -1 would signal every process it is
    // allowed to reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the child; until then it would remain as a zombie and keep its process id.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The fixture's members outlive the locals of a test body, so the applications are killed before
// their sound server and directory go away.
class MeetingDesktop : public ::testing::Test {
 protected:
  testing::TestSoundServer sound_;
  testing::TempDir apps_;
};

bool has_pid(const Result<std::set<std::uint32_t>>& pids, std::uint32_t pid) {
  // A failed scan counts as "not there", which lets a waiting caller simply try again.
  return pids && pids->contains(pid);
}

TEST_F(MeetingDesktop, TheScanFindsWhoRecordsFromTheDefaultInput) {
  ASSERT_TRUE(sound_.ready());
  FakeApp caller(apps_.path(), "zoom", {"--record"});
  // The copy still has to start and open its stream, so the first scans may miss it.
  ASSERT_TRUE(wait_until([&] { return has_pid(platform::capture_session_pids(), caller.pid()); }));
  // A recorder on another source (the far side's monitor) holds no microphone.
  pid_t other = fork();
  if (other == 0) {
    execlp("parecord", "parecord", "--device=spk.monitor", "/dev/null",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  auto pids = platform::capture_session_pids();
  ASSERT_TRUE(pids) << pids.error();
  EXPECT_FALSE(pids->contains(static_cast<std::uint32_t>(other)));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  // A pass publishes the set; a failing pass (no server) keeps the last good one.
  run_capture_session_pass(platform::capture_session_pids);
  auto published = capture_session_snapshot();
  ASSERT_TRUE(published.has_value());
  EXPECT_TRUE(published->contains(caller.pid()));
  {
    // Points the scan at a socket that does not exist. The block limits this to the failing pass,
    // since the scans further down need the real server again.
    testing::ScopedEnv gone("PULSE_SERVER", "unix:" + (apps_.path() / "none").string());
    auto failed = platform::capture_session_pids();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("sound server"), std::string::npos) << failed.error();
    run_capture_session_pass(platform::capture_session_pids);
    // Compares with the set published before the failure, so an emptied or missing snapshot would
    // show up.
    EXPECT_EQ(capture_session_snapshot(), published);
  }

  caller.stop();
  EXPECT_TRUE(wait_until([&] {
    auto now = platform::capture_session_pids();
    // Asks for a scan that succeeded: a failed one is no proof that the stream has gone.
    return now && !now->contains(caller.pid());
  }));
}

TEST_F(MeetingDesktop, ProcessesAndWindowsAreSeenAsTheDesktopShowsThem) {
  // The dash is outside ASCII, so the title comparison also checks that UTF-8 comes through
  // intact.
  FakeApp zoom(apps_.path(), "zoom", {"--title", "Zoom Meeting \u2014 Weekly"});
  // Without --title the program maps no window, so it may appear in the process list but not among
  // the windows.
  FakeApp untitled(apps_.path(), "slack", {});
  platform::DesktopWindows desktop;
  std::vector<platform::TopLevelWindow> windows;
  ASSERT_TRUE(wait_until([&] {
    auto listed = desktop.list();
    // Keeps the last good list for the checks after the wait.
    if (listed) windows = *listed;
    return std::ranges::any_of(windows, [&](const auto& w) { return w.pid == zoom.pid(); });
  }));
  auto mine = std::ranges::find(windows, zoom.pid(), &platform::TopLevelWindow::pid);
  EXPECT_EQ(mine->title, "Zoom Meeting \u2014 Weekly");
  EXPECT_FALSE(
      std::ranges::any_of(windows, [&](const auto& w) { return w.pid == untitled.pid(); }));

  auto processes = platform::running_processes();
  auto names = [&](std::uint32_t pid) {
    auto found = std::ranges::find(processes, pid, &platform::RunningProcess::pid);
    // Returns a marker instead of dereferencing the end iterator, so a missing process fails as a
    // readable comparison.
    return found == processes.end() ? std::string("(missing)") : found->name;
  };
  EXPECT_EQ(names(zoom.pid()), "zoom");
  EXPECT_EQ(names(untitled.pid()), "slack");
  EXPECT_EQ(running_meeting_apps(processes).count("Zoom"), 1u);
}

// Collects what the loop announces and which windows it shows or hides.
class Recorder final : public events::EventEmitter, public events::WindowService {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // The detection loop writes to the log while the test reads it, so each access takes the
    // mutex.
    std::lock_guard lock(mutex_);
    log_.push_back(std::string(event) + " " + payload.dump());
    return {};
  }
  // Every window is reported as existing, so that the loop has a pop-up to show and hide.
  bool exists(std::string_view) override { return true; }
  Status show(std::string_view label) override { return note("show " + std::string(label)); }
  Status hide(std::string_view label) override { return note("hide " + std::string(label)); }
  Status unminimize(std::string_view) override { return {}; }
  Status focus(std::string_view) override { return {}; }

  // Waits for `line` to be noted after position `from`; its position.
  std::optional<std::size_t> wait_for(const std::string& line, std::size_t from = 0) {
    std::optional<std::size_t> at;
    wait_until([&] {
      // Taken anew for each try and released in between; held across the whole wait, it would keep
      // the loop from adding the awaited line.
      std::lock_guard lock(mutex_);
      for (std::size_t i = from; i < log_.size(); ++i) {
        // The scan does not stop at a match, so among several the position of the last is
        // returned.
        if (log_[i] == line) at = i;
      }
      return at.has_value();
    });
    return at;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  Status note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(MeetingDesktop, TheLoopOffersARecordingWhileAMeetingRunsAndClearsItAfter) {
  testing::TempAppDirs homes;
  auto switches = std::make_shared<settings::MeetingSwitches>();
  auto recorder = std::make_shared<Recorder>();
  // The same recorder serves as emitter and as window service, which puts events and window calls
  // into one log and makes their order visible.
  start_meeting_detection({recorder, recorder, switches, 500ms});

  // Compared as a whole line: ordered_json keeps the keys in the order of insertion, and dump()
  // without arguments adds no spaces.
  const std::string started = R"(meeting-state-changed {"detected":true,"apps":["Zoom"]})";
  const std::string ended = R"(meeting-state-changed {"detected":false,"apps":[]})";
  auto zoom = std::make_unique<FakeApp>(apps_.path(), "zoom",
                                        std::vector<std::string>{"--title", "Zoom", "--record"});
  auto offered = recorder->wait_for(started);
  ASSERT_TRUE(offered) << ::testing::PrintToString(recorder->log());
  // Each wait starts from the position found by the one before, so the test proves the order of
  // the lines and not just their presence.
  EXPECT_TRUE(recorder->wait_for("show meeting-popup", *offered));
  zoom.reset();
  auto cleared = recorder->wait_for(ended, *offered);
  ASSERT_TRUE(cleared) << ::testing::PrintToString(recorder->log());
  EXPECT_TRUE(recorder->wait_for("hide meeting-popup", *cleared));

  // A browser meeting known only from the browser host's presence file.
  native_messaging::write_meeting_extension_status(native_messaging::BrowserKind::firefox, "Jitsi");
  // The title names no meeting, so the label "Jitsi" can come only from the presence file.
  FakeApp firefox(apps_.path(), "firefox-esr", {"--title", "Mozilla Firefox", "--record"});
  auto web =
      recorder->wait_for(R"(meeting-state-changed {"detected":true,"apps":["Jitsi"]})", *cleared);
  ASSERT_TRUE(web) << ::testing::PrintToString(recorder->log());
  // Firefox keeps running and recording here; withdrawing the presence status alone has to end the
  // meeting.
  native_messaging::write_meeting_extension_status(native_messaging::BrowserKind::firefox,
                                                   std::nullopt);
  EXPECT_TRUE(recorder->wait_for(ended, *web)) << ::testing::PrintToString(recorder->log());
}

}  // namespace
}  // namespace tolvanmere::meetings

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Lives until main returns, so the display is there for every test and for the programs they
  // start.
  tolvanmere::testing::TestDisplay display;
  // Ends the run at once; otherwise each wait for a window would run its full 30 seconds.
  if (!display.ready()) {
    std::fprintf(stderr, "no X server could be started\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
