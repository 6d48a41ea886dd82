// The recognition rules of meeting detection, case by case: process classification by whole
// executable names, the window-title rules, microphone users and the browser title choice.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "meetings/meeting_rules.hpp"

namespace tolvanmere::meetings {
namespace {

// One row pairs a process name with the expected result. In ProcessKind the first member is the
// native flag and the second the label; nullopt means the name gets no classification.
struct ClassifyCase {
  const char* name;
  std::optional<ProcessKind> kind;
};

TEST(MeetingRules, ClassifiesProcessesByWholeExecutableNames) {
  const ClassifyCase cases[] = {
      {"zoom", ProcessKind{true, "Zoom"}},
      {"teams-for-linux", ProcessKind{true, "Microsoft Teams"}},
      {"ciscocollabhost", ProcessKind{true, "Webex"}},
      {"slack", ProcessKind{true, "Slack"}},
      {"discord", ProcessKind{true, "Discord"}},
      {"skypeforlinux", ProcessKind{true, "Skype"}},
      {"chrome", ProcessKind{false, "Chrome"}},
      {"msedge", ProcessKind{false, "Edge"}},
      {"brave-browser", ProcessKind{false, "Brave"}},
      {"firefox-esr", ProcessKind{false, "Firefox"}},
      {"arc", ProcessKind{false, "Arc"}},
      // Names that merely contain a meeting program's letters are ordinary programs.
      {"searchd", std::nullopt},
      {"parcellite", std::nullopt},
      {"xarchiver", std::nullopt},
      {"zoomer", std::nullopt},
      {"slackware-update", std::nullopt},
      {"msedgewebview2", std::nullopt},
      {"chrome_crashpad_handler", std::nullopt},
      // No classification for these two browsers, as for any unknown program.
      {"chromium", std::nullopt},
      {"safari", std::nullopt},
      {"", std::nullopt},
  };
  // The names go in without a path, in lower case. Whole-name matching shows in pairs such as
  // "zoom", which gives Zoom, and "zoomer", which gives nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kind = classify_process(c.name);
    // This has to be an ASSERT: once it has passed, a set kind means c.kind is set too, so the
    // dereferences below are valid. A mismatch ends the whole test, leaving the later names
    // unchecked.
    ASSERT_EQ(kind.has_value(), c.kind.has_value());
    if (kind) {
      EXPECT_EQ(kind->native, c.kind->native);
      EXPECT_EQ(kind->label, c.kind->label);
    }
  }
}

struct TitleCase {
  const char* title;  // lower-cased, as the scan hands it over
  std::optional<std::string> meeting;
};

TEST(MeetingRules, BrowserTitlesGiveTheirMeeting) {
  // A bare "meet" must stand alone or be followed by a separator, so "meeting notes" gives
  // nothing. The promotional Google Meet titles are ruled out for that service alone: "google meet
  // premium video - zoom meeting" still yields Zoom. The plain names "microsoft teams" and "webex"
  // are not enough without more of a title around them.
  const TitleCase cases[] = {
      {"meet \u2013 abc-defg-hij", "Google Meet"},
      {"meet - abc-defg-hij", "Google Meet"},
      {"meet\u00a0\u2014 abc", "Google Meet"},
      {"meet: weekly", "Google Meet"},
      {"meet | team", "Google Meet"},
      {"meet", "Google Meet"},
      {"meeting notes", std::nullopt},
      {"weekly sync - google meet - chromium", "Google Meet"},
      {"google meet - premium video meetings", std::nullopt},
      {"google meet: video calling for everyone", std::nullopt},
      {"google meet premium video - zoom meeting", "Zoom"},
      {"zoom meeting - google chrome", "Zoom"},
      {"microsoft teams", std::nullopt},
      {"meeting | microsoft teams", "Microsoft Teams"},
      {"call with ann | microsoft teams", "Microsoft Teams"},
      {"webex", std::nullopt},
      {"webex meeting - firefox", "Webex"},
      {"whereby - room", "Whereby"},
      {"jitsi meet", "Jitsi"},
      {"inbox - mail", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(browser_window_meeting(c.title), c.meeting);
  }
}

TEST(MeetingRules, OnlyZoomMeetingAndWebinarWindowsMarkZoom) {
  // The phrase has to open the title: "zoom meeting 40-minutes" counts, while "my zoom meeting"
  // does not.
  const std::pair<const char*, bool> cases[] = {
      {"zoom meeting", true},    {"zoom webinar", true},     {"zoom meeting 40-minutes", true},
      {"zoom workplace", false}, {"my zoom meeting", false}, {"", false},
  };
  for (const auto& [title, marks] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(zoom_meeting_window(title), marks);
  }
}

TEST(MeetingRules, WindowScanLooksAtEachWindowByItsOwnersKind) {
  // The keys are process ids, and each window below starts with the id of its owner. Process 99
  // has no entry here, so its title is ignored although it reads like a Zoom meeting.
  ProcessKinds kinds{{10, {true, "Zoom"}},
                     {11, {true, "Slack"}},
                     {20, {false, "Chrome"}},
                     {21, {false, "Firefox"}}};
  std::vector<platform::TopLevelWindow> windows{
      {10, "Zoom Meeting"},              // native Zoom window: marks Zoom
      {11, "Zoom Meeting huddle"},       // another native application's title never counts
      {20, "Meet \u2013 abc-defg-hij"},  // browser window: Google Meet
      {21, "Webex Meeting \u2014 Mozilla Firefox"},
      {99, "Zoom Meeting"},  // a process that is nothing of ours
  };
  // These titles are in mixed case while the title rules take lower-case text, so the scan itself
  // has to lower them before matching.
  MeetingWindows found = scan_meeting_windows(kinds, windows);
  EXPECT_EQ(found.native, (std::set<std::string>{"Zoom"}));
  EXPECT_EQ(found.browser, (std::set<std::string>{"Google Meet", "Webex"}));
  // A single label is chosen from the set, and an empty set gives nullopt. In both filled sets the
  // expected label is also the first in alphabetical order.
  EXPECT_EQ(browser_title_label(found.browser), "Google Meet");
  EXPECT_EQ(browser_title_label({"Zoom", "Jitsi", "Whereby"}), "Jitsi");
  EXPECT_EQ(browser_title_label({}), std::nullopt);
  // Without known processes no window has an owner to judge it by, so even the Meet title yields
  // nothing.
  EXPECT_TRUE(scan_meeting_windows({}, windows).browser.empty());
}

TEST(MeetingRules, RunningAppsAndMicrophoneUsersComeFromTheProcessList) {
  std::vector<platform::RunningProcess> processes{
      {1, "zoom"},  {2, "chrome"}, {3, "chrome"}, {4, "searchd"},
      {5, "slack"}, {6, "msedge"}, {7, "bash"},
  };
  // Native programs alone count as running meeting apps; the two chrome processes and msedge are
  // left out although they are classified.
  EXPECT_EQ(running_meeting_apps(processes), (std::set<std::string>{"Zoom", "Slack"}));
  struct Case {
    std::set<std::uint32_t> pids;
    std::set<std::string> labels;
  };
  // Labels come from the ids that match a listed process, browsers included. With {4, 7, 404} the
  // result is empty: searchd and bash have no classification, and 404 is not in the list.
  const Case cases[] = {
      {{}, {}},
      {{3}, {"Chrome"}},
      {{1, 3, 6}, {"Zoom", "Chrome", "Edge"}},
      {{4, 7, 404}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(microphone_app_labels(processes, c.pids), c.labels);
  }
}

}  // namespace
}  // namespace tolvanmere::meetings
