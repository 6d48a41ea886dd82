#pragma once
// A real library whose queue worker runs with the application's own hooks: the real Whisper
// engine on a synthetic model that hears every chunk as "Hi there." between <|0.00|> and
// <|1.00|>, the real Silero model, and the stand-in segmentation and embedding models, each
// installed under its catalogue name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/pipeline_hooks.hpp"
#include "commands/library_fixture.hpp"
#include "diarize/diarize_fixtures.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "pipeline/event_recorder.hpp"
#include "pipeline/job_run.hpp"
#include "pipeline/media_fixture.hpp"
#include "pipeline/worker_services.hpp"
#include "settings/settings_state.hpp"
#include "stt/engines.hpp"
#include "stt/stt_state.hpp"
#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::testing {

class AppHooksFixture : public LibraryFixture {
 protected:
  // The generators run once; each test copies their files.
  static void SetUpTestSuite() {
    diarize_models();
    whisper_ = new SyntheticWhisper(kHearsHiThere);
  }
  static void TearDownTestSuite() {
    delete whisper_;
    whisper_ = nullptr;
  }

  static std::string catalogue_file(std::string_view id) {
    auto spec = models::find_model_spec(id);
    EXPECT_TRUE(spec) << id;
    return spec ? std::string(spec->get().filename) : std::string(id);
  }

  // Installs the models, manages the states the hooks look up and starts the worker.
  void start_worker() {
    namespace fs = std::filesystem;
    ASSERT_TRUE(whisper_->ok());
    fs::create_directories(models_);
    fs::copy_file(kSileroModel, models_ / catalogue_file("silero-vad"));
    fs::copy_file(whisper_->model(), models_ / catalogue_file("whisper-small"));
    fs::copy_file(diarize_models() / "segmentation.onnx",
                  models_ / catalogue_file("pyannote-segmentation-3.0"));
    fs::copy_file(diarize_models() / "embedding.onnx",
                  models_ / catalogue_file("wespeaker-resnet34"));

    auto& states = app_->states();
    states.manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                            dir_ / "settings"));
    states.manage<events::EventEmitter>(events_);
    stt_ = stt::SttState::create(runtime_, stt::load_speech_engine, stt::decode_on_engine);
    states.manage(stt_);
    states.manage(queue_);
    states.manage(std::make_shared<models::DownloadLocks>());

    spawn_worker(runtime_, worker_services(runtime_, db_, events_,
                                           app::make_pipeline_hooks(states, db_), queue_));
  }

  static inline SyntheticWhisper* whisper_ = nullptr;
  std::filesystem::path models_ = dir_ / "models";
  ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  std::shared_ptr<RecordingEmitter> events_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<runtime::JobQueue> queue_ = std::make_shared<runtime::JobQueue>(runtime_);
  std::shared_ptr<stt::SttState> stt_;
};

}  // namespace tolvanmere::testing
