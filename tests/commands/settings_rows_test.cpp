// The settings commands as the interface reaches them: by name, through the table, with the
// payload shapes the interface sends and a real settings file underneath.
#include <gtest/gtest.h>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "settings/meeting_switches.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::read_file;
using tolvanmere::testing::TempDir;
using RecordingShell = tolvanmere::testing::FakeShell;

// Gives each test a fresh app handle with the states the settings commands look up, a recording
// shell in place of real windows, and a temporary directory for the settings file.
class SettingsRowsTest : public ::testing::Test {
 protected:
  // `switches_` has a default member initializer, so it already exists when this body runs and can
  // be registered below.
  SettingsRowsTest() : runtime_(2, 2), app_(std::make_shared<AppHandle>()) {
    shell_ = std::make_shared<RecordingShell>();
    shell_->windows = {"main", "meeting-popup"};
    app_->states().manage(
        std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path()));
    // One shell object is registered under two interface types, because a command asks for its
    // state by type. Emitted events and window calls therefore land in a single list, which lets a
    // test check their order across both.
    app_->states().manage<tolvanmere::events::EventEmitter>(shell_);
    app_->states().manage<tolvanmere::events::WindowService>(shell_);
    app_->states().manage(switches_);
  }

  // Runs a command by name and blocks until its reply is there, so a test can look at the file and
  // the shell calls straight afterwards.
  Result<Json> invoke(const std::string& name, Json payload = Json::object()) {
    return invoke_blocking(command_table(), runtime_, app_, name, std::move(payload));
  }

  // Declared first so that it is destroyed last: members go in reverse order, and the directory
  // outlives the runtime and the app state that use it.
  TempDir dir_;
  util::Runtime runtime_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<RecordingShell> shell_;
  std::shared_ptr<settings::MeetingSwitches> switches_ =
      std::make_shared<settings::MeetingSwitches>();
};

// Each setter is checked twice: through its getter, and in the text of `settings.json`. A value
// held only in memory would pass the first check and fail the second.
TEST_F(SettingsRowsTest, SettersPersistAndGettersReadBack) {
  struct Case {
    const char* setter;
    Json request;
    const char* getter;
    Json expected;
    // Searched for as raw text, so the space after the colon counts. The snoozed app is looked up
    // by its quoted name alone, which leaves the layout of the array open.
    const char* file_text;
  } cases[] = {
      {"set_auto_update_enabled",
       {{"enabled", true}},
       "get_auto_update_enabled",
       true,
       "\"auto_update_enabled\": true"},
      {"set_meeting_recording_full_hd",
       {{"enabled", true}},
       "get_meeting_recording_full_hd",
       true,
       "\"meeting_recording_full_hd\": true"},
      {"set_meeting_snoozed_app",
       {{"label", "Zoom"}, {"snoozed", true}},
       "get_meeting_snoozed_apps",
       Json::array({"Zoom"}),
       "\"Zoom\""},
  };
  for (const auto& c : cases) {
    auto set = invoke(c.setter, {{"request", c.request}});
    ASSERT_TRUE(set) << c.setter << ": " << set.error();
    auto got = invoke(c.getter);
    ASSERT_TRUE(got) << c.getter << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.getter;
    EXPECT_NE(read_file(dir_ / "settings.json").find(c.file_text), std::string::npos) << c.setter;
  }
}

// Detection is switched on, off, and off again. The whole call list is compared, so the three
// requests together may cause just one event and one hide, in that order; repeating a value
// already set must not notify the windows again.
TEST_F(SettingsRowsTest, TurningDetectionOffTellsTheWindowsAndHidesThePopup) {
  ASSERT_TRUE(invoke("set_meeting_detection", {{"request", {{"enabled", true}}}}));
  ASSERT_TRUE(invoke("set_meeting_detection", {{"request", {{"enabled", false}}}}));
  ASSERT_TRUE(invoke("set_meeting_detection", {{"request", {{"enabled", false}}}}));
  EXPECT_EQ(invoke("get_meeting_detection").value(), false);
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{R"(emit meeting-state-changed {"detected":false,"apps":[]})",
                                      "hide meeting-popup"}));
}

// The rows fail at different depths: a missing top-level key, a missing field inside `request`, a
// value of the wrong type, and a `kind` that is not accepted. The last two expectations end at the
// colon, leaving the rest of the wording free.
TEST_F(SettingsRowsTest, ArgumentErrorsNameTheKeyAndTheCommandAndChangeNothing) {
  struct Case {
    const char* command;
    Json payload;
    const char* error_start;
  } cases[] = {
      {"check_automation_permission", Json::object(),
       "invalid args `bundleId` for command `check_automation_permission`: command "
       "check_automation_permission missing required key bundleId"},
      {"set_meeting_detection",
       {{"request", Json::object()}},
       "invalid args `request` for command `set_meeting_detection`: missing field `enabled`"},
      {"set_auto_update_enabled",
       {{"request", {{"enabled", "yes"}}}},
       "invalid args `request` for command `set_auto_update_enabled`: "},
      {"settings_deeplink_for",
       {{"kind", "camera"}},
       "invalid args `kind` for command `settings_deeplink_for`: "},
  };
  for (const auto& c : cases) {
    auto reply = invoke(c.command, c.payload);
    ASSERT_FALSE(reply) << c.command;
    // `rfind` with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(reply.error().text().rfind(c.error_start, 0), 0u) << reply.error();
  }
  // The file appears once a setter has stored something, so its absence shows that none of the
  // refused setters wrote.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

// The extra key `ignored` must not cause an error: these commands answer the same whatever is
// sent.
TEST_F(SettingsRowsTest, PermissionQuestionsNeedNoAskingHere) {
  for (const char* command :
       {"check_microphone_permission", "request_microphone_permission",
        "check_screen_recording_permission", "request_screen_recording_permission"}) {
    EXPECT_EQ(invoke(command, {{"ignored", 1}}).value(), "not_applicable") << command;
  }
  // `microphone` is a known kind with no link to offer, so the reply is a successful null, unlike
  // `camera`, which the argument test expects to be refused.
  EXPECT_EQ(invoke("settings_deeplink_for", {{"kind", "microphone"}}).value(), nullptr);
}

// Settings keeps every after-meeting command that can run safely: none at all, a line the run
// cannot split (it never starts), shells and interpreters without placeholders, placeholders as
// plain arguments or in a shell's own text. Only a placeholder a shell could read as code is
// refused, with the stored command left as it was.
TEST_F(SettingsRowsTest, TheAfterMeetingCommandIsRefusedOnlyWhereATitleCouldRun) {
  struct Case {
    std::string command;
    // A kept command must come back exactly as sent, outer blanks included. The refused rows put
    // the title where it would be run: read again by `eval`, used as the program name, or placed
    // inside Python source.
    bool kept;
  } cases[] = {
      {"", true},
      {"   \t ", true},
      {"notify-send 'Meeting ready", true},
      {"notify-send Done", true},
      {"  notify-send {title} --id={meeting}  ", true},
      {"sh -c 'notify-send \"$VORNIK_MEETING_TITLE\"'", true},
      {"python3 /opt/follow_up.py --meeting \"$VORNIK_MEETING_ID\"", true},
      {"bash -c 'echo {title} >> ~/meetings.txt'", true},
      {"bash -c 'eval echo {title}'", false},
      {"  {title} --help", false},
      {"python3 -c 'print(\"{title}\")'", false},
  };
  const std::string before = "notify-send before";
  for (const Case& c : cases) {
    // Stored again before each row, so a refusal has a known value to leave behind rather than
    // whatever the previous row saved.
    ASSERT_TRUE(invoke("set_assistant_access", {{"access", {{"follow_up_command", before}}}}));
    auto set = invoke("set_assistant_access", {{"access", {{"follow_up_command", c.command}}}});
    EXPECT_EQ(bool(set), c.kept) << c.command << ": "
                                 << (set ? std::string() : std::string(set.error().text()));
    auto got = invoke("get_assistant_access");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["follow_up_command"], c.kept ? c.command : before) << c.command;
    if (!set) {
      EXPECT_EQ(set.error().code, ErrorCode::invalid_args) << c.command;
      // The refusal has to mention the environment variable that carries the title, the form the
      // accepted `sh -c` row uses.
      EXPECT_NE(set.error().text().find("$VORNIK_MEETING_TITLE"), std::string::npos) << set.error();
    }
  }
}

// An app handle with no registered states must give an ordinary error that names the missing
// field, not a crash.
TEST(SettingsRowsWithoutState, ReportTheMissingState) {
  util::Runtime runtime(1, 1);
  auto reply = invoke_blocking(command_table(), runtime, std::make_shared<AppHandle>(),
                               "get_analyze_settings", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text().rfind("state not managed for field `settings`", 0), 0u)
      << reply.error();
}

}  // namespace
}  // namespace tolvanmere::commands
