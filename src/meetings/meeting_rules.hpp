#pragma once
// The recognition rules of meeting detection: which running programs are meeting applications or
// browsers, which window titles show a meeting, and which applications hold the microphone. None
// of them keeps state between polls.
//
// Programs are recognised by their whole executable name, never by a part of it: "arc" must not
// make every process whose name contains those letters (searchd, parcellite, xarchiver) a browser.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.hpp"

namespace tolvanmere::meetings {

struct MeetingApp {
  std::string_view label;  // shown to the user; also the key that snoozing matches
  bool browser = false;
  std::span<const std::string_view> executables;  // lower-case executable names on Linux
};

// The application table in its fixed order: Zoom, Microsoft Teams, Webex, Slack, Discord,
// FaceTime, Skype, then the browsers Chrome, Brave, Edge, Arc, Safari, Firefox.
std::span<const MeetingApp> meeting_apps();

struct ProcessKind {
  bool native = false;
  std::string label;
};
using ProcessKinds = std::map<std::uint32_t, ProcessKind>;

// The kind of a process by its lower-case executable name: the browsers Chrome, Edge, Brave,
// Firefox and Arc first, then the meeting applications in table order.
std::optional<ProcessKind> classify_process(std::string_view name);
ProcessKinds classify_processes(const std::vector<platform::RunningProcess>& processes);

// Labels of the meeting applications (not browsers) of which some process runs.
std::set<std::string> running_meeting_apps(const std::vector<platform::RunningProcess>& processes);

// Labels of every application or browser of the table that owns one of `pids`.
std::set<std::string> microphone_app_labels(const std::vector<platform::RunningProcess>& processes,
                                            const std::set<std::uint32_t>& pids);

// The meeting a browser window's lower-cased title shows: "Google Meet", "Zoom",
// "Microsoft Teams", "Webex", "Whereby" or "Jitsi".
std::optional<std::string> browser_window_meeting(std::string_view title);
// Whether a Zoom window's lower-cased title shows a meeting or webinar.
bool zoom_meeting_window(std::string_view title);

struct MeetingWindows {
  std::set<std::string> browser;  // meeting labels seen in browser windows
  std::set<std::string> native;   // applications whose own window shows a meeting
};
MeetingWindows scan_meeting_windows(const ProcessKinds& kinds,
                                    const std::vector<platform::TopLevelWindow>& windows);

// The browser windows' label: the first in byte order ("Google Meet" before "Jitsi", ...).
std::optional<std::string> browser_title_label(const std::set<std::string>& labels);

}  // namespace tolvanmere::meetings
