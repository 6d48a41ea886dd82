// The road of the custom vocabulary into recognition: terms written through the vocabulary
// commands of a real library are read when a job is queued through the command table, and the
// queue worker hands them, with the job's own typed terms, to the speech engine as its decoding
// hints: Whisper's initial prompt or Parakeet's term list. The engine arm is a fake that records
// what it was given; decoding and voice activity are real.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/library_fixture.hpp"
#include "models/catalogue.hpp"
#include "pipeline/event_recorder.hpp"
#include "pipeline/job_run.hpp"
#include "pipeline/media_fixture.hpp"
#include "pipeline/worker_services.hpp"
#include "settings/settings_state.hpp"

namespace tolvanmere::pipeline {
namespace {

using Json = nlohmann::ordered_json;

// The hints of every recognition since the last `take`; with `cancel_running` the next
// recognition cancels the job it belongs to.
struct EngineLog {
  std::mutex mutex;
  std::vector<DecodingHints> hints;
  bool cancel_running = false;

  std::vector<DecodingHints> take() {
    std::lock_guard lock(mutex);
    return std::exchange(hints, {});
  }
};

std::string prompt_of(const DecodingHints& hints) {
  if (const auto* prompt = std::get_if<transcript::VocabularyPrompt>(&hints)) return prompt->text;
  return "(no prompt)";
}

std::vector<std::string> terms_of(const DecodingHints& hints) {
  if (const auto* list = std::get_if<transcript::VocabularyHotwords>(&hints)) return list->terms;
  return {"(no term list)"};
}

class JobVocabularyHints : public testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(testing::kSileroModel, models_ / "silero-vad-v5.onnx");
    for (const char* id : {"whisper-small", "parakeet-orvex"}) {
      for (const models::ModelSpec& spec : models::model_bundle(id)) {
        testing::write_file(models_ / std::string(spec.filename), "stand-in weights");
      }
    }
    speech_ = testing::speech_file(dir_.path(), "survey", 0.5,
                                   {"The harbour survey starts at the eastern quay."}, 1.5);
    ASSERT_FALSE(speech_.empty());

    auto& states = app_->states();
    states.manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                            dir_ / "settings"));
    states.manage<events::EventEmitter>(events_);
    states.manage(queue_);
    testing::spawn_worker(runtime_,
                          testing::worker_services(runtime_, db_, events_, hooks(), queue_));
  }

  PipelineHooks hooks() {
    PipelineHooks hooks;
    hooks.engine.acquire =
        [](const EngineRequest& request) -> asio::awaitable<Result<EngineLease>> {
      co_return EngineLease{request.model_id, request.model_path, false, nullptr};
    };
    auto log = log_;
    auto queue = queue_;
    hooks.engine.recognize =
        [log, queue](const EngineLease&,
                     RecognitionRequest& request) -> asio::awaitable<Result<Recognition>> {
      bool cancel = false;
      {
        std::lock_guard lock(log->mutex);
        log->hints.push_back(request.hints);
        cancel = std::exchange(log->cancel_running, false);
      }
      if (auto running = queue->running_job_id(); cancel && running) {
        co_await queue->cancel(*running);
      }
      const double length = static_cast<double>(request.samples.size()) / 16000.0;
      transcript::SttSegment segment{"The harbour survey starts.", {}, 0.0, length};
      const char* words[] = {"The", "harbour", "survey", "starts."};
      for (int i = 0; i < 4; ++i)
        segment.words.push_back({words[i], length * i / 4, length * (i + 1) / 4, 0.9});
      co_return Recognition{{segment}, "en"};
    };
    return hooks;
  }

  Json call(const std::string& name, Json payload) {
    auto reply = invoke(name, std::move(payload));
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply.value_or(Json());
  }

  std::string enqueue(Json request) {
    request["path"] = speech_.string();
    request["language"] = "en";
    return call("enqueue_job", {{"request", std::move(request)}})["job_id"].get<std::string>();
  }

  void import_rows(Json rows) {
    Json summary = call("import_vocabulary", {{"request", {{"rows", std::move(rows)}}}});
    ASSERT_EQ(summary.value("skipped", -1), 0) << summary.dump();
  }

  // The distinct hints the engine was given while the job ran to its `count`-th end.
  std::vector<DecodingHints> run_to_end(const std::string& job_id, const std::string& expected,
                                        int count = 1) {
    Json final = events_->final_event(job_id, count);
    EXPECT_EQ(final.value("event", ""), expected) << final.dump();
    auto seen = log_->take();
    EXPECT_FALSE(seen.empty()) << job_id;
    return seen;
  }

  std::filesystem::path models_ = dir_ / "models";
  testing::ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  std::filesystem::path speech_;
  std::shared_ptr<testing::RecordingEmitter> events_ =
      std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>(runtime_);
  std::shared_ptr<EngineLog> log_ = std::make_shared<EngineLog>();
};

TEST_F(JobVocabularyHints, FolderAndGlobalTermsFollowTheTypedOnesIntoEachEngine) {
  const auto harbour =
      call("create_folder", {{"request", {{"name", "Harbour"}}}})["id"].get<std::string>();
  const auto other =
      call("create_folder", {{"request", {{"name", "Other"}}}})["id"].get<std::string>();
  import_rows(Json::array({
      {{"term", "Dunhallow"}, {"kind", "proper_noun"}, {"scope_kind", "global"}},
      {{"term", "Ilsabet Vantongeren"},
       {"kind", "proper_noun"},
       {"scope_kind", "folder"},
       {"scope_id", harbour}},
      {{"term", "Elsewhere"}, {"kind", "jargon"}, {"scope_kind", "folder"}, {"scope_id", other}},
      {{"term", "Stranger"}, {"kind", "jargon"}, {"scope_kind", "job"}, {"scope_id", "no-job"}},
  }));

  struct Case {
    const char* model;
    bool global_resolved;
    std::string prompt;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      // The typed terms lead; the folder's term comes before the global one.
      {"whisper-small", false, "Marrowick, Ilsabet Vantongeren, Dunhallow.", {}},
      // A list the interface already filled with the global terms leaves them out; a name of
      // several words is also boosted by its long capitalised words.
      {"parakeet-orvex", true, "", {"Marrowick", "Ilsabet Vantongeren", "Ilsabet", "Vantongeren"}}};
  for (const Case& c : cases) {
    const std::string id = enqueue({{"model_id", c.model},
                                    {"folder_id", harbour},
                                    {"hotwords", "Marrowick"},
                                    {"global_vocab_resolved", c.global_resolved}});
    for (const DecodingHints& hints : run_to_end(id, "done")) {
      if (c.terms.empty()) {
        EXPECT_EQ(prompt_of(hints), c.prompt) << c.model;
      } else {
        EXPECT_EQ(terms_of(hints), c.terms) << c.model << ", prompt: " << prompt_of(hints);
      }
    }
  }
}

TEST_F(JobVocabularyHints, TermsAreReadEachTimeTheJobIsQueued) {
  import_rows(
      Json::array({{{"term", "Dunhallow"}, {"kind", "proper_noun"}, {"scope_kind", "global"}}}));
  {
    std::lock_guard lock(log_->mutex);
    log_->cancel_running = true;
  }
  const std::string id = enqueue({{"model_id", "whisper-small"}});
  for (const DecodingHints& hints : run_to_end(id, "cancelled")) {
    EXPECT_EQ(prompt_of(hints), "Dunhallow.");
  }

  // Between the two runs the job gets a term of its own and the global term goes.
  import_rows(Json::array({{{"term", "Fenwright"},
                            {"kind", "typo"},
                            {"scope_kind", "job"},
                            {"scope_id", id},
                            {"variants", Json::array({"Fen right"})}}}));
  const auto global = lib().rows("vocabulary", "id", {{"term", "Dunhallow"}});
  ASSERT_EQ(global.size(), 1u);
  call("delete_vocabulary_term", {{"id", std::stoll(global[0])}});
  call("retry_job", {{"jobId", id}});
  for (const DecodingHints& hints : run_to_end(id, "done", 2)) {
    EXPECT_EQ(prompt_of(hints), "Fenwright.");
  }
}

}  // namespace
}  // namespace tolvanmere::pipeline
