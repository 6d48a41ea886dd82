// The whole transcription road with nothing faked: jobs enqueued through the command table of a
// real library reach the queue worker wired with the application's own hooks, which decode with
// ffmpeg, find speech with the real Silero model, transcribe on the real Whisper engine (a
// synthetic model writing a fixed script), diarise with the stand-in segmentation and embedding
// models, fuse, reflow and store. The failures of a real run end in the job's error code, a cancel
// while the arms run ends 'cancelled', the rows a closed process left behind are repaired as at
// start-up, and a subtitle file goes the document road.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/job_enqueue.hpp"
#include "jobs/job_operations.hpp"
#include "pipeline/app_hooks_fixture.hpp"

namespace tolvanmere::pipeline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Line {
  const char* voice;
  int pitch;
  const char* text;
};

// Two espeak-ng voices taking turns, a second of silence after each line, as a 16 kHz WAV.
fs::path dialogue_file(const fs::path& dir, const std::vector<Line>& script) {
  std::string parts;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto raw = dir / ("line" + std::to_string(i) + "-raw.wav");
    const auto padded = dir / ("line" + std::to_string(i) + ".wav");
    const std::string say =
        fmt::format("espeak-ng -v {} -p {} -s 150 -w '{}' '{}'", script[i].voice, script[i].pitch,
                    raw.string(), script[i].text);
    if (testing::shell(say) != 0) return {};
    if (testing::shell(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' pad {} 1.0", raw.string(),
                                   padded.string(), i == 0 ? 0.5 : 0.0)) != 0) {
      return {};
    }
    parts += " '" + padded.string() + "'";
  }
  const auto out = dir / "dialogue.wav";
  if (testing::shell("sox" + parts + " '" + out.string() + "'") != 0) return {};
  return out;
}

const std::vector<Line> kDialogue = {
    {"en+m3", 10, "Good morning, I wanted to talk about the quarterly numbers today."},
    {"en+f3", 90, "Of course, the sales team sent me their report yesterday evening."},
    {"en+m3", 10, "Great, then let us look at the figures for the northern region first."},
    {"en+f3", 90, "They grew by twelve percent, which is more than we expected."},
};

class PipelineEndToEnd : public testing::AppHooksFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    dialogue_ = dialogue_file(dir_.path(), kDialogue);
    ASSERT_FALSE(dialogue_.empty());
    start_worker();
  }

  std::string enqueue(const std::string& path, const std::string& model, bool parallel = true) {
    Json request = {{"path", path},
                    {"model_id", model},
                    {"language", "en"},
                    {"enable_diarization", true},
                    {"parallel", parallel}};
    auto id = invoke("enqueue_job", {{"request", request}});
    EXPECT_TRUE(id) << id.error();
    return id ? id->value("job_id", "") : std::string();
  }

  std::vector<std::string> stages_of(const std::string& id) {
    std::vector<std::string> stages;
    for (const auto& e : events_->for_job(id)) {
      if (e.value("event", "") == "progress" && (stages.empty() || stages.back() != e["stage"])) {
        stages.push_back(e["stage"]);
      }
    }
    return stages;
  }

  testing::ScopedEnv punct_env_{"TOLVANMERE_TERMINAL_PUNCT", std::nullopt};
  fs::path dialogue_;
};

TEST_F(PipelineEndToEnd, DialogueEndsDoneWithTwoSpeakersWordsAndParagraphs) {
  for (bool parallel : {true, false}) {
    const std::string id = enqueue(dialogue_.string(), "whisper-small", parallel);
    ASSERT_FALSE(id.empty());
    const Json final = events_->final_event(id);
    ASSERT_EQ(final.value("event", ""), "done") << final.dump();
    EXPECT_EQ(lib().value("jobs", "{status}|{IFNULL(error_code, '-')}", {{"id", id}}), "done|-");
    EXPECT_EQ(lib().rows("speakers", "speaker_key", {{"job_id", id}}, "speaker_key"),
              (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01"}))
        << "parallel " << parallel;

    // One paragraph per spoken line at least, each with the script's words timed inside it, in
    // time order, and the speakers taking turns as the voices do.
    const auto segments =
        lib().rows("segments", "{text}|{speaker_key}|{start_seconds}|{end_seconds}|{words_json}",
                   {{"job_id", id}}, "position");
    ASSERT_GE(segments.size(), kDialogue.size()) << "parallel " << parallel;
    std::set<std::string> keys;
    std::vector<std::string> turns;
    double previous_start = -1;
    for (const std::string& row : segments) {
      auto fields = std::vector<std::string>{};
      std::size_t at = 0;
      for (int i = 0; i < 4; ++i) {
        const auto bar = row.find('|', at);
        fields.push_back(row.substr(at, bar - at));
        at = bar + 1;
      }
      const Json words = Json::parse(row.substr(at));
      EXPECT_NE(fields[0].find("Hi there"), std::string::npos) << row;
      keys.insert(fields[1]);
      if (turns.empty() || turns.back() != fields[1]) turns.push_back(fields[1]);
      const double start = std::stod(fields[2]);
      const double end = std::stod(fields[3]);
      EXPECT_GE(start, previous_start) << row;
      EXPECT_LT(start, end) << row;
      previous_start = start;
      ASSERT_FALSE(words.empty()) << row;
      for (const auto& word : words) {
        EXPECT_GE(word["start"].get<double>(), start - 0.05) << row;
        EXPECT_LE(word["end"].get<double>(), end + 0.05) << row;
      }
    }
    EXPECT_EQ(keys, (std::set<std::string>{"SPEAKER_00", "SPEAKER_01"}));
    EXPECT_EQ(turns,
              (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_00", "SPEAKER_01"}))
        << "parallel " << parallel;

    const auto stages = stages_of(id);
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages[0], "decode");
    EXPECT_EQ(stages[1], "vad");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "transcribe"), stages.end());
  }
}

TEST_F(PipelineEndToEnd, RealFailuresEndInErrorWithThePipelineCode) {
  testing::write_file(dir_ / "broken.wav", "this is not audio");
  testing::write_file(models_ / catalogue_file("whisper-large-v3-turbo"), "not a ggml file");
  struct Case {
    std::string name;
    std::string model;
    fs::path path;
    std::string message_start;
    bool bad_media;  // the failure's stored code says the file is damaged
  } cases[] = {
      {"missing model file", "whisper-medium", dialogue_,
       "whisper-medium not downloaded (expected at ", false},
      {"model file that is no model", "whisper-large-v3-turbo", dialogue_,
       "The model file is incomplete or damaged. Download it again.", false},
      {"undecodable file", "whisper-small", dir_ / "broken.wav", "ffmpeg exited with status", true},
  };
  for (const auto& c : cases) {
    const std::string id = enqueue(c.path.string(), c.model);
    ASSERT_FALSE(id.empty()) << c.name;
    const Json final = events_->final_event(id);
    EXPECT_EQ(final.value("event", ""), "error") << c.name << ": " << final.dump();
    EXPECT_EQ(final.value("code", ""), "pipeline") << c.name;
    const std::string message = final.value("message", "");
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.name << ": " << message;
    EXPECT_EQ(lib().value("jobs", "{status}|{error_code}|{error_message}", {{"id", id}}),
              "error|pipeline|" + message)
        << c.name;
    EXPECT_EQ(lib().value("jobs", "{failure_code = 'bad_media'}", {{"id", id}}),
              c.bad_media ? "1" : "0")
        << c.name;
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", id}}), "0") << c.name;
  }
}

TEST_F(PipelineEndToEnd, CancelWhileTranscribingEndsCancelled) {
  // The first transcription progress (the only job's) sends the interface's cancel and waits for
  // its answer, so the run is still in its arms when the cancel lands.
  std::mutex mutex;
  std::string cancelled_id;
  Result<Json> answer = fail(std::string("not sent"));
  events_->on_event([&](const Json& e) {
    if (e.value("event", "") != "progress" || e.value("stage", "") != "transcribe") return;
    const std::string id = e.value("job_id", "");
    {
      std::lock_guard lock(mutex);
      if (!cancelled_id.empty() || id.empty()) return;
      cancelled_id = id;
    }
    std::thread canceller([&, id] { answer = invoke("cancel_job", {{"jobId", id}}); });
    canceller.join();
  });
  const std::string target = enqueue(dialogue_.string(), "whisper-small");
  ASSERT_FALSE(target.empty());
  const Json final = events_->final_event(target);
  events_->on_event(nullptr);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(cancelled_id, target) << "no transcription progress was sent";
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, true);
  EXPECT_EQ(final.value("event", ""), "cancelled") << final.dump();
  EXPECT_EQ(lib().value("jobs", "status", {{"id", target}}), "cancelled");
  EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", target}}), "0");
  EXPECT_EQ(lib().value("speakers", "COUNT(*)", {{"job_id", target}}), "0");
}

TEST_F(PipelineEndToEnd, RestartRepairsRunningJobsAndRunsQueuedOnes) {
  // The rows a previous process left behind: one cut off while it ran, one still waiting. The
  // queue starts empty, as after a restart.
  for (const auto& [id, status] :
       {std::pair{"left-running", "running"}, {"left-queued", "queued"}}) {
    db::NewJob job;
    job.id = id;
    job.name = "dialogue.wav";
    job.original_path = dialogue_.string();
    job.language = "en";
    job.diarization_enabled = true;
    job.model_id = "whisper-small";
    auto inserted = db_->with_lock([&](db::Connection& conn) { return db::insert_job(conn, job); });
    ASSERT_TRUE(inserted) << inserted.error();
    lib().update("jobs", {{"status", status}}, {{"id", id}});
  }
  jobs::JobServices services{db_, queue_, nullptr, events_};
  util::block_on(runtime_, jobs::recover_jobs_at_start(services));

  // The waiting job is rebuilt from its row and runs through, speakers included.
  EXPECT_EQ(events_->final_event("left-queued").value("event", ""), "done");
  EXPECT_EQ(lib().value("jobs", "status", {{"id", "left-queued"}}), "done");
  EXPECT_EQ(lib().rows("speakers", "speaker_key", {{"job_id", "left-queued"}}, "speaker_key"),
            (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01"}));

  // The cut-off job is not run again by itself: it waits as a retryable error.
  EXPECT_EQ(lib().value("jobs", "{status}|{error_code}|{error_message}", {{"id", "left-running"}}),
            "error|interrupted|The app closed while this job was running. Retry to run it "
            "again.");
  EXPECT_TRUE(events_->for_job("left-running").empty());
  auto retried = invoke("retry_job", {{"jobId", "left-running"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(events_->final_event("left-running").value("event", ""), "done");
  EXPECT_EQ(lib().value("jobs", "{status}|{IFNULL(error_code, '-')}", {{"id", "left-running"}}) +
                "|" + (lib().count("segments", {{"job_id", "left-running"}}) > 0 ? "1" : "0"),
            "done|-|1");
}

// Pictures without sound (a screen recording that had no audio source, a muted clip) finish as a
// video project without a transcript, marked so, whichever run takes them; a video whose sound
// track is silent still has sound and finishes as a recording without speech.
TEST_F(PipelineEndToEnd, PicturesWithoutSoundFinishAsAVideoWithoutATranscript) {
  const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=25 -t 3";
  const struct {
    std::string file;
    std::string inputs;
    bool parallel;
    std::string marked;  // the job's media kind and its mark of no sound
  } cases[] = {
      {"screen.mp4", picture + " -an", true, "video|1"},
      {"muted.mkv", picture + " -an", false, "video|1"},
      {"quiet.mp4", picture + " -f lavfi -i anullsrc=r=16000:cl=mono -t 3 -c:a aac", true,
       "video|-"},
  };
  for (const auto& c : cases) {
    const fs::path video = dir_ / c.file;
    ASSERT_EQ(testing::shell(fmt::format("ffmpeg -v error -y {} -c:v libx264 -pix_fmt yuv420p '{}'",
                                         c.inputs, video.string())),
              0)
        << c.file;
    const std::string id = enqueue(video.string(), "whisper-small", c.parallel);
    ASSERT_FALSE(id.empty()) << c.file;
    const Json final = events_->final_event(id);
    EXPECT_EQ(final.value("event", ""), "done") << c.file << ": " << final.dump();
    EXPECT_EQ(lib().value("jobs", "{status}|{IFNULL(error_code, '-')}|{IFNULL(error_message, '-')}",
                          {{"id", id}}),
              "done|-|-")
        << c.file;
    EXPECT_EQ(
        lib().value("jobs",
                    "{media_kind}|{IFNULL(json_extract(metadata_json, '$.no_audio_stream'), '-')}",
                    {{"id", id}}),
        c.marked)
        << c.file;
    EXPECT_EQ(lib().value("segments", "COUNT(*)", {{"job_id", id}}), "0") << c.file;
    EXPECT_NEAR(std::stod(lib().value("jobs", "duration_seconds", {{"id", id}})), 3.0, 0.2)
        << c.file;
    auto detail = invoke("get_job", {{"jobId", id}});
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(Json::parse((*detail)["job"]["metadata_json"].get<std::string>())
                  .value("no_audio_stream", false),
              c.marked == "video|1")
        << c.file;
  }
}

TEST_F(PipelineEndToEnd, SubtitleFileGoesTheDocumentRoad) {
  const fs::path srt = dir_ / "talk.srt";
  testing::write_file(srt,
                      "1\n00:00:01,000 --> 00:00:03,500\nWelcome to the talk.\n\n"
                      "2\n00:00:04,000 --> 00:00:06,250\nLet us begin with the results.\n");
  auto id = invoke("enqueue_document_job", {{"request", {{"path", srt.string()}}}});
  ASSERT_TRUE(id) << id.error();
  const std::string job_id = id->value("job_id", "");
  const Json final = events_->final_event(job_id);
  EXPECT_EQ(final.value("event", ""), "done") << final.dump();
  EXPECT_EQ(lib().value("jobs", "{status}|{source_kind}", {{"id", job_id}}), "done|subtitle");
  EXPECT_EQ(lib().rows("segments", "{start_seconds}|{end_seconds}|{text}", {{"job_id", job_id}},
                       "position"),
            (std::vector<std::string>{"1.0|3.5|Welcome to the talk.",
                                      "4.0|6.25|Let us begin with the results."}));
}

}  // namespace
}  // namespace tolvanmere::pipeline
