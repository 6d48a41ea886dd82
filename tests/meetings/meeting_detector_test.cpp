// The detector's decisions over a sequence of polls: each scenario lists what the desktop showed
// at which moment and what the detector must do then (announce a meeting, clear it, or nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meetings/detection.hpp"

namespace tolvanmere::meetings {
namespace {

using namespace std::chrono_literals;
using Kind = PollAction::Kind;

// Drives MeetingDetector through tables of polls and compares the action it returns at each one.
// Ev builds the evidence of a single poll by chained calls, a Step adds the moment and the
// expected action, and a Scenario strings steps together for one detector. Nothing sleeps: the
// time is handed to poll, counted from this fixed start, so that limits can be tested to the
// millisecond. Evidence does not carry over between steps; what a later poll should still see has
// to be listed again.
const Clock::time_point kStart = Clock::time_point(1h);

// Builds one poll's evidence.
struct Ev {
  PollEvidence e;
  // Like the other builder methods it returns the object itself, so that calls can be chained on a
  // temporary.
  Ev& run(std::uint32_t pid, std::string name) {
    e.processes.push_back({pid, std::move(name)});
    return *this;
  }
  Ev& window(std::uint32_t pid, std::string title) {
    e.windows.push_back({pid, std::move(title)});
    return *this;
  }
  // The capture-session scan works and reports these processes on the microphone.
  Ev& mic(std::set<std::uint32_t> pids) {
    // Calling mic at all is what says that the scan works, even with an empty set. Leaving it out
    // gives the scenarios "without the scan", which follow other rules.
    e.mic_pids = std::move(pids);
    return *this;
  }
  Ev& presence(std::string label) {
    e.presence_label = std::move(label);
    return *this;
  }
  Ev& snooze(std::string key) {
    e.snoozed.insert(std::move(key));
    return *this;
  }
  Ev& dismiss(std::string label, std::chrono::milliseconds until) {
    // `until` counts from kStart like Step::at, so the two can be compared directly in a table.
    e.dismissed[std::move(label)] = kStart + until;
    return *this;
  }
  Ev& recording() {
    e.recording_active = true;
    return *this;
  }
  Ev& off() {
    // Detection is on unless this is called, as the many scenarios without it show.
    e.enabled = false;
    return *this;
  }
};

struct Step {
  // Offset from kStart; the steps of a scenario are listed in rising order.
  std::chrono::milliseconds at;
  Ev evidence;
  PollAction expected;
};

struct Scenario {
  const char* name;
  // Labels of the applications already running when the detector is created.
  std::set<std::string> baseline;
  std::vector<Step> steps;
};

const PollAction kNone{};
PollAction announce(std::string label) {
  return {Kind::announce, std::move(label)};
}
// The empty label matters, since the test compares labels as well as kinds.
const PollAction kClear{Kind::clear, {}};

// The shell is there as a process that must not be taken for a meeting application.
Ev teams() {
  return Ev().run(40, "teams").run(41, "bash");
}
// Two processes of one browser, with the window on 20. The microphone scenario gives 21, so
// holding it through either process has to count for the browser.
Ev chrome_meet() {
  return Ev().run(20, "chrome").run(21, "chrome").window(20, "Meet \u2013 abc-defg-hij");
}

// Builds the table anew on each call; the names serve as trace text when a step fails.
std::vector<Scenario> scenarios() {
  // The limits are tested on both sides. In the first scenario the hold starts at 3000 ms: at 5000
  // ms it has lasted exactly 2 s, which is not enough, and at 5001 ms it counts. In the second the
  // hold from 0 ms is lost at 1500 ms and starts again at 3000 ms, so 4500 ms is too early and
  // 6000 ms is enough. A dismissal for 600 s still holds at 599999 ms and is over at 600000 ms.
  return {
      {"with the scan, an application counts once it has held the microphone over 2 s",
       {},
       {{0ms, teams().mic({}), kNone},
        {3000ms, teams().mic({40}), kNone},
        {5000ms, teams().mic({40}), kNone},
        {5001ms, teams().mic({40}), announce("Microsoft Teams")},
        {8000ms, teams().mic({40}), kNone},
        {11000ms, teams().mic({}), kClear},
        {14000ms, teams().mic({}), kNone}}},
      {"an interruption of the microphone starts the hold again",
       {},
       {{0ms, teams().mic({40}), kNone},
        {1500ms, teams().mic({}), kNone},
        {3000ms, teams().mic({40}), kNone},
        {4500ms, teams().mic({40}), kNone},
        {6000ms, teams().mic({40}), announce("Microsoft Teams")}}},
      {"without the scan, Zoom running since the start counts only with its meeting window",
       {"Zoom"},
       {{0ms, Ev().run(10, "zoom").window(10, "Zoom Workplace"), kNone},
        {3000ms, Ev().run(10, "zoom").window(10, "Zoom Workplace"), kNone},
        {6000ms, Ev().run(10, "zoom").window(10, "Zoom Meeting"), announce("Zoom")},
        {9000ms, Ev().run(10, "zoom").window(10, "Zoom Workplace"), kClear}}},
      {"without the scan, an application started later needs a busy microphone it cannot see",
       {},
       {{0ms, Ev().run(10, "slack"), kNone}, {9000ms, Ev().run(10, "slack"), kNone}}},
      {"a browser on the microphone without a meeting title or presence file is no meeting",
       {},
       {{0ms, Ev().run(20, "chrome").window(20, "Inbox").mic({20}), kNone},
        {9000ms, Ev().run(20, "chrome").window(20, "Inbox").mic({20}), kNone}}},
      {"with the scan, a meeting title counts only while its browser holds the microphone",
       {},
       {{0ms, chrome_meet().mic({}), kNone},
        {3000ms, chrome_meet().mic({99}), kNone},
        {6000ms, chrome_meet().mic({21}), kNone},
        {9000ms, chrome_meet().mic({21}), announce("Google Meet")}}},
      {"without the scan, a fresh presence file makes every running browser a meeting",
       {},
       {{0ms, Ev().run(30, "firefox-esr"), kNone},
        {3000ms, Ev().run(30, "firefox-esr").presence("Zoom (Web)"), announce("Zoom (Web)")},
        {6000ms, Ev().run(30, "firefox-esr"), kClear}}},
      {"a title label wins over the presence file",
       {},
       {{0ms, chrome_meet().presence("Zoom (Web)"), announce("Google Meet")}}},
      {"a snoozed browser leaves a native Zoom meeting announced",
       {"Zoom"},
       {{0ms, chrome_meet().snooze("Chrome"), kNone},
        {3000ms, chrome_meet().snooze("Chrome").run(10, "zoom").window(10, "Zoom Meeting"),
         announce("Zoom")}}},
      {"a dismissed label is suppressed in every browser until its time runs out",
       {},
       {{0ms, chrome_meet().run(30, "firefox").dismiss("Google Meet", 600s), kNone},
        {300000ms, chrome_meet().run(30, "firefox").dismiss("Google Meet", 600s), kNone},
        {599999ms, chrome_meet().run(30, "firefox").dismiss("Google Meet", 600s), kNone},
        {600000ms, chrome_meet().run(30, "firefox").dismiss("Google Meet", 600s),
         announce("Google Meet")}}},
      {"a dismissal during an announced meeting keeps it announced without a new pop-up",
       {},
       {{0ms, chrome_meet(), announce("Google Meet")},
        {3000ms, chrome_meet().dismiss("Google Meet", 603s), kNone},
        {606000ms, chrome_meet(), kNone},
        {609000ms, Ev(), kClear}}},
      {"a recording keeps the meeting announced until it stops; a new label is still announced",
       {},
       {{0ms, chrome_meet(), announce("Google Meet")},
        {3000ms, Ev().recording(), kNone},
        {6000ms, Ev().run(30, "firefox").presence("Jitsi").recording(), announce("Jitsi")},
        {9000ms, Ev().recording(), kNone},
        {12000ms, Ev(), kClear}}},
      {"a change of label is announced at once as the new meeting",
       {},
       {{0ms, chrome_meet(), announce("Google Meet")},
        {3000ms, Ev().run(20, "chrome").window(20, "Zoom Meeting - Google Chrome"),
         announce("Zoom")}}},
      {"two qualifying applications give exactly one label",
       {},
       {{0ms, Ev().run(10, "zoom").run(40, "teams").mic({10, 40}), kNone},
        {3000ms, Ev().run(10, "zoom").run(40, "teams").mic({10, 40}), announce("Microsoft Teams")},
        {6000ms, Ev().run(10, "zoom").run(40, "teams").mic({10, 40}), kNone}}},
      {"detection switched off announces nothing and clears what was announced",
       {},
       {{0ms, chrome_meet().off(), kNone},
        {3000ms, chrome_meet(), announce("Google Meet")},
        {6000ms, chrome_meet().off(), kClear},
        {9000ms, chrome_meet().off(), kNone},
        {12000ms, chrome_meet(), announce("Google Meet")}}},
  };
}

TEST(MeetingDetector, DecidesEachPollAsTheRulesSay) {
  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    // One detector for the whole scenario, since it remembers the announced label and the start of
    // a microphone hold from poll to poll. A new one per scenario keeps that state from leaking
    // into the next.
    MeetingDetector detector(scenario.baseline);
    for (const auto& step : scenario.steps) {
      // Adds the step's time in milliseconds to a failure message, next to the scenario's name.
      SCOPED_TRACE(step.at.count());
      PollAction action = detector.poll(step.evidence.e, kStart + step.at);
      // EXPECT lets the later steps run on after a mismatch, so one wrong decision can show up
      // again in the steps that follow it.
      EXPECT_EQ(action.kind, step.expected.kind);
      EXPECT_EQ(action.label, step.expected.label);
    }
  }
}

}  // namespace
}  // namespace tolvanmere::meetings
