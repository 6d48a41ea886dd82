// The test transcription, the prewarm commands and the dictation engine preparation as the
// interface reaches them through the command table: a real models directory and settings file
// under a temporary folder, real media decoded by ffmpeg, and a holder whose engines are
// stand-ins that record what they were asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "models/catalogue.hpp"
#include "settings/settings_state.hpp"
#include "stt/stt_commands.hpp"
#include "support/fake_shell.hpp"
#include "support/model_stand_ins.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempAppDirs;
using testing::write_file;

// Registers the settings, the event emitter and the engine holder in the application's states,
// which is where the commands find them. Tests then drive the commands by name through invoke(),
// and load() and decode() take the place of the real engines and record their arguments for the
// assertions.
class SttCommandsTest : public ::testing::Test {
 protected:
  SttCommandsTest() {
    fs::create_directories(settings_dir());
    app_->states().manage(std::make_shared<settings::SettingsState>(
        settings::default_app_settings(), settings_dir()));
    // The type is given explicitly so that the fake shell is registered as an EventEmitter, the
    // type under which engine() looks it up; deduction would use FakeShell.
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(stt_);
  }

  fs::path settings_dir() const { return dirs_.path() / "data" / "com.tolvanmere.offline"; }
  // Takes only ids that are in the catalogue, because the result of the lookup is dereferenced
  // unchecked.
  fs::path model_path(std::string_view id) const {
    return settings_dir() / "models" / models::find_model_spec(id)->get().filename;
  }
  void place(std::string_view id) {
    testing::place_model_stand_in(model_path(id).parent_path(), models::find_model_spec(id)->get());
  }

  Result<Json> invoke(const std::string& name, Json payload = Json::object()) {
    return invoke_blocking(command_table(), runtime_, app_, name, std::move(payload));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return util::block_on(runtime_, std::move(task));
  }

  // The engine services the table's rows hand over, read from the application's states.
  stt::EngineServices engine() const {
    return {app_->states().get<settings::SettingsState>(),
            app_->states().get<events::EventEmitter>()};
  }

  // The messages of the "log" transcription events sent so far.
  std::vector<std::string> log_events() const {
    // The fake shell records each call as one line of text, with the event name first and its JSON
    // payload after it; cutting off this prefix leaves text that parses as JSON.
    const std::string prefix = "emit transcription-event ";
    std::vector<std::string> messages;
    for (const auto& call : shell_->calls()) {
      if (!call.starts_with(prefix)) continue;
      auto payload = Json::parse(call.substr(prefix.size()));
      if (payload["event"] == "log") messages.push_back(payload["message"]);
    }
    return messages;
  }

  std::optional<std::string> resident_id() {
    // The handle keeps the engine held while it lives. As a local it lets go on return; a test
    // that kept it would make later loads and unloads wait.
    auto resident = run(stt_->resident());
    if (!resident.get()) return std::nullopt;
    return stt::engine_model_id(*resident.get());
  }

  Result<stt::SpeechEngine> load(std::string id, fs::path path) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a load that fails counts too; the expected number of
    // loads in the tests relies on this.
    loads_.push_back(id);
    if (id == fail_load_) return fail("WhisperContext::new for " + path.string() + ": bad file");
    // The null context is enough because decode() never looks at the engine. The false is what
    // later shows up as gpu_enabled in the reply.
    return stt::WhisperSpeechEngine{id, path, nullptr, false};
  }

  Result<stt::EngineDecodeResult> decode(std::span<const float> samples,
                                         const stt::EngineDecodeRequest& request) {
    std::lock_guard lock(mutex_);
    seen_ = request;
    // Only the count is kept: the span does not own the samples, so holding on to it could outlive
    // the buffer.
    samples_ = samples.size();
    // The leading space here and the missing one in the second segment test the joining: the
    // reply's text must be "Hello there. Bye.", while the chunk keeps the space. The word without
    // a confidence must come out as a JSON null.
    transcript::SttSegment first{
        " Hello there.", {{"Hello", 0.0, 0.4, 0.9}, {"there.", 0.4, 0.8, std::nullopt}}, 0.0, 0.8};
    transcript::SttSegment second{"Bye.", {{"Bye.", 1.0, 1.4, 0.5}}, 1.0, 1.4};
    return stt::EngineDecodeResult{{first, second}, "en"};
  }

  TempAppDirs dirs_;
  // With this variable set, models could be looked up in another folder than the one place()
  // fills.
  ScopedEnv no_models_override_{"TOLVANMERE_MODELS_DIR", std::nullopt};
  util::Runtime runtime_{2, 2};
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::mutex mutex_;
  std::vector<std::string> loads_;
  // The id whose load is to fail. Change it only between commands, while no load is running, since
  // the tests write it without taking mutex_.
  std::string fail_load_;
  stt::EngineDecodeRequest seen_;
  std::size_t samples_ = 0;
  // Declared after the members it needs: create() takes runtime_, and the two callbacks reach
  // mutex_, loads_, seen_ and samples_ through this. The loader's first argument, the thread
  // count, is ignored.
  std::shared_ptr<stt::SttState> stt_ = stt::SttState::create(
      runtime_, [this](auto, auto id, auto path) { return load(id, path); },
      [this](const stt::SpeechEngine&, std::span<const float> samples,
             const stt::EngineDecodeRequest& request) { return decode(samples, request); });
};

// ---- transcribe_test ----

TEST_F(SttCommandsTest, TranscribeTestRefusesUnknownAndMissingModels) {
  auto unknown =
      invoke("transcribe_test", {{"request", {{"path", "/x.wav"}, {"model_id", "nope"}}}});
  EXPECT_EQ(unknown.error().text(), "unknown model nope");
  auto missing =
      invoke("transcribe_test", {{"request", {{"path", "/x.wav"}, {"model_id", "whisper-small"}}}});
  EXPECT_EQ(missing.error().text(), "model whisper-small is not downloaded yet (expected at " +
                                        model_path("whisper-small").string() + ")");
  // The media file /x.wav does not have to exist for these two errors, because the model is
  // checked first.
  EXPECT_TRUE(log_events().empty()) << "no log event before the model is found";
}

TEST_F(SttCommandsTest, TranscribeTestReportsAMissingFileAfterItsFirstLog) {
  place("whisper-small");
  const std::string media = (dirs_.path() / "absent.wav").string();
  auto reply =
      invoke("transcribe_test", {{"request", {{"path", media}, {"model_id", "whisper-small"}}}});
  EXPECT_TRUE(reply.error().text().starts_with("input file not found: ")) << reply.error();
  EXPECT_EQ(log_events(), (std::vector<std::string>{"transcribe_test: whisper-small on " + media}));
  // The missing file is noticed before any engine is loaded, so a mistyped path does not cost a
  // model load.
  EXPECT_TRUE(loads_.empty());
}

TEST_F(SttCommandsTest, TranscribeTestDecodesAndTranscribesTheWholeFile) {
  place("whisper-small");
  const fs::path media = dirs_.path() / "tone.wav";
  // Needs sox on the path. The file is already 16 kHz mono, so 1.5 seconds are exactly 1.5 * 16000
  // = 24000 samples, the count asserted below.
  ASSERT_EQ(
      std::system(("sox -n -r 16000 -c 1 -b 16 '" + media.string() + "' synth 1.5 sine 440 vol 0.5")
                      .c_str()),
      0);
  Json request = {{"path", media.string()},
                  {"model_id", "whisper-small"},
                  {"language", "auto"},
                  {"hotwords", ""}};
  auto cold = invoke("transcribe_test", {{"request", request}});
  ASSERT_TRUE(cold) << cold.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : cold->items()) keys.push_back(key);
  // Compares the keys as a list, so their order in the reply is part of what is checked, not just
  // their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "model_id", "language", "duration_s",
                                            "decode_ms", "transcribe_ms", "rtf", "warm_load",
                                            "gpu_enabled", "text", "chunks"}));
  EXPECT_EQ((*cold)["path"], media.string());
  EXPECT_EQ((*cold)["model_id"], "whisper-small");
  EXPECT_EQ((*cold)["language"], "en");
  EXPECT_DOUBLE_EQ((*cold)["duration_s"].get<double>(), 1.5);
  EXPECT_EQ((*cold)["warm_load"], false);
  EXPECT_EQ((*cold)["gpu_enabled"], false);
  EXPECT_EQ((*cold)["text"], "Hello there. Bye.");
  // Exact equality holds only if the command divides in the same order as here: 300 ms would give
  // 0.3 / 1.5, about 0.2.
  EXPECT_EQ((*cold)["rtf"].get<double>(), (*cold)["transcribe_ms"].get<double>() / 1000.0 / 1.5);
  EXPECT_EQ((*cold)["chunks"][0].dump(),
            R"({"start_s":0.0,"end_s":0.8,"text":" Hello there.","words":[)"
            R"({"word":"Hello","start":0.0,"end":0.4,"confidence":0.9},)"
            R"({"word":"there.","start":0.4,"end":0.8,"confidence":null}]})");
  EXPECT_EQ(samples_, 24000u) << "every sample of the file reaches the engine";
  EXPECT_EQ(seen_.language.picked, std::nullopt);
  // Stops the test here on a mismatch, as std::get on the wrong alternative would throw. An empty
  // hotwords field still arrives as a vocabulary prompt, with empty text.
  ASSERT_TRUE(std::holds_alternative<transcript::VocabularyPrompt>(seen_.hint));
  EXPECT_EQ(std::get<transcript::VocabularyPrompt>(seen_.hint).text, "");

  auto warm = invoke("transcribe_test", {{"request", request}});
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_EQ((*warm)["warm_load"], true);
  EXPECT_EQ(loads_, (std::vector<std::string>{"whisper-small"}));
  auto events = log_events();
  // Two events per call, one at the start and one with the result, so indices 1 and 3 are the
  // summaries. Their middle part holds a measured time, hence the checks on the two ends only.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[1].starts_with("transcribed tone.wav (1.50s) on whisper-small in "))
      << events[1];
  EXPECT_TRUE(events[1].ends_with(", warm=false, gpu=false)")) << events[1];
  EXPECT_TRUE(events[3].ends_with(", warm=true, gpu=false)")) << events[3];
}

// ---- prewarm_asr ----

TEST_F(SttCommandsTest, PrewarmLoadsADownloadedModel) {
  place("whisper-small");
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-small"}}), Json(true));
  auto first_use = stt_->last_use();
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-small"}}), Json(true));
  // Not a strict comparison, because two readings of the clock may be equal.
  EXPECT_GE(stt_->last_use(), first_use) << "a resident model's last use is refreshed";
  EXPECT_EQ(loads_.size(), 1u);
  EXPECT_EQ(resident_id(), "whisper-small");
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-nope"}}).error().text(),
            "unknown model whisper-nope");
}

TEST_F(SttCommandsTest, PrewarmSkipsWhatItCannotOrShouldNotLoad) {
  log::Capture capture;
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", nullptr}}), Json(false))
      << "no speech model downloaded";
  bool logged = false;
  for (const auto& r : capture.records()) {
    // The && order matters: at(0) throws on a record without fields, so it is reached only for the
    // matching message. The value shows that a null modelId was resolved to whisper-small.
    logged |= r.message == "asr prewarm skipped — model not downloaded yet" &&
              r.fields.at(0).value == "whisper-small";
  }
  EXPECT_TRUE(logged);

  place("whisper-small");
  place("whisper-medium");
  // The lease stays active as long as this variable holds its guard, and so stands for a running
  // job in the calls that follow.
  auto lease =
      run(stt::lease_engine(stt_, std::nullopt, "whisper-medium", model_path("whisper-medium")));
  ASSERT_TRUE(lease);
  // The model is known and on disk, so the lease alone causes the refusal, and it comes back as
  // false, not as an error.
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-small"}}), Json(false));
  EXPECT_EQ(resident_id(), "whisper-medium") << "the job's engine is left alone";
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-medium"}}), Json(true))
      << "a lease for the same model is no conflict";

  // Without this the next call would be turned away because of the lease and would never reach the
  // failing load.
  lease->guard.release();
  fail_load_ = "whisper-small";
  EXPECT_EQ(invoke("prewarm_asr", {{"modelId", "whisper-small"}}).error().text(),
            "WhisperContext::new for " + model_path("whisper-small").string() + ": bad file");
}

// ---- set_dictation_prewarm and get_fn_key_status ----

TEST_F(SttCommandsTest, DictationPrewarmPinsTheEngine) {
  place("whisper-small");
  // Success is a JSON null here, unlike prewarm_asr, which answers true or false.
  EXPECT_EQ(invoke("set_dictation_prewarm", {{"enabled", true}}), Json(nullptr));
  EXPECT_TRUE(stt_->prewarm_pin());
  EXPECT_EQ(resident_id(), "whisper-small");

  EXPECT_EQ(invoke("set_dictation_prewarm", {{"enabled", false}}), Json(nullptr));
  EXPECT_FALSE(stt_->prewarm_pin());
  EXPECT_EQ(invoke("set_dictation_prewarm", {{"enabled", false}}), Json(nullptr))
      << "releasing an unset pin is no error";
  EXPECT_EQ(resident_id(), "whisper-small") << "the engine stays for the idle watchdog";
}

TEST_F(SttCommandsTest, DictationPrewarmFailuresAndDeferral) {
  // With nothing downloaded the next job's model is the recommended one.
  EXPECT_EQ(
      invoke("set_dictation_prewarm", {{"enabled", true}}).error().text(),
      "whisper-small not downloaded (expected at " + model_path("whisper-small").string() + ")");
  EXPECT_FALSE(stt_->prewarm_pin());

  place("whisper-small");
  fail_load_ = "whisper-small";
  EXPECT_TRUE(
      invoke("set_dictation_prewarm", {{"enabled", true}}).error().text().ends_with(": bad file"));
  EXPECT_FALSE(stt_->prewarm_pin()) << "a failed load leaves the pin unchanged";

  auto lease = run(stt::lease_engine(stt_, std::nullopt, "whisper-medium", "/m/medium.bin"));
  ASSERT_TRUE(lease);
  fail_load_.clear();
  // Forgets the loads made so far, including the one for the lease, so that an empty list below
  // proves the command started none.
  loads_.clear();
  EXPECT_EQ(invoke("set_dictation_prewarm", {{"enabled", true}}), Json(nullptr));
  // The pin is set although nothing was loaded for it: a deferral is a success, while a failed
  // load leaves the pin off.
  EXPECT_TRUE(stt_->prewarm_pin());
  EXPECT_TRUE(loads_.empty()) << "deferred while a job holds the engine";
}

TEST_F(SttCommandsTest, FnKeyStatusIsNull) {
  EXPECT_EQ(invoke("get_fn_key_status", {{"anything", 1}}), Json(nullptr));
}

// ---- dictation engine preparation ----

TEST_F(SttCommandsTest, DictationUsesTheLeasedModel) {
  // The next job's model is available too, so the result below shows that the lease takes
  // precedence over it.
  place("whisper-small");
  auto lease = run(stt::lease_engine(stt_, std::nullopt, "whisper-medium", "/m/medium.bin"));
  ASSERT_TRUE(lease);
  log::Capture capture;
  auto model = run(prepare_dictation_engine(stt_, engine()));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->model_id, "whisper-medium");
  EXPECT_EQ(model->model_path, "/m/medium.bin");
  bool logged = false;
  for (const auto& r : capture.records()) {
    logged |= r.message == "dictation: a job holds the engine; dictating on its model";
  }
  EXPECT_TRUE(logged);
}

TEST_F(SttCommandsTest, DictationPreparationLoadsTheNextJobModel) {
  auto missing = run(prepare_dictation_engine(stt_, engine()));
  ASSERT_FALSE(missing);
  // A model that is not on disk and one that fails to load give different kinds of error:
  // WhisperMissing here, Internal further down.
  EXPECT_EQ(missing.error().kind, stt::DictationError::Kind::WhisperMissing);
  EXPECT_EQ(missing.error().display(),
            "Speech model not available: whisper-small not downloaded (expected at " +
                model_path("whisper-small").string() + ")");

  place("whisper-small");
  fail_load_ = "whisper-small";
  auto failed = run(prepare_dictation_engine(stt_, engine()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, stt::DictationError::Kind::Internal);
  EXPECT_TRUE(failed.error().display().starts_with("internal dictation error: ensure_loaded: "));

  fail_load_.clear();
  auto model = run(prepare_dictation_engine(stt_, engine()));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->model_id, "whisper-small");
  EXPECT_EQ(model->model_path, model_path("whisper-small"));
  EXPECT_EQ(resident_id(), "whisper-small");
  ASSERT_TRUE(run(prepare_dictation_engine(stt_, engine())));
  // The two are the failed attempt and the one that succeeded; the last preparation added none.
  EXPECT_EQ(loads_.size(), 2u) << "a resident model is not loaded again";
}

}  // namespace
}  // namespace tolvanmere::commands
