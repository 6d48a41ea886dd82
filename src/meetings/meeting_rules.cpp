#include "meetings/meeting_rules.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace tolvanmere::meetings {
namespace {

using namespace std::string_view_literals;

// The Linux programs behind each row. Programs with no Linux build keep their own name.
constexpr std::array kZoom{"zoom"sv, "zoom.real"sv};
constexpr std::array kTeams{"teams"sv, "teams-for-linux"sv, "teams-insiders"sv};
constexpr std::array kWebex{"webex"sv, "ciscocollabhost"sv};
constexpr std::array kSlack{"slack"sv};
constexpr std::array kDiscord{"discord"sv, "discordptb"sv, "discordcanary"sv};
constexpr std::array kFaceTime{"facetime"sv};
constexpr std::array kSkype{"skype"sv, "skypeforlinux"sv};
constexpr std::array kChrome{"chrome"sv, "google-chrome"sv};
constexpr std::array kBrave{"brave"sv, "brave-browser"sv};
constexpr std::array kEdge{"msedge"sv, "microsoft-edge"sv};
constexpr std::array kArc{"arc"sv};
constexpr std::array kSafari{"safari"sv};
constexpr std::array kFirefox{"firefox"sv, "firefox-esr"sv, "firefox-bin"sv};

const std::array<MeetingApp, 13> kApps{{
    {"Zoom", false, kZoom},
    {"Microsoft Teams", false, kTeams},
    {"Webex", false, kWebex},
    {"Slack", false, kSlack},
    {"Discord", false, kDiscord},
    {"FaceTime", false, kFaceTime},
    {"Skype", false, kSkype},
    {"Chrome", true, kChrome},
    {"Brave", true, kBrave},
    {"Edge", true, kEdge},
    {"Arc", true, kArc},
    {"Safari", true, kSafari},
    {"Firefox", true, kFirefox},
}};

// The browsers a process can be classified as, in the order they are tried.
constexpr std::array kClassifiedBrowsers{"Chrome"sv, "Edge"sv, "Brave"sv, "Firefox"sv, "Arc"sv};

bool runs(const MeetingApp& app, std::string_view name) {
  return std::ranges::find(app.executables, name) != app.executables.end();
}

const MeetingApp& app_named(std::string_view label) {
  return *std::ranges::find(kApps, label, &MeetingApp::label);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The length of the Unicode white-space character that starts `text`, 0 for none.
std::size_t leading_space(std::string_view text) {
  static constexpr std::array kWide{"\u00a0"sv, "\u1680"sv, "\u2000"sv, "\u2001"sv, "\u2002"sv,
                                    "\u2003"sv, "\u2004"sv, "\u2005"sv, "\u2006"sv, "\u2007"sv,
                                    "\u2008"sv, "\u2009"sv, "\u200a"sv, "\u2028"sv, "\u2029"sv,
                                    "\u202f"sv, "\u205f"sv, "\u3000"sv, "\u0085"sv};
  if (text.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) return 1;
  for (auto space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// "Meet - abc-defg-hij", "Meet: ...", or any title that names Google Meet.
bool google_meet_marker(std::string_view title) {
  if (title.starts_with("meet")) {
    std::string_view rest = title.substr(4);
    while (std::size_t n = leading_space(rest)) rest.remove_prefix(n);
    if (rest.empty()) return true;
    for (auto mark : {"-"sv, "\u2014"sv, "\u2013"sv, ":"sv, "|"sv}) {
      if (rest.starts_with(mark)) return true;
    }
  }
  return contains(title, "google meet");
}

}  // namespace

std::span<const MeetingApp> meeting_apps() {
  return kApps;
}

std::optional<ProcessKind> classify_process(std::string_view name) {
  for (auto label : kClassifiedBrowsers) {
    if (runs(app_named(label), name)) return ProcessKind{false, std::string(label)};
  }
  for (const auto& app : kApps) {
    if (!app.browser && runs(app, name)) return ProcessKind{true, std::string(app.label)};
  }
  return std::nullopt;
}

ProcessKinds classify_processes(const std::vector<platform::RunningProcess>& processes) {
  ProcessKinds kinds;
  for (const auto& process : processes) {
    if (auto kind = classify_process(process.name)) kinds.emplace(process.pid, std::move(*kind));
  }
  return kinds;
}

std::set<std::string> running_meeting_apps(const std::vector<platform::RunningProcess>& processes) {
  std::set<std::string> labels;
  for (const auto& app : kApps) {
    if (app.browser) continue;
    if (std::ranges::any_of(processes, [&](const auto& p) { return runs(app, p.name); })) {
      labels.emplace(app.label);
    }
  }
  return labels;
}

std::set<std::string> microphone_app_labels(const std::vector<platform::RunningProcess>& processes,
                                            const std::set<std::uint32_t>& pids) {
  std::set<std::string> labels;
  if (pids.empty()) return labels;
  for (const auto& process : processes) {
    if (!pids.contains(process.pid)) continue;
    for (const auto& app : kApps) {
      if (runs(app, process.name)) labels.emplace(app.label);
    }
  }
  return labels;
}

std::optional<std::string> browser_window_meeting(std::string_view title) {
  if (google_meet_marker(title) && !contains(title, "premium video") &&
      !contains(title, "video calling")) {
    return "Google Meet";
  }
  if (contains(title, "zoom meeting")) return "Zoom";
  if (contains(title, "microsoft teams") &&
      (contains(title, "meeting") || contains(title, "call"))) {
    return "Microsoft Teams";
  }
  if (contains(title, "webex") && contains(title, "meeting")) return "Webex";
  if (contains(title, "whereby")) return "Whereby";
  if (contains(title, "jitsi")) return "Jitsi";
  return std::nullopt;
}

bool zoom_meeting_window(std::string_view title) {
  return title.starts_with("zoom meeting") || title.starts_with("zoom webinar");
}

MeetingWindows scan_meeting_windows(const ProcessKinds& kinds,
                                    const std::vector<platform::TopLevelWindow>& windows) {
  MeetingWindows found;
  if (kinds.empty()) return found;
  for (const auto& window : windows) {
    auto kind = kinds.find(window.pid);
    if (kind == kinds.end() || window.title.empty()) continue;
    std::string title = util::unicode_lower(window.title);
    if (kind->second.native) {
      if (kind->second.label == "Zoom" && zoom_meeting_window(title)) found.native.insert("Zoom");
    } else if (auto label = browser_window_meeting(title)) {
      found.browser.insert(std::move(*label));
    }
  }
  return found;
}

std::optional<std::string> browser_title_label(const std::set<std::string>& labels) {
  if (labels.empty()) return std::nullopt;
  return *labels.begin();
}

}  // namespace tolvanmere::meetings
