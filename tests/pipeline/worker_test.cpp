// The queue worker running real jobs end to end: a real library file, real ffmpeg decoding of
// generated speech, the real Silero model, and fake speech-engine and diariser arms. Each job ends
// with one final event and the row's final status; a cancel stops between chunks; a job deleted
// or cancelled while it runs stays so.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "commands/library_fixture.hpp"
#include "db/job_enqueue.hpp"
#include "db/job_status.hpp"
#include "media/playback.hpp"
#include "models/catalogue.hpp"
#include "pipeline/event_recorder.hpp"
#include "pipeline/job_run.hpp"
#include "pipeline/media_fixture.hpp"
#include "pipeline/worker_services.hpp"
#include "util/paths.hpp"

namespace tolvanmere::pipeline {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordingEmitter;

// What the fake arms saw and do.
struct FakeArms {
  std::atomic<int> recognitions{0};
  std::atomic<int> leases_alive{0};
  std::function<asio::awaitable<void>(int call)> on_recognize;
  // Where in each request the heard words begin, as a share of its length.
  std::atomic<double> words_from{0.0};
  // A recognition that fails (0: none).
  std::atomic<int> failing_call{0};
  std::atomic<bool> diarizer_fails{false};
  // The threads each recognition was asked for, in order.
  std::mutex mutex;
  std::vector<std::optional<std::uint32_t>> threads;
  // When set, the diariser ends only once the first recognition has begun, and says so.
  std::atomic<bool> diarize_during_first{false};
  std::atomic<bool> diarized{false};
};

// Waits on the coroutine's executor, in steps of 5 ms, until `done()`.
asio::awaitable<void> poll_until(std::function<bool()> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done()) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

class WorkerTest : public testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    std::filesystem::create_directories(models_);
    std::filesystem::copy_file(testing::kSileroModel, models_ / "silero-vad-v5.onnx");
    auto spec = models::find_model_spec("whisper-small");
    ASSERT_TRUE(spec);
    testing::write_file(models_ / std::string(spec->get().filename), "fake weights");
    speech_ = testing::speech_file(dir_.path(), "dialogue", 0.5,
                                   {"Good morning everyone, welcome to the meeting.",
                                    "Thank you, let us look at the numbers."},
                                   2.5);
    ASSERT_FALSE(speech_.empty());
    services_ = std::make_shared<WorkerServices>(make_services());
    runtime_.spawn(run_job_queue_worker(services_));
  }

  WorkerServices make_services() {
    auto services = testing::worker_services(runtime_, db_, events_, hooks(), queue_);
    services.keep_awake = [this] {
      ++keep_awake_requests_;
      return std::make_shared<int>(0);
    };
    services.exiting = [this] { return exiting_.load(); };
    return services;
  }

  // Each stretch of sound in a request (a chunk; several chunks share a packed window, apart by
  // their pauses) is heard as two sentences whose words span it; the diariser gives the first
  // half of the recording to speaker 0 and the rest to speaker 1.
  PipelineHooks hooks() {
    PipelineHooks hooks;
    auto arms = arms_;
    hooks.engine.acquire =
        [arms](const EngineRequest& request) -> asio::awaitable<Result<EngineLease>> {
      ++arms->leases_alive;
      auto hold = std::shared_ptr<void>(nullptr, [arms](void*) { --arms->leases_alive; });
      co_return EngineLease{request.model_id, request.model_path, false, hold};
    };
    hooks.engine.recognize =
        [arms](const EngineLease& lease,
               RecognitionRequest& request) -> asio::awaitable<Result<Recognition>> {
      {
        std::lock_guard lock(arms->mutex);
        arms->threads.push_back(request.threads);
      }
      int call = ++arms->recognitions;
      if (arms->on_recognize) co_await arms->on_recognize(call);
      if (call == arms->failing_call) co_return fail("recognizer stopped");
      if (lease.model_id.starts_with("parakeet-")) co_return Recognition{{}, ""};
      Recognition heard{{}, "en"};
      for (auto [start, end] : testing::sounding_stretches(request.samples)) {
        double from = start + (end - start) * arms->words_from;
        transcript::SttSegment segment{"First part here. Second part now", {}, from, end};
        const char* words[] = {"First", "part", "here.", "Second", "part", "now"};
        for (int i = 0; i < 6; ++i) {
          segment.words.push_back(
              {words[i], from + (end - from) * i / 6, from + (end - from) * (i + 1) / 6, 0.9});
        }
        heard.segments.push_back(std::move(segment));
      }
      co_return heard;
    };
    hooks.diarizer.choose = [](const std::optional<std::string>&, double,
                               DiarizerCpuShare) -> asio::awaitable<bool> { co_return true; };
    hooks.diarizer.diarize =
        [arms](
            const std::shared_ptr<const std::vector<float>>& samples,
            const std::optional<std::uint64_t>&,
            const std::function<bool(double)>& progress) -> asio::awaitable<Result<Diarization>> {
      if (arms->diarizer_fails) co_return fail("diarizer session torn down");
      if (arms->diarize_during_first) {
        std::function<bool()> begun = [arms] { return arms->recognitions >= 1; };
        co_await poll_until(std::move(begun));
        arms->diarized = true;
      }
      double half = samples->size() / 16000.0 / 2;
      if (!progress(50)) co_return fail("stopped after chunk 1 of 2");
      co_return Diarization{{{0, half, 0}, {half, 2 * half, 1}}, true};
    };
    return hooks;
  }

  void insert_row(const std::string& id, const std::string& model = "whisper-small",
                  const std::string& media_kind = "audio") {
    db::NewJob row;
    row.media_kind = media_kind;
    row.id = id;
    row.name = id;
    row.original_path = speech_.string();
    row.language = "auto";
    row.model_id = model;
    auto inserted = db_->with_lock([&](db::Connection& conn) { return db::insert_job(conn, row); });
    ASSERT_TRUE(inserted) << inserted.error();
  }

  QueuedJob job(const std::string& id, std::filesystem::path path = {}) {
    QueuedJob job;
    job.job_id = id;
    job.path = (path.empty() ? speech_ : path).string();
    job.model_id = "whisper-small";
    job.enable_diarization = true;
    job.paragraph_style = ParagraphStyle::Sentence;
    return job;
  }

  Json run(QueuedJob request) {
    std::string id = *request.job_id;
    util::block_on(runtime_, queue_->push(std::move(request)));
    return events_->final_event(id);
  }

  std::filesystem::path models_ = dir_ / "models";
  testing::ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  testing::ScopedEnv punct_env_{"TOLVANMERE_TERMINAL_PUNCT", std::nullopt};
  std::filesystem::path speech_;
  std::shared_ptr<RecordingEmitter> events_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>(runtime_);
  std::shared_ptr<FakeArms> arms_ = std::make_shared<FakeArms>();
  std::shared_ptr<WorkerServices> services_;
  std::atomic<int> keep_awake_requests_{0};
  std::atomic<bool> exiting_{false};
};

TEST_F(WorkerTest, ParallelAndSequentialRunsStoreSpeakersSegmentsAndParagraphs) {
  for (bool parallel : {true, false}) {
    std::string id = parallel ? "parallel-job" : "sequential-job";
    insert_row(id);
    QueuedJob request = job(id);
    request.parallel = parallel;
    Json final = run(std::move(request));
    ASSERT_EQ(final.value("event", ""), "done") << final.dump();

    EXPECT_EQ(
        lib().value("jobs", "{status}|{IFNULL(error_code, '-')}|{detected_language}", {{"id", id}}),
        "done|-|en");
    EXPECT_EQ(
        lib().rows("speakers", "{speaker_key}|{display_name}", {{"job_id", id}}, "speaker_key"),
        (std::vector<std::string>{"SPEAKER_00|Speaker 1", "SPEAKER_01|Speaker 2"}))
        << id;
    // Two chunks (the sentences), each reflowed into two paragraphs and punctuated.
    EXPECT_EQ(lib().rows("segments", "{position}|{speaker_key}|{text}|{source}", {{"job_id", id}},
                         "position"),
              (std::vector<std::string>{
                  "0|SPEAKER_00|First part here.|mixed", "1|SPEAKER_00|Second part now.|mixed",
                  "2|SPEAKER_01|First part here.|mixed", "3|SPEAKER_01|Second part now.|mixed"}))
        << id;
    EXPECT_EQ(lib().value("segments", "json_extract(words_json, '$[2].word')",
                          {{"job_id", id}, {"position", 1}}),
              "now.");
    auto profile = Json::parse(lib().value("jobs", "pipeline_profile_json", {{"id", id}}));
    EXPECT_EQ(profile["parallel"], parallel);
    EXPECT_EQ(profile["model_id"], "whisper-small");

    std::vector<std::string> stages;
    for (const auto& e : events_->for_job(id)) {
      if (e["event"] == "progress" && (stages.empty() || stages.back() != e["stage"])) {
        stages.push_back(e["stage"]);
      }
    }
    ASSERT_GE(stages.size(), 3u) << id;
    EXPECT_EQ(stages[0], "decode");
    EXPECT_EQ(stages[1], "vad");
    // The time left comes once recognition has done a window, never before.
    bool timed = false;
    for (const auto& e : events_->for_job(id)) {
      if (e["event"] != "progress") continue;
      if (e["stage"] == "decode" || e["stage"] == "vad") {
        EXPECT_FALSE(e.contains("remaining_s")) << e.dump();
      }
      if (e.contains("remaining_s")) {
        timed = true;
        EXPECT_GE(e["remaining_s"].get<double>(), 0.0) << e.dump();
      }
    }
    EXPECT_TRUE(timed) << id;
  }
  EXPECT_EQ(arms_->leases_alive, 0);
  EXPECT_EQ(keep_awake_requests_, 2);
}

TEST_F(WorkerTest, FailuresEndInErrorWithThePipelineCode) {
  testing::write_file(dir_ / "broken.wav", "this is not audio");
  struct Case {
    std::string id;
    std::string model;
    std::filesystem::path path;
    std::string message_start;
    std::string failure_code;  // stored beside the text for the interface
  } cases[] = {
      {"missing-model",
       "whisper-medium",
       {},
       "whisper-medium not downloaded (expected at ",
       "internal"},
      {"unknown-model", "no-such-model", {}, "unknown model no-such-model", "internal"},
      {"decode-failure", "whisper-small", dir_ / "broken.wav", "ffmpeg exited with status",
       "bad_media"},
  };
  for (const auto& c : cases) {
    insert_row(c.id, c.model);
    QueuedJob request = job(c.id, c.path);
    request.model_id = c.model;
    Json final = run(std::move(request));
    EXPECT_EQ(final.value("event", ""), "error") << c.id;
    EXPECT_EQ(final.value("code", ""), "pipeline") << c.id;
    std::string message = final.value("message", "");
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.id << ": " << message;
    EXPECT_EQ(lib().value("jobs", "{status}|{error_code}|{error_message}", {{"id", c.id}}),
              "error|pipeline|" + message);
    EXPECT_EQ(lib().value("jobs", "{failure_code}", {{"id", c.id}}), c.failure_code) << c.id;
    EXPECT_EQ(final.value("failure_code", ""), c.failure_code) << c.id;
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", c.id}}), "0");
  }
}

// A silent recording ends as one with speech but no recognised word does: a finished project
// without text, on either run and either engine.
TEST_F(WorkerTest, SilenceFinishesWithoutText) {
  for (const auto& part : models::model_bundle("parakeet-orvex")) {
    testing::write_file(models_ / std::string(part.get().filename), "fake weights");
  }
  auto silence = testing::silence_file(dir_.path(), 3.0);
  struct Case {
    std::string id;
    std::string model;
    bool parallel;
  } cases[] = {
      {"silent-parallel", "whisper-small", true},
      {"silent-sequential", "whisper-small", false},
      // Parakeet cuts the whole recording and hears no word in it.
      {"silent-parakeet", "parakeet-orvex", true},
  };
  for (const auto& c : cases) {
    insert_row(c.id, c.model);
    QueuedJob request = job(c.id, silence);
    request.model_id = c.model;
    request.parallel = c.parallel;
    Json final = run(std::move(request));
    EXPECT_EQ(final.value("event", ""), "done") << c.id << ": " << final.dump();
    EXPECT_EQ(lib().value("jobs", "{status}|{error_message}|{model_id}", {{"id", c.id}}),
              "done|NULL|" + c.model)
        << c.id;
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", c.id}}), "0") << c.id;
  }
}

TEST_F(WorkerTest, FailedSecondPassOverASkippedOpeningKeepsTheFirstPass) {
  insert_row("late-words");
  // Words heard only from the chunk's last third: the opening's speech is decoded again, and
  // that second pass (the second recognition) fails.
  arms_->words_from = 0.66;
  arms_->failing_call = 2;
  Json final = run(job("late-words"));
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  // The packed window of both chunks, then each chunk's opening again (the first one fails).
  EXPECT_GE(arms_->recognitions, 3);
  EXPECT_EQ(lib().rows("segments", "text", {{"job_id", "late-words"}}, "position"),
            (std::vector<std::string>{"First part here.", "Second part now.", "First part here.",
                                      "Second part now."}));
}

// Voice detection moves the row as it scores, up from 0 and before the next stage begins.
TEST_F(WorkerTest, VoiceDetectionReportsProgressBeforeItEnds) {
  insert_row("vad-progress");
  Json final = run(job("vad-progress"));
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  std::vector<double> vad;
  bool vad_after_next_stage = false;
  bool next_stage_seen = false;
  for (const Json& event : events_->for_job("vad-progress")) {
    if (event.value("event", "") != "progress") continue;
    if (event.value("stage", "") == "vad") {
      vad.push_back(event.value("percent", -1.0));
      vad_after_next_stage = vad_after_next_stage || next_stage_seen;
    } else if (!vad.empty()) {
      next_stage_seen = true;
    }
  }
  ASSERT_GE(vad.size(), 12u);
  EXPECT_EQ(vad.front(), 0.0);
  EXPECT_EQ(vad.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(vad.begin(), vad.end(), std::less_equal<>()))
      << "each figure is higher than the one before";
  EXPECT_FALSE(vad_after_next_stage);
}

// The program's own exit tears down whatever stage runs (the converter is ended, sessions go
// away): the job ends with the sentence a user reads, not the stage's error, in every stage.
TEST_F(WorkerTest, AnExitDuringAnyStageEndsTheJobAsInterrupted) {
  const auto vad_model = models_ / "silero-vad-v5.onnx";
  struct Case {
    std::string stage;  // the progress stage at which the exit begins
    std::function<void()> tear_down;
  } cases[] = {
      {"decode", [&] { testing::write_file(speech_, "gone"); }},
      {"vad",
       [&] {
         services_->pipeline.vad->model.reset();
         testing::write_file(vad_model, "unloaded");
       }},
      {"transcribe", [&] { arms_->failing_call = arms_->recognitions + 1; }},
      {"diarize", [&] { arms_->diarizer_fails = true; }},
  };
  const auto original = dir_ / "original.wav";
  std::filesystem::copy_file(speech_, original);
  for (const auto& c : cases) {
    const std::string id = "exit-in-" + c.stage;
    insert_row(id);
    std::atomic<bool> fired{false};
    events_->on_event([&](const Json& event) {
      if (event.value("event", "") == "progress" && event.value("stage", "") == c.stage &&
          !fired.exchange(true)) {
        exiting_ = true;
        c.tear_down();
      }
    });
    QueuedJob request = job(id);
    request.parallel = c.stage != "diarize";  // the sequential run has a stage of its own for it
    Json final = run(std::move(request));
    events_->on_event({});
    EXPECT_TRUE(fired) << c.stage;
    EXPECT_EQ(final.value("event", ""), "error") << c.stage;
    EXPECT_EQ(final.value("message", ""), db::kInterruptedMessage) << c.stage;
    EXPECT_EQ(lib().value("jobs", "{status}|{error_code}|{error_message}", {{"id", id}}),
              fmt::format("error|interrupted|{}", db::kInterruptedMessage))
        << c.stage;
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", id}}), "0") << c.stage;
    exiting_ = false;
    arms_->failing_call = 0;
    arms_->diarizer_fails = false;
    std::filesystem::copy_file(original, speech_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(testing::kSileroModel, vad_model,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Without an exit the same failure keeps its own text.
  insert_row("no-exit");
  arms_->diarizer_fails = true;
  QueuedJob request = job("no-exit");
  request.parallel = false;
  Json final = run(std::move(request));
  EXPECT_EQ(final.value("message", ""), "diarizer session torn down");
}

// A recording longer than one window (about 50 s of speech) with 8 threads asked: beside the
// diariser the recogniser takes 8 - 8 / 3; once the diariser has ended, all 8. Without
// diarisation every window has 8.
TEST_F(WorkerTest, TheRecogniserTakesTheDiarisersThreadsOnceItEnds) {
  const std::string sentence =
      "The quarterly numbers were reviewed by the whole team on Monday morning, and everyone "
      "agreed that the second half of the year needs a closer look at the travel budget.";
  const auto longer =
      testing::speech_file(dir_.path(), "longer", 0.5, std::vector<std::string>(6, sentence), 1.0);
  ASSERT_FALSE(longer.empty());
  struct Case {
    std::string id;
    bool diarize;
    std::uint32_t first;  // the threads of the first window; every later one has 8
  } cases[] = {{"beside-diariser", true, 6}, {"alone", false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    insert_row(c.id);
    arms_->recognitions = 0;
    arms_->threads.clear();
    arms_->diarized = false;
    arms_->diarize_during_first = c.diarize;
    auto arms = arms_;
    arms_->on_recognize = [arms](int call) -> asio::awaitable<void> {
      if (call != 1 || !arms->diarize_during_first) co_return;
      // The first window goes on until the diariser has ended and its arm has let go.
      std::function<bool()> diarized = [arms] { return arms->diarized.load(); };
      co_await poll_until(std::move(diarized));
      asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
      co_await settle.async_wait(asio::use_awaitable);
    };
    QueuedJob request = job(c.id, longer);
    request.enable_diarization = c.diarize;
    request.whisper_threads = 8;
    Json final = run(std::move(request));
    EXPECT_EQ(final.value("event", ""), "done") << final.dump();
    std::lock_guard lock(arms_->mutex);
    ASSERT_GE(arms_->threads.size(), 2u);
    EXPECT_EQ(arms_->threads.front(), c.first);
    for (std::size_t i = 1; i < arms_->threads.size(); ++i)
      EXPECT_EQ(arms_->threads[i], 8u) << "window " << i;
  }
}

TEST_F(WorkerTest, CancelStopsBetweenChunks) {
  insert_row("cancel-me");
  arms_->on_recognize = [this](int call) -> asio::awaitable<void> {
    if (call == 1) co_await queue_->cancel("cancel-me");
  };
  Json final = run(job("cancel-me"));
  EXPECT_EQ(final.value("event", ""), "cancelled");
  EXPECT_EQ(arms_->recognitions, 1);  // the first chunk finishes, the second never starts
  EXPECT_EQ(lib().value("jobs", "status", {{"id", "cancel-me"}}), "cancelled");
  EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", "cancel-me"}}), "0");
  EXPECT_EQ(arms_->leases_alive, 0);
}

TEST_F(WorkerTest, JobsChangedWhileRunningKeepTheirState) {
  struct Case {
    std::string id;
    std::function<void()> change;  // run while the first chunk is recognised
    std::string final_event;
    std::string rows_after;
  } cases[] = {
      {"deleted",
       [this] {
         lib().erase("jobs", {{"id", "deleted"}});
       },
       "error", "0"},
      {"cancelled-elsewhere",
       [this] {
         lib().update("jobs", {{"status", "cancelled"}}, {{"id", "cancelled-elsewhere"}});
       },
       "cancelled", "1"},
  };
  for (const auto& c : cases) {
    insert_row(c.id);
    arms_->recognitions = 0;
    std::function<void()> change = c.change;
    arms_->on_recognize = [change](int call) -> asio::awaitable<void> {
      if (call == 1) change();
      co_return;
    };
    Json final = run(job(c.id));
    EXPECT_EQ(final.value("event", ""), c.final_event) << c.id << " " << final.dump();
    EXPECT_EQ(lib().value("jobs", "COUNT(*)", {{"id", c.id}}), c.rows_after);
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", c.id}}), "0");
    EXPECT_EQ(lib().value("speakers", "COUNT(*)", {{"job_id", c.id}}), "0");
    if (c.rows_after == "1") {
      EXPECT_EQ(lib().value("jobs", "status", {{"id", c.id}}), "cancelled");
    }
  }
}

TEST_F(WorkerTest, ParakeetThatWritesNothingIsRunAgainWithWhisper) {
  for (const auto& part : models::model_bundle("parakeet-orvex")) {
    testing::write_file(models_ / std::string(part.get().filename), "fake weights");
  }
  insert_row("rerun", "parakeet-orvex");
  QueuedJob request = job("rerun");
  request.model_id = "parakeet-orvex";
  Json final = run(std::move(request));
  EXPECT_EQ(final.value("event", ""), "done") << final.dump();
  EXPECT_EQ(lib().value("jobs", "{status}|{model_id}", {{"id", "rerun"}}), "done|whisper-small");
  EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", "rerun"}}), "4");
  std::vector<std::string> notices;
  for (const auto& e : events_->for_job("rerun")) {
    if (e["event"] == "log" && e["level"] == "notice") notices.push_back(e["message"]);
  }
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Parakeet Orvex wrote nothing for this recording, which usually means it "
                         "is in a language Parakeet Orvex does not support. Transcribing it with "
                         "Whisper instead."}));

  // Without an installed Whisper model the job fails with the explanation.
  std::filesystem::remove(models_ /
                          std::string(models::find_model_spec("whisper-small")->get().filename));
  insert_row("no-whisper", "parakeet-orvex");
  QueuedJob second = job("no-whisper");
  second.model_id = "parakeet-orvex";
  Json failed = run(std::move(second));
  EXPECT_EQ(failed.value("event", ""), "error");
  EXPECT_EQ(
      failed.value("message", ""),
      "Parakeet Orvex wrote nothing for this recording, which usually means it is in a "
      "language Parakeet Orvex does not support. Download Whisper under Settings \xE2\x86\x92 "
      "Transcription, then choose Retry.");
}

TEST_F(WorkerTest, AJobQueuedTwiceRunsOnce) {
  // Start-up recovery and a retry both queue the same job before the worker reaches it; the
  // worker runs in push order, so once "after" has ended both entries have been taken.
  insert_row("twice");
  insert_row("after");
  util::block_on(runtime_, queue_->push(job("twice")));
  util::block_on(runtime_, queue_->push(job("twice")));
  EXPECT_EQ(run(job("after")).value("event", ""), "done");

  int runs = 0;
  int finals = 0;
  for (const Json& event : events_->for_job("twice")) {
    const std::string kind = event.value("event", "");
    if (kind == "progress" && event.value("stage", "") == "decode" &&
        event.value("percent", -1.0) == 0.0) {
      ++runs;
    }
    if (kind == "done" || kind == "error" || kind == "cancelled") ++finals;
  }
  EXPECT_EQ(runs, 1) << "the second entry found the job no longer queued";
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(lib().value("jobs", "status", {{"id", "twice"}}), "done");
  EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", "twice"}}),
            lib().value("segments", "COUNT(*)", {{"job_id", "after"}}));
}

TEST_F(WorkerTest, AFinishedMp3JobGetsItsPlayableCopyWithoutAPlayback) {
  services_->success_follow_ups =
      playback_copy_follow_up(runtime_, std::make_shared<media::PlaybackCopyLock>());
  const std::filesystem::path mp3 = dir_ / "dialogue.mp3";
  ASSERT_EQ(std::system(fmt::format("ffmpeg -loglevel error -y -i '{}' -c:a libmp3lame '{}'",
                                    speech_.string(), mp3.string())
                            .c_str()),
            0);
  insert_row("mp3-job");
  EXPECT_EQ(run(job("mp3-job", mp3)).value("event", ""), "done");
  const auto copy = util::playback_dir() / media::playback_copy_name("mp3-job", mp3);
  // Made in the background once the job is done; generous, only a guard against a hang.
  for (int i = 0; i < 600 && !std::filesystem::is_regular_file(copy); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(copy)) << copy;
  EXPECT_GT(std::filesystem::file_size(copy), 0u);
}

// The kind the name suggested gives way to what the file holds: the player shows a phone's film
// in .3gp, and no empty picture for sound alone in .mp4.
TEST_F(WorkerTest, TheMediaKindFollowsTheStreamsTheFileHolds) {
  struct Case {
    std::string id;
    std::string file;
    std::string named_kind;
    std::string inputs;  // besides the speech
    std::string output;
    std::string stored_kind;
  };
  const std::vector<Case> cases = {
      {"film-3gp", "phone.3gp", "audio", "-f lavfi -i testsrc=size=176x144:rate=15 ",
       "-map 1:v -map 0:a -c:v h263 -c:a aac -shortest", "video"},
      {"sound-mp4", "sound.mp4", "video", "", "-c:a aac", "audio"},
      {"cover-m4a", "cover.m4a", "audio", "-f lavfi -i color=red:size=32x32:duration=1 ",
       "-map 0:a -map 1:v -frames:v 1 -c:a aac -c:v png -disposition:v:0 attached_pic", "audio"},
  };
  for (const auto& c : cases) {
    const auto path = dir_ / c.file;
    ASSERT_EQ(std::system(fmt::format("ffmpeg -loglevel error -y -i '{}' {}{} '{}'",
                                      speech_.string(), c.inputs, c.output, path.string())
                              .c_str()),
              0)
        << c.id;
    insert_row(c.id, "whisper-small", c.named_kind);
    EXPECT_EQ(run(job(c.id, path)).value("event", ""), "done") << c.id;
    EXPECT_EQ(lib().value("jobs", "media_kind", {{"id", c.id}}), c.stored_kind) << c.id;
  }
}

TEST_F(WorkerTest, DeletedBeforeItStartsIsNotRecreated) {
  QueuedJob request = job("never-inserted");
  Json final = run(std::move(request));
  EXPECT_EQ(final.value("event", ""), "error");
  EXPECT_EQ(final.value("message", ""), "job never-inserted was deleted while it ran");
  EXPECT_EQ(lib().value("jobs", "COUNT(*)", {{"id", "never-inserted"}}), "0");
  EXPECT_EQ(arms_->recognitions, 0);
}

}  // namespace
}  // namespace tolvanmere::pipeline
