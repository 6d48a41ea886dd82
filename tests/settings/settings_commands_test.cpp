// The settings commands with a fake shell: what they reply, store, emit and do to windows.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "settings/commands.hpp"
#include "settings/meeting_switches.hpp"
#include "settings/settings_file.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::settings {
namespace {

namespace fs = std::filesystem;
namespace js = util::json_strict;

// Drives one command to its end on the calling thread. A new io_context serves each call, and
// run() returns once the coroutine has finished, so get() does not wait; an exception thrown in
// the coroutine comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context ctx;
  auto result = asio::co_spawn(ctx, std::move(task), asio::use_future);
  ctx.run();
  return result.get();
}

// Turns a reply or an error into one string, so that a single comparison covers both and a
// mismatch shows the error text.
std::string reply_text(const Result<CommandReply>& reply) {
  return reply ? reply->dump() : "error: " + reply.error().text();
}

// Stands in for both the event emitter and the window service. Both write to the one list of
// calls, so a test can check the order between an event and a window action, not only that each
// happened.
struct FakeShell : events::EventEmitter, events::WindowService {
  std::vector<std::string> calls;  // "emit <event> <payload>" and "hide <label>"
  bool popup_exists = true;

  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    calls.push_back("emit " + std::string(event) + " " + payload.dump());
    return {};
  }
  bool exists(std::string_view label) override {
    // Only the meeting popup can exist here, and a test can take it away with popup_exists.
    return label == kMeetingPopupLabel && popup_exists;
  }
  Status show(std::string_view label) override { return record("show", label); }
  Status hide(std::string_view label) override { return record("hide", label); }
  Status unminimize(std::string_view label) override { return record("unminimize", label); }
  Status focus(std::string_view label) override { return record("focus", label); }

  Status record(std::string_view what, std::string_view label) {
    calls.push_back(std::string(what) + " " + std::string(label));
    return {};
  }
};

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Sets the live switch to off whatever its own default is, so that the first switching on in a
  // test is a real change.
  void SetUp() override { switches_.detection.store(false); }

  fs::path dir() const { return temp_.path() / "app"; }
  // Reads the file afresh on each call, so it shows what a save wrote and not what the state holds
  // in memory.
  AppSettings on_disk() const { return load_boot_settings(dir()); }
  AppSettings memory() { return run(settings_snapshot(settings_)); }
  // Makes every later save fail at its write step.
  void break_saves() { fs::create_directories(dir() / "settings.json.tmp"); }

  testing::TempDir temp_;
  // The initializer calls dir(), which reads temp_; members are built in the order of declaration,
  // so temp_ has to stay above this one.
  SettingsState settings_{default_app_settings(), dir()};
  FakeShell shell_;
  MeetingSwitches switches_;
};

// ---- Analysis, consent and provider id ----

TEST_F(SettingsCommandsTest, ConsentKeepsOneEntryPerProviderWithTheLastAnswer) {
  EXPECT_EQ(reply_text(run(set_remote_consent(settings_, {"anthropic", true}))), "null");
  // The second answer for the same provider replaces the first: three calls leave two entries,
  // with anthropic at false.
  EXPECT_EQ(reply_text(run(set_remote_consent(settings_, {"anthropic", false}))), "null");
  EXPECT_EQ(reply_text(run(set_remote_consent(settings_, {"", true}))), "null");
  std::map<std::string, bool> expected = {{"anthropic", false}, {"", true}};
  // Memory and file are compared separately, because a command could update one and miss the
  // other.
  EXPECT_EQ(memory().analyze.remote_consent, expected);
  EXPECT_EQ(on_disk().analyze.remote_consent, expected);
}

TEST_F(SettingsCommandsTest, AnalyzeSettingsReplyKeepsConsentAndThresholds) {
  ASSERT_TRUE(run(set_remote_consent(settings_, {"gemini", true})));
  // Stores true for the fifth flag, so that the next call has something to overwrite.
  ASSERT_TRUE(run(set_analyze_settings(settings_, {false, false, true, true, true})));
  // Only four flags are given, so the fifth takes its default of false and replaces the stored
  // true. The consent given before is not part of this request and has to survive it.
  auto reply = run(set_analyze_settings(settings_, {true, false, false, true}));
  // Compared as text, so the order of the keys and the form of the numbers count as well as the
  // values.
  const std::string expected =
      R"({"auto_short_jobs":true,"auto_long_jobs":false,"vocab_extraction":false,)"
      R"("speaker_auto_labeling":true,"remote_consent":{"gemini":true},)"
      R"("min_vocab_confidence":0.5,"min_speaker_confidence":0.6,)"
      R"("auto_add_corrections_to_vocab":false})";
  EXPECT_EQ(reply_text(reply), expected);
  EXPECT_EQ(reply_text(run(get_analyze_settings(settings_))), expected);
  EXPECT_FALSE(on_disk().analyze.auto_add_corrections_to_vocab);
}

TEST_F(SettingsCommandsTest, FailedSaveRepliesTheErrorAndKeepsTheOldValues) {
  break_saves();
  auto reply = run(set_analyze_settings(settings_, {true, true, false, false, true}));
  // The save opens its temporary file first; a directory stands at that path, so the system's own
  // message for it ends the error.
  EXPECT_EQ(reply_text(reply),
            "error: write " + (dir() / "settings.json.tmp").string() + ": Is a directory");
  // The new values must not stay in memory when they did not reach the file, or the running
  // program and the next start would disagree.
  EXPECT_EQ(memory().analyze, AnalyzeSettings{});
  EXPECT_FALSE(run(set_remote_consent(settings_, {"anthropic", true})));
  EXPECT_TRUE(memory().analyze.remote_consent.empty());
}

struct FakeDispatch : ActiveProviderSource {
  std::string id;
  asio::awaitable<std::string> active_provider_id() override { co_return id; }
};

TEST_F(SettingsCommandsTest, ActiveProviderIdIsTheProvidersOwn) {
  for (std::string id : {"disabled", "local_llama", "gemini"}) {
    FakeDispatch dispatch;
    dispatch.id = id;
    // The reply is a JSON string, hence the quotes around the id.
    EXPECT_EQ(reply_text(run(get_active_llm_provider_id(dispatch))), "\"" + id + "\"");
  }
}

struct RequestCase {
  std::string name;
  std::string text;
  std::string error;  // empty: decodes
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class AnalyzeRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AnalyzeRequestTest, DecodesOrNamesTheFault) {
  const RequestCase& c = GetParam();
  auto request = js::decode_text(c.text, read_set_analyze_settings_request);
  if (c.error.empty()) {
    ASSERT_TRUE(request) << request.error();
  } else {
    ASSERT_FALSE(request);
    // Looks for a part of the message only, so the cases need not repeat the position or path that
    // the decoder puts around it.
    EXPECT_NE(request.error().text().find(c.error), std::string::npos) << request.error();
  }
}

// An array is read by position and its fifth flag may be left out: four or five entries decode,
// three or six name their length. An object is read by name, and an unknown field such as "extra"
// is passed over.
INSTANTIATE_TEST_SUITE_P(
    Requests, AnalyzeRequestTest,
    ::testing::Values(
        RequestCase{"four_fields", R"({"auto_short_jobs":true,"auto_long_jobs":false,
                    "vocab_extraction":true,"speaker_auto_labeling":false,"extra":1})",
                    ""},
        RequestCase{"array_of_four", "[true, false, true, false]", ""},
        RequestCase{"array_of_five", "[true, false, true, false, true]", ""},
        RequestCase{"array_of_three", "[true, false, true]", "invalid length 3"},
        RequestCase{"array_of_six", "[true, false, true, false, true, true]", "invalid length 6"},
        RequestCase{"missing_vocab_extraction", R"({"auto_short_jobs":true,"auto_long_jobs":false,
                    "speaker_auto_labeling":false})",
                    "missing field `vocab_extraction`"},
        RequestCase{"text_for_flag", R"({"auto_short_jobs":"yes","auto_long_jobs":false,
                    "vocab_extraction":true,"speaker_auto_labeling":false})",
                    "auto_short_jobs: invalid type: string \"yes\", expected a boolean"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsRequests, FifthAnalyzeFlagDefaultsToFalse) {
  auto request = js::decode_text("[true, true, true, true]", read_set_analyze_settings_request);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->auto_add_corrections_to_vocab);
  auto consent = js::decode_text(R"({"granted": true})", read_set_remote_consent_request);
  ASSERT_FALSE(consent);
  EXPECT_NE(consent.error().text().find("missing field `provider_id`"), std::string::npos);
  // The same reader is also given an already parsed JSON value instead of text, and the error
  // still starts with the field's name.
  auto from_args =
      read_set_remote_consent_request(js::Value::from_json(nlohmann::json{{"provider_id", true}}));
  ASSERT_FALSE(from_args);
  EXPECT_EQ(from_args.error().to_error().text(),
            "provider_id: invalid type: boolean `true`, expected a string");
}

// ---- Permissions ----

TEST(PermissionCommands, AnswerNotApplicableAndOpenNothing) {
  util::Runtime runtime(1, 1);
  EXPECT_EQ(
      reply_text(util::block_on(runtime, settings_deeplink_for(PermissionKind::accessibility))),
      "null");
  EXPECT_EQ(reply_text(util::block_on(runtime, check_automation_permission(""))),
            "\"not_applicable\"");
  EXPECT_EQ(reply_text(util::block_on(runtime, check_microphone_permission())),
            "\"not_applicable\"");
  EXPECT_EQ(reply_text(util::block_on(runtime, check_screen_recording_permission())),
            "\"not_applicable\"");
  // Asked three times over, since an earlier request must not change the later answers.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reply_text(util::block_on(runtime, request_microphone_permission(runtime))),
              "\"not_applicable\"");
    EXPECT_EQ(reply_text(util::block_on(runtime, request_screen_recording_permission(runtime))),
              "\"not_applicable\"");
  }
}

TEST(PermissionCommands, KindMustBeOneOfFour) {
  EXPECT_EQ(*js::decode_text(R"("screen_recording")", read_permission_kind),
            PermissionKind::screen_recording);
  // The message lists the accepted names, so adding or renaming a kind changes this text too.
  auto camera = js::decode_text(R"("camera")", read_permission_kind);
  ASSERT_FALSE(camera);
  EXPECT_NE(camera.error().text().find("unknown variant `camera`, expected one of `microphone`, "
                                       "`screen_recording`, `automation`, `accessibility`"),
            std::string::npos);
}

// ---- Meeting, recording and update settings ----

struct SnoozeCase {
  std::string name;
  std::vector<std::string> saved;
  SetMeetingSnoozeRequest request;
  // Also the list expected in the file; order and repeated labels count.
  std::vector<std::string> reply;
  // A set, so repeated labels fall together: a reply of Slack, Slack, Teams, Zoom gives the
  // detector three labels.
  std::set<std::string> detector;
};

void PrintTo(const SnoozeCase& c, std::ostream* os) {
  *os << c.name;
}

// The base fixture is already a GoogleTest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SnoozeTest : public SettingsCommandsTest, public ::testing::WithParamInterface<SnoozeCase> {};

TEST_P(SnoozeTest, SavesSortedListAndHandsItToTheDetector) {
  const SnoozeCase& c = GetParam();
  AppSettings initial;
  initial.meeting_snoozed_apps = c.saved;
  // A state of its own that starts from the case's list, in place of settings_, but saving into
  // the same folder.
  SettingsState settings(initial, dir());
  auto reply = run(set_meeting_snoozed_app(settings, switches_, c.request));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, CommandReply(c.reply));
  EXPECT_EQ(on_disk().meeting_snoozed_apps, c.reply) << "saved even when nothing changed";
  EXPECT_EQ(reply_text(run(get_meeting_snoozed_apps(settings))), CommandReply(c.reply).dump());
  // The detector's labels are shared between threads and are read under their own mutex.
  std::lock_guard lock(switches_.snoozed.mutex);
  EXPECT_EQ(switches_.snoozed.labels, c.detector);
}

// Adding a listed label does not repeat it, and removing one drops all its copies, yet repeats of
// other labels stay. Sorting is by bytes: "B" (0x42) comes before "a" (0x61), "a" before the
// longer "ab", and "é", whose first UTF-8 byte is 0xC3, after the ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    Lists, SnoozeTest,
    ::testing::Values(
        SnoozeCase{"add_new", {"Zoom"}, {"Teams", true}, {"Teams", "Zoom"}, {"Teams", "Zoom"}},
        SnoozeCase{"add_listed_once",
                   {"Zoom", "Teams"},
                   {"Zoom", true},
                   {"Teams", "Zoom"},
                   {"Teams", "Zoom"}},
        SnoozeCase{"remove_absent_still_sorts", {"b", "a"}, {"c", false}, {"a", "b"}, {"a", "b"}},
        SnoozeCase{
            "remove_every_copy", {"Zoom", "Slack", "Zoom"}, {"Zoom", false}, {"Slack"}, {"Slack"}},
        SnoozeCase{
            "letter_case_differs", {"Zoom"}, {"zoom", true}, {"Zoom", "zoom"}, {"Zoom", "zoom"}},
        SnoozeCase{"empty_label", {}, {"", true}, {""}, {""}},
        SnoozeCase{"other_duplicates_stay",
                   {"Slack", "Zoom", "Slack"},
                   {"Teams", true},
                   {"Slack", "Slack", "Teams", "Zoom"},
                   {"Slack", "Teams", "Zoom"}},
        SnoozeCase{"byte_order",
                   {"b", "B", "ab", "a"},
                   {"é", true},
                   {"B", "a", "ab", "b", "é"},
                   {"B", "a", "ab", "b", "é"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsCommandsTest, SnoozeWithFailedSaveLeavesTheDetectorAlone) {
  // Gives the detector a known list first, so that an unchanged list can be told from an empty
  // one.
  set_snoozed_meeting_apps(switches_, {"Zoom"});
  break_saves();
  EXPECT_FALSE(run(set_meeting_snoozed_app(settings_, switches_, {"Teams", true})));
  std::lock_guard lock(switches_.snoozed.mutex);
  EXPECT_EQ(switches_.snoozed.labels, std::set<std::string>{"Zoom"});
}

TEST_F(SettingsCommandsTest, DetectionOffEmitsAndHidesOnlyOnTheTransition) {
  const std::string off_event = R"(emit meeting-state-changed {"detected":false,"apps":[]})";
  // The shell is passed twice, once as the event emitter and once as the window service.
  ASSERT_EQ(reply_text(run(set_meeting_detection(shell_, shell_, settings_, switches_, {true}))),
            "null");
  EXPECT_TRUE(shell_.calls.empty()) << "switching on emits nothing";
  EXPECT_TRUE(switches_.detection.load());

  ASSERT_EQ(reply_text(run(set_meeting_detection(shell_, shell_, settings_, switches_, {false}))),
            "null");
  // The event comes first and the popup is hidden after it; the comparison fails if the two change
  // places.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{off_event, "hide meeting-popup"}));
  ASSERT_EQ(reply_text(run(set_meeting_detection(shell_, shell_, settings_, switches_, {false}))),
            "null");
  // The list is not cleared between calls, so a count still at two means the second switching off
  // added nothing.
  EXPECT_EQ(shell_.calls.size(), 2u) << "already off: nothing more";
  EXPECT_FALSE(on_disk().meeting_detection);
  EXPECT_EQ(reply_text(run(get_meeting_detection(settings_))), "false");
}

TEST_F(SettingsCommandsTest, DetectionOffWithFailedSaveNeitherEmitsNorHides) {
  // The default setting is on while SetUp turned the live switch off; this brings the two into
  // agreement before the failing call.
  switches_.detection.store(true);
  break_saves();
  auto reply = run(set_meeting_detection(shell_, shell_, settings_, switches_, {false}));
  EXPECT_FALSE(reply);
  EXPECT_TRUE(shell_.calls.empty());
  // The save comes before any effect: when it fails, the live switch, the setting in memory and
  // the popup all stay as they were.
  EXPECT_TRUE(switches_.detection.load());
  EXPECT_TRUE(memory().meeting_detection);
}

TEST_F(SettingsCommandsTest, SwitchOffWithoutPopupWindowOnlyEmits) {
  switches_.detection.store(true);
  shell_.popup_exists = false;
  // Calls the live switch directly, with no settings and no save involved. With no popup to be
  // found, the hide is left out but the event is still sent.
  set_meeting_detection_switch(switches_, shell_, shell_, false);
  EXPECT_EQ(shell_.calls,
            std::vector<std::string>{R"(emit meeting-state-changed {"detected":false,"apps":[]})"});
}

TEST_F(SettingsCommandsTest, AutoUpdateSavesAndLogsEvenWhenUnchanged) {
  ASSERT_TRUE(save_settings(dir(), default_app_settings()));
  // Removes the file just written, so that finding it again proves the command saved, even though
  // false was already the stored value.
  fs::remove(dir() / "settings.json");
  // Begins after the preparing save, so records from that save are not collected.
  log::Capture capture;
  EXPECT_EQ(reply_text(run(set_auto_update_enabled(settings_, {false}))), "null");
  EXPECT_TRUE(fs::exists(dir() / "settings.json")) << "saved although the value was stored";
  int restart_notes = 0;
  for (const auto& r : capture.records()) {
    if (r.message == "auto_update_enabled changed; restart required to take effect") {
      ++restart_notes;
      EXPECT_EQ(r.level, log::Level::info);
      // Fatal, because the next lines index the first field.
      ASSERT_EQ(r.fields.size(), 1u);
      EXPECT_EQ(r.fields[0].name, "enabled");
      EXPECT_EQ(r.fields[0].value, "false");
    }
  }
  // Counted before the next command runs, so exactly one note belongs to the call that changed
  // nothing.
  EXPECT_EQ(restart_notes, 1);
  ASSERT_TRUE(run(set_auto_update_enabled(settings_, {true})));
  EXPECT_EQ(reply_text(run(get_auto_update_enabled(settings_))), "true");
  EXPECT_TRUE(on_disk().auto_update_enabled);
}

TEST_F(SettingsCommandsTest, FullHdFlagIsStoredAndRead) {
  EXPECT_EQ(reply_text(run(get_meeting_recording_full_hd(settings_))), "false");
  EXPECT_EQ(reply_text(run(set_meeting_recording_full_hd(settings_, {true}))), "null");
  EXPECT_EQ(reply_text(run(get_meeting_recording_full_hd(settings_))), "true");
  // The getter answers from the state, so the file is read as well to show that the flag would
  // outlast a restart.
  EXPECT_TRUE(on_disk().meeting_recording_full_hd);
}

TEST_F(SettingsCommandsTest, DismissRecordsTenMinutesAndAlwaysHides) {
  // Taken before the command reads the clock, so the end time less this one is at least the full
  // 600 seconds however slow the test runs.
  auto before = std::chrono::steady_clock::now();
  // Without an app label there is nothing to record, but the popup is hidden all the same.
  EXPECT_EQ(reply_text(run(dismiss_meeting_popup(shell_, switches_, std::nullopt))), "null");
  {
    std::lock_guard lock(switches_.dismissed.mutex);
    EXPECT_TRUE(switches_.dismissed.until.empty());
  }
  ASSERT_TRUE(run(dismiss_meeting_popup(shell_, switches_, "Zoom")));
  std::chrono::steady_clock::time_point first;
  {
    // The inner block gives the lock back before the next command, which writes to the same map.
    std::lock_guard lock(switches_.dismissed.mutex);
    first = switches_.dismissed.until.at("Zoom");
  }
  EXPECT_GE(first - before, std::chrono::seconds(600));
  ASSERT_TRUE(run(dismiss_meeting_popup(shell_, switches_, "Zoom")));
  std::lock_guard lock(switches_.dismissed.mutex);
  EXPECT_EQ(switches_.dismissed.until.size(), 1u);
  // Not strictly later, since two readings of a steady clock may be equal.
  EXPECT_GE(switches_.dismissed.until.at("Zoom"), first) << "the later dismissal counts";
  // Three dismissals give three hides, the one without a label included.
  EXPECT_EQ(shell_.calls, std::vector<std::string>(3, "hide meeting-popup"));
}

TEST_F(SettingsCommandsTest, ActiveMeetingPidIsAlwaysNull) {
  EXPECT_EQ(reply_text(run(get_active_meeting_pid())), "null");
}

TEST(SettingsRequests, MeetingRequestsNeedEveryField) {
  EXPECT_TRUE(js::decode_text(R"({"enabled": true, "other": 1})", read_set_auto_update_request));
  EXPECT_FALSE(js::decode_text("{}", read_set_meeting_full_hd_request));
  // The text "true" is not taken for a boolean; the flag has to be a JSON boolean.
  EXPECT_FALSE(js::decode_text(R"({"enabled": "true"})", read_set_meeting_detection_request));
  auto snooze = js::decode_text(R"({"label": "Zoom"})", read_set_meeting_snooze_request);
  ASSERT_FALSE(snooze);
  EXPECT_NE(snooze.error().text().find("missing field `snoozed`"), std::string::npos);
}

}  // namespace
}  // namespace tolvanmere::settings
