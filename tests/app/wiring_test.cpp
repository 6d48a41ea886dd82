// The wiring of the running program, built headless by the setup step itself: every hook set a
// module requires is complete, and each set's check names the hooks a wiring leaves out.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "assistant/tool_call_entry.hpp"
#include "capture/recording_commands.hpp"
#include "chat/stream.hpp"
#include "dictation/desk.hpp"
#include "dictation/manager.hpp"
#include "jobs/meeting_ingest.hpp"
#include "media/playback.hpp"
#include "meetings/detection.hpp"
#include "models/download.hpp"
#include "pipeline/job_run.hpp"
#include "search/embedding_model.hpp"
#include "search/language_model.hpp"
#include "settings/meeting_switches.hpp"
#include "settings/settings_file.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::app {
namespace {

class WiringTest : public testing::HeadlessStartTest {
 protected:
  SetupInput input() { return testing::headless_setup_input(dir_.path() / "data", shell_); }

  testing::TempAppDirs dir_;
  std::shared_ptr<testing::FakeShell> shell_ = [] {
    auto shell = std::make_shared<testing::FakeShell>();
    shell->windows = {"main", "meeting-popup"};
    return shell;
  }();
};

// The setup step checks every hook set it builds and fails start-up naming a missing hook, so a
// hook taken out of the production wiring fails this start.
TEST_F(WiringTest, TheProductionSetUpStartsWithEveryRequiredHookSet) {
  commands::AppHandle app;
  Status started = setup_app(app, input());
  ASSERT_TRUE(started) << started.error();
  const auto& states = app.states();

  auto worker = states.get<pipeline::WorkerServices>();
  ASSERT_TRUE(worker);
  EXPECT_EQ(pipeline::unset_worker_hooks(*worker), std::vector<std::string_view>{});
  auto recording = states.get<capture::RecordingState>();
  ASSERT_TRUE(recording);
  Status capture = recording->capture->services().validate();
  EXPECT_TRUE(capture) << capture.error();
  auto language_model = states.get<search::LanguageModelSource>();
  ASSERT_TRUE(language_model);
  EXPECT_TRUE(language_model->validate());
  auto desk = states.get<dictation::DictationDesk>();
  ASSERT_TRUE(desk);
  EXPECT_TRUE(desk->validate());

  // The meeting hand-over adds the notices the worker takes: one registry, the application's.
  auto notices = states.get<pipeline::MeetingNotices>();
  ASSERT_TRUE(notices);
  EXPECT_EQ(worker->meeting_notices, notices);
  auto* hand_over = recording->hand_over.target<jobs::MeetingHandOver>();
  ASSERT_TRUE(hand_over);
  EXPECT_EQ(hand_over->jobs.meeting_notices, notices);
}

// The states that the commands and the background tasks share are the setup step's: a state taken
// out of it fails here, and one a user builds for itself is not the registered one.
TEST_F(WiringTest, TheProductionSetUpCreatesTheSharedStates) {
  std::filesystem::create_directories(dir_.path() / "data");
  auto saved = settings::default_app_settings();
  saved.meeting_detection = false;
  saved.meeting_snoozed_apps = {"Zoom", "Teams"};
  ASSERT_TRUE(settings::save_settings(dir_.path() / "data", saved));
  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, input()));
  const auto& states = app.states();

  // The settings reached the switches the detection loop reads.
  auto switches = states.get<settings::MeetingSwitches>();
  ASSERT_TRUE(switches);
  EXPECT_FALSE(switches->detection.load());
  {
    std::lock_guard lock(switches->snoozed.mutex);
    EXPECT_EQ(switches->snoozed.labels, (std::set<std::string>{"Teams", "Zoom"}));
  }
  EXPECT_TRUE(states.get<chat::StreamRegistry>());
  EXPECT_TRUE(states.get<media::PlaybackCopyLock>());
  // The embedding model's first use fetches under the download command's locks.
  auto downloads = states.get<models::DownloadLocks>();
  ASSERT_TRUE(downloads);
  auto embed = states.get<search::EmbedState>();
  ASSERT_TRUE(embed);
  EXPECT_EQ(embed->downloads(), downloads);
}

// The worker's hooks take the playback copies' lock and the download locks from the registry:
// without them the hooks they serve are not set, so the worker's check stops start-up.
TEST(WorkerWiring, WithoutTheSharedLocksTheHooksTheyServeAreNamed) {
  auto missing = [](commands::AppStates& states) {
    std::vector<std::string_view> found;
    for (std::string_view hook :
         pipeline::unset_worker_hooks(*make_worker_services(states, nullptr, nullptr))) {
      if (hook == "diarizer.choose" || hook == "success_follow_ups") found.push_back(hook);
    }
    return found;
  };
  commands::AppStates states;
  EXPECT_EQ(missing(states),
            (std::vector<std::string_view>{"diarizer.choose", "success_follow_ups"}));
  states.manage(std::make_shared<media::PlaybackCopyLock>());
  EXPECT_EQ(missing(states), std::vector<std::string_view>{"diarizer.choose"});
  states.manage(std::make_shared<models::DownloadLocks>());
  EXPECT_EQ(missing(states), std::vector<std::string_view>{});
}

TEST(HookSetChecks, NameEveryRequiredHookThatIsNotSet) {
  struct Case {
    const char* set;
    Status checked;
    const char* expected;
  } cases[] = {
      {"worker", pipeline::WorkerServices{}.validate(),
       "queue worker: required hooks not set: events, db, vad, engine.acquire, engine.recognize, "
       "engine.unwritable_terms, engine.release, diarizer.choose, diarizer.diarize, fuse, "
       "detect_language, run_document, run_meeting, release_llm, queue, gate, meeting_notices, "
       "keep_awake, available_memory_mib, success_follow_ups, notify"},
      {"pipeline", pipeline::PipelineHooks{}.validate(),
       "pipeline hooks: required hooks not set: engine.acquire, engine.recognize, "
       "engine.unwritable_terms, engine.release, diarizer.choose, diarizer.diarize, fuse, "
       "detect_language, run_document, run_meeting, release_llm"},
      // The free-space probe has a default; the rest is the set-up's to give.
      {"capture", capture::CaptureServices{}.validate(),
       "capture services: required hooks not set: audio, recordings_dir, recording_active, "
       "auto_finalize, microphone_claimed"},
      {"dictation", dictation::DictationServices{}.validate(),
       "dictation services: required hooks not set: runtime, models_dir, spawn_mic, "
       "prepare_model, transcribe, detect_language"},
      {"desk", dictation::DictationDesk{}.validate(),
       "dictation desk: required hooks not set: capture_focus, paste"},
      {"host actions", assistant::HostActions{}.validate(),
       "assistant host actions: required hooks not set: enqueue, attach_prep_file, "
       "recheck_audio"},
      {"assistant", assistant::AssistantServices{}.validate(),
       "assistant services: required hooks not set: settings, host, activity_log"},
      {"language model", search::LanguageModelSource{}.validate(),
       "language model source: required hooks not set: current"},
      {"meeting detection", meetings::DetectionServices{}.validate(),
       "meeting detection services: required hooks not set: events, windows, switches"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.checked) << c.set;
    EXPECT_EQ(c.checked.error().text(), c.expected) << c.set;
  }
}

TEST_F(WiringTest, AHookTakenOutOfTheProductionWorkerIsNamed) {
  commands::AppHandle app;
  ASSERT_TRUE(setup_app(app, input()));
  auto worker = *app.states().get<pipeline::WorkerServices>();
  ASSERT_TRUE(worker.validate());
  worker.pipeline.hooks.engine.unwritable_terms = nullptr;
  worker.meeting_notices = nullptr;
  Status checked = worker.validate();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(),
            "queue worker: required hooks not set: engine.unwritable_terms, meeting_notices");
}

}  // namespace
}  // namespace tolvanmere::app
