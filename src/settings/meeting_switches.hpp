#pragma once
// The meeting detector's switches, which the settings commands and start-up write and the
// detection loop reads on every pass. The setup step creates the one instance and hands it to
// both. Each mutex is held only to replace, insert into or copy its collection, never across
// I/O, events or the settings lock.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tolvanmere::settings {

// Labels of the applications for which the loop raises no pop-up.
struct SnoozedMeetingApps {
  std::mutex mutex;
  std::set<std::string> labels;
};

// Until when each application's pop-up stays dismissed; the loop drops entries that have passed.
struct DismissedMeetingPopups {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> until;
};

struct MeetingSwitches {
  // While off the detection loop reports no meeting and shows no pop-up. On when the process
  // starts; start-up sets it from the settings, so a saved "off" is announced to the windows once.
  std::atomic<bool> detection{true};
  SnoozedMeetingApps snoozed;
  DismissedMeetingPopups dismissed;
};

}  // namespace tolvanmere::settings
