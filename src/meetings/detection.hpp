#pragma once
// Meeting detection: every 3 s the loop gathers what the desktop shows (running meeting
// applications and browsers, their windows' titles, who holds the microphone, the browser host's
// presence files) and the detector decides whether a meeting has started or ended. A start is
// announced with "meeting-state-changed" and the "meeting-popup" window; an end hides it again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "events/shell.hpp"
#include "meetings/meeting_rules.hpp"
#include "platform/system_info.hpp"
#include "settings/meeting_switches.hpp"
#include "util/hook_check.hpp"
#include "util/result.hpp"

namespace tolvanmere::meetings {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kPollPeriod{3};
// An application counts as using the microphone once it has held it for longer than this.
inline constexpr std::chrono::seconds kMicHoldMin{2};
// Without the per-process signal: the microphone counts as busy for long after this.
inline constexpr std::chrono::seconds kMicBusyMin{5};

// What one poll saw.
struct PollEvidence {
  std::vector<platform::RunningProcess> processes;
  std::vector<platform::TopLevelWindow> windows;
  // The capture-session scan's set, or none while that signal is absent.
  std::optional<std::set<std::uint32_t>> mic_pids;
  std::optional<std::string> presence_label;  // a fresh browser presence file's meeting
  std::set<std::string> snoozed;
  std::map<std::string, Clock::time_point> dismissed;  // label to the end of its dismissal
  bool enabled = true;
  bool recording_active = false;
};

// What the poll asks the shell to do.
struct PollAction {
  enum class Kind { none, announce, clear };
  Kind kind = Kind::none;
  std::string label;  // the announced meeting, for `announce`
  bool operator==(const PollAction&) const = default;
};

// The detector's memory between polls. `baseline` holds the meeting applications that already ran
// when detection started: without the microphone signal they count only once their window shows a
// meeting.
class MeetingDetector {
 public:
  explicit MeetingDetector(std::set<std::string> baseline);
  PollAction poll(const PollEvidence& evidence, Clock::time_point now);
  const std::optional<std::string>& current_label() const { return current_label_; }

 private:
  enum class Outcome { nothing, suppressed, chosen };
  struct Record {
    std::string key;    // what snoozing matches: the application or browser
    std::string label;  // what is announced and what dismissal matches
  };
  std::vector<Record> records(const PollEvidence& evidence, Clock::time_point now);
  void track_microphone(const std::set<std::string>& mic_apps, bool busy, Clock::time_point now);
  bool held(const std::string& label, Clock::time_point now) const;

  std::set<std::string> baseline_;
  std::optional<std::string> current_label_;
  std::map<std::string, Clock::time_point> mic_since_;
  std::optional<Clock::time_point> mic_busy_since_;
};

struct DetectionServices {
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<events::WindowService> windows;
  std::shared_ptr<settings::MeetingSwitches> switches;
  std::chrono::milliseconds period = kPollPeriod;

  Status validate() const {
    return util::hooks_status(
        "meeting detection services",
        util::unset_hooks(
            {{"events", bool(events)}, {"windows", bool(windows)}, {"switches", bool(switches)}}));
  }
};

// Gathers one poll's evidence from /proc, the X display, the capture-session scan, the presence
// files and the settings' switches.
PollEvidence gather_evidence(platform::DesktopWindows& desktop,
                             settings::MeetingSwitches& switches);

// Applies an action: the event first, then the pop-up; failures of either are ignored.
void apply_action(const PollAction& action, events::EventEmitter& events,
                  events::WindowService& windows);

// Polls for as long as the runtime runs it.
asio::awaitable<void> meeting_detection_loop(DetectionServices services);

// Starts the capture-session scan on the sound server and spawns the loop on the global runtime.
void start_meeting_detection(DetectionServices services);

}  // namespace tolvanmere::meetings
