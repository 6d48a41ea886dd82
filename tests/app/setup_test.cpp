/*
 * Runs the start-up step against a temporary data folder and a fake shell, then looks at what it
 * left: files on disk, states registered in the application handle and the ordered shell calls. A
 * handle holds the library's lock until it is destroyed, so a second start on the same folder
 * succeeds only after the first handle is gone. Tests that need a certain starting point write
 * settings, media or rows beforehand. The first-start choices and the draft purge are called
 * directly, without a full start.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/library.hpp"
#include "export/privacy.hpp"
#include "models/catalogue.hpp"
#include "runtime/job_queue.hpp"
#include "settings/settings_file.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "transfer/bundle_writer.hpp"
#include "util/noted_files.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::app {
namespace {

using tolvanmere::testing::read_file;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;
using tolvanmere::testing::write_file;
using FakeShell = tolvanmere::testing::FakeShell;

// The fake shell serves as event sink and window set, and the four hooks in input() record into it
// too, so calls() gives one ordered list across them.
class SetupTest : public tolvanmere::testing::HeadlessStartTest {
 protected:
  // The machine facts are copied into the hook, so each start can be given its own free bytes and
  // MiB of memory. The shell hooks capture `this`, so the fixture has to outlive an application
  // that calls them.
  SetupInput input(MachineFacts machine = {20'000'000'000, 16'000}) {
    SetupInput in;
    in.args = {"tolvanmere"};
    in.app_data_dir = dir_.path() / "data";
    in.machine = [machine] { return machine; };
    in.shell.events = shell_;
    in.shell.windows = shell_;
    in.shell.install_close_intercept = [this] { return step("close intercept"); };
    in.shell.create_tray = [this] { return step("tray"); };
    in.shell.create_meeting_popup = [this] { return step("popup"); };
    in.shell.create_dictation_widget = [this] { return step("widget"); };
    return in;
  }

  Status step(std::string name) {
    shell_->record(std::move(name));
    return {};
  }

  TempDir dir_;
  std::shared_ptr<FakeShell> shell_ = [] {
    auto shell = std::make_shared<FakeShell>();
    shell->windows = {"main", "meeting-popup"};
    return shell;
  }();
};

// Both limits are inclusive: exactly the minimum gives video and parakeet, one less gives audio
// and whisper. The last row, 0 bytes with 32'000 MiB, shows that each choice looks at its own
// figure alone.
TEST(FirstStartChoices, FollowFreeSpaceAndMemoryAtTheirThresholds) {
  struct Case {
    std::uint64_t free_bytes;
    std::uint64_t memory_mib;
    const char* format;
    const char* engine;
  } cases[] = {
      {kVideoMinFreeBytes, kParakeetMinMemoryMib, "video", "parakeet"},
      {kVideoMinFreeBytes - 1, kParakeetMinMemoryMib - 1, "audio", "whisper"},
      {0, 32'000, "audio", "parakeet"},
  };
  for (const auto& c : cases) {
    auto s = settings::default_app_settings();
    apply_first_start_choices(s, {c.free_bytes, c.memory_mib});
    EXPECT_EQ(s.meeting_recording_format, c.format) << c.free_bytes;
    EXPECT_EQ(s.asr_engine, c.engine) << c.memory_mib;
  }
}

TEST_F(SetupTest, FirstStartSavesTheChoicesAndALaterStartKeepsTheFile) {
  std::string first;
  {
    // The inner scope ends the first application, and with it the library lock, before the second
    // start.
    commands::AppHandle app;
    ASSERT_TRUE(setup_app(app, input({1'000, 4'000})));
    first = read_file(dir_.path() / "data" / "settings.json");
  }
  EXPECT_NE(first.find("\"meeting_recording_format\": \"audio\""), std::string::npos);
  EXPECT_NE(first.find("\"asr_engine\": \"whisper\""), std::string::npos);

  commands::AppHandle again;
  // 64'000 MiB would choose parakeet on a first start, so identical bytes show that the saved
  // whisper was not chosen anew.
  ASSERT_TRUE(setup_app(again, input({50'000'000'000, 64'000})));
  EXPECT_EQ(read_file(dir_.path() / "data" / "settings.json"), first);
}

// A first start on a machine that suits Parakeet: new jobs run on Whisper while Parakeet's files
// are absent, and on Parakeet once they are placed.
TEST_F(SetupTest, FirstStartEngineFollowsWhatIsInstalled) {
  const std::filesystem::path models = dir_.path() / "models";
  // Points the model lookup at a folder that does not exist yet, so models installed on the real
  // machine can't decide the result.
  ScopedEnv models_dir("TOLVANMERE_MODELS_DIR", models.string());
  auto app = std::make_shared<commands::AppHandle>();
  ASSERT_TRUE(setup_app(*app, input({20'000'000'000, 16'384})));
  util::Runtime runtime(1, 1);
  // Yields "engine|next_job_model", or an empty string when the command fails, so a failed reply
  // is never dereferenced.
  auto speech = [&] {
    auto reply = commands::invoke_blocking(commands::command_table(), runtime, app,
                                           "get_speech_models", commands::Json::object());
    EXPECT_TRUE(reply) << reply.error();
    return reply ? (*reply)["engine"].get<std::string>() + "|" +
                       (*reply)["next_job_model"].get<std::string>()
                 : std::string();
  };
  EXPECT_EQ(speech(), "whisper|whisper-small");
  std::filesystem::create_directories(models);
  // Files under the bundle's names are enough for this command, whatever their content, and the
  // running application reports the change without a restart.
  for (const auto& part : models::model_bundle("parakeet-orvex")) {
    write_file(models / part.get().filename, "placed by hand");
  }
  EXPECT_EQ(speech(), "parakeet|parakeet-orvex");
}

TEST_F(SetupTest, UnparsableSettingsGiveDefaultsAndStayUntouched) {
  std::filesystem::create_directories(dir_.path() / "data");
  write_file(dir_.path() / "data" / "settings.json", "{\"asr_engine\": ");
  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, input()));
  // A first start saves its choices to this same file, so comparing the bytes shows that a damaged
  // file is not taken for a missing one.
  EXPECT_EQ(read_file(dir_.path() / "data" / "settings.json"), "{\"asr_engine\": ");
}

TEST_F(SetupTest, RegistersTheStatesThatCommandsUse) {
  auto app = std::make_shared<commands::AppHandle>();
  ASSERT_TRUE(setup_app(*app, input()));
  EXPECT_TRUE(app->states().get<db::DbState>());
  // Privacy exports code names through the personal-data registry.
  EXPECT_TRUE(app->states().get<exports::PrivacyRegistry>());
  util::Runtime runtime(1, 1);
  auto reply = commands::invoke_blocking(commands::command_table(), runtime, app,
                                         "get_meeting_detection", commands::Json::object());
  ASSERT_TRUE(reply) << reply.error();
  // No settings were saved beforehand, so this is the default: detection on.
  EXPECT_EQ(*reply, true);
}

TEST_F(SetupTest, SavedDetectionOffIsAnnouncedAndBackgroundStartHidesMain) {
  std::filesystem::create_directories(dir_.path() / "data");
  auto saved = settings::default_app_settings();
  saved.meeting_detection = false;
  ASSERT_TRUE(settings::save_settings(dir_.path() / "data", saved));
  auto in = input();
  in.args = {"tolvanmere", "--background"};
  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, in));
  // The order is part of the check: main is hidden before the other steps run, and the off state
  // is emitted after the popup step, followed by hiding the popup.
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"hide main", "close intercept", "tray", "popup", "widget",
                                      R"(emit meeting-state-changed {"detected":false,"apps":[]})",
                                      "hide meeting-popup"}));
}

TEST_F(SetupTest, WindowAndTrayFailuresStopStartUpWithTheShellsError) {
  auto in = input();
  // Replaces one hook in an otherwise working set. The message is expected back unchanged, with no
  // prefix from setup_app.
  in.shell.create_meeting_popup = [] { return Status(fail("create window meeting-popup: boom")); };
  commands::AppHandle app;
  auto result = setup_app(app, in);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "create window meeting-popup: boom");
}

TEST_F(SetupTest, UnopenableLibraryStopsStartUp) {
  auto in = input();
  // A plain file where the folder belongs makes creating it fail. rfind(..., 0) == 0 means "begins
  // with", so the system's part of the message is left out of the comparison.
  write_file(dir_.path() / "data", "not a folder");
  commands::AppHandle app;
  auto result = setup_app(app, in);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text().rfind("create app data dir ", 0), 0u) << result.error();
}

TEST_F(SetupTest, ASecondStartOnAHeldLibraryStopsBeforeItOpensTheLibrary) {
  // Held by pointer so that the test can end it, and release its lock, with reset() midway.
  auto first = std::make_shared<commands::AppHandle>();
  ASSERT_TRUE(setup_app(*first, input()));

  // Without the library there is nothing for the start-up recovery to run on: the first
  // instance's running job stays its own.
  commands::AppHandle second;
  auto refused = setup_app(second, input());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kAlreadyRunning);
  EXPECT_FALSE(second.states().get<db::DbState>()) << "the second start opened the library";
  EXPECT_FALSE(second.states().get<runtime::JobQueue>());

  // The lock lives as long as the first application: once it is gone, a start succeeds.
  first.reset();
  commands::AppHandle third;
  EXPECT_TRUE(setup_app(third, input()));
}

// What a killed import or export left is cleared at start-up: media of an import whose rows were
// never committed, a half-copied media file, and the staging file an export noted (in the
// folder the user chose); what is not the program's stays.
TEST_F(SetupTest, StartUpClearsWhatKilledTransfersLeft) {
  namespace fs = std::filesystem;
  // The data folder of the environment, where a running export notes its staging file.
  ScopedEnv data_home("XDG_DATA_HOME", dir_.path().string());
  SetupInput in = input();
  // Read after XDG_DATA_HOME is set, so set-up cleans the same folder in which the bundle writer
  // leaves its note.
  in.app_data_dir = util::app_data_dir();
  const fs::path data = in.app_data_dir;
  const fs::path chosen = dir_.path() / "Desktop";
  fs::create_directories(chosen);
  {
    commands::AppHandle first;
    ASSERT_TRUE(setup_app(first, in));
    auto db = first.states().get<db::DbState>();
    // This committed row separates the two folders below: "kept" has a job, "never-committed" has
    // none.
    testing::LibraryBuilder(db).finished_job("kept",
                                             {{"name", "K"}, {"original_path", "/m/k.wav"}});
  }
  fs::create_directories(data / "imported" / "kept");
  write_file(data / "imported" / "kept" / "talk.wav", "media");
  write_file(data / "imported" / "kept" / "talk.partial", "half");
  fs::create_directories(data / "imported" / "never-committed");
  write_file(data / "imported" / "never-committed" / "talk.wav", "media");
  write_file(chosen / "mine.tolvanmere.partial", "the user's own");
  // An export killed mid-way: nothing of the writer's clean-up runs.
  auto writer = transfer::BundleWriter::open(chosen / "talk.tolvanmere");
  ASSERT_TRUE(writer) << writer.error();
  // The path is copied before release() empties the pointer. Releasing without deleting means the
  // writer's destructor never runs, which leaves the file as a killed process would.
  const fs::path staging = (*writer)->staging_path();
  (void)writer->release();
  ASSERT_TRUE(fs::exists(staging));

  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, in));
  EXPECT_TRUE(fs::exists(data / "imported" / "kept" / "talk.wav"));
  EXPECT_FALSE(fs::exists(data / "imported" / "kept" / "talk.partial"));
  EXPECT_FALSE(fs::exists(data / "imported" / "never-committed"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(chosen / "mine.tolvanmere.partial"))
      << "a file no note names is not the program's to remove";
  EXPECT_TRUE(fs::is_empty(util::noted_files_dir(data)));
}

TEST_F(SetupTest, TheLibraryAndTheSettingsAreTheUsersAlone) {
  std::filesystem::create_directories(dir_.path() / "data");
  std::filesystem::permissions(dir_.path() / "data", std::filesystem::perms::all);
  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, input()));
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(dir_.path() / "data"), 0700u) << "a folder made open by an earlier version";
  // SQLite removes the -wal and -shm files when the last connection closes, so the application
  // must still be alive while they are checked.
  for (const char* name : {"library.sqlite3", "library.sqlite3-wal", "library.sqlite3-shm",
                           "library.sqlite3.lock", "settings.json"}) {
    ASSERT_TRUE(std::filesystem::exists(dir_.path() / "data" / name)) << name;
    EXPECT_EQ(mode(dir_.path() / "data" / name), 0600u) << name;
  }
}

// The start-up step judges drafts by starts on distinct days (db::age_drafts): a start with the
// clock eight days ahead keeps a draft saved a day ago, and so do the two after it; a draft old
// at all three goes at the third.
TEST(DraftPurge, AStartWithTheClockAheadKeepsTheDrafts) {
  constexpr std::int64_t kDay = 86'400'000;
  TempDir dir;
  auto conn = db::open_library(dir / "library.sqlite3");
  ASSERT_TRUE(conn) << conn.error();
  const std::int64_t now = 1'800'000'000'000;
  // At `now`, "recent" is one day old and "edge" one day past the limit. The starts at +8 and +9
  // days add as much to both, so "edge" is past it by 9, 1 and 10 days in turn and goes only at
  // the third start.
  testing::LibraryBuilder(*conn).insert_rows(
      "meeting_note_drafts", {"recording_id", "content_md", "created_at", "updated_at"},
      {{"recent", "agenda", 0, now - kDay}, {"edge", "a", 0, now - kDraftMaxAgeMs - kDay}});
  db::DbState db(std::move(*conn));
  const std::vector<std::string> both{"edge", "recent"}, recent{"recent"};
  const std::pair<std::int64_t, std::vector<std::string>> starts[] = {
      {now + 8 * kDay, both}, {now, both}, {now + 9 * kDay, recent}};
  for (const auto& [start, left] : starts) {
    purge_stale_drafts(db, start);
    EXPECT_EQ(
        testing::LibraryBuilder(db).rows("meeting_note_drafts", "recording_id", {}, "recording_id"),
        left);
  }
}

}  // namespace
}  // namespace tolvanmere::app
