// The library's job commands as the interface reaches them: by name through the command table,
// against a real library file, the real ffmpeg on generated media and a temporary application
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "commands/job_operations.hpp"
#include "commands/library_fixture.hpp"
#include "media/media_fixtures.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "support/fake_shell.hpp"
#include "util/paths.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using tolvanmere::testing::GeneratedMedia;
using tolvanmere::testing::write_file;

class JobCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage(queue_);
    app_->states().manage<platform::EventEmitter>(shell_);
    app_->states().manage(settings_);
  }

  // The new job's id, failing the test when the command fails.
  std::string enqueue(Json request, const std::string& command = "enqueue_job") {
    auto reply = invoke(command, {{"request", std::move(request)}});
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return "";
    EXPECT_EQ(reply->size(), 1u) << reply->dump();
    return reply->value("job_id", "");
  }

  // Every waiting request, taken out of the queue in order.
  std::vector<runtime::QueuedJob> drain() {
    std::vector<runtime::QueuedJob> out;
    while (auto job = util::block_on(runtime_, queue_->take_next())) {
      queue_->finish_current();
      out.push_back(std::move(*job));
    }
    return out;
  }

  void job(const std::string& id, const std::string& status, const std::string& path,
           const std::string& extra_columns = "", const std::string& extra_values = "") {
    exec(
        "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, max_speakers, "
        "model_id, status, created_at, updated_at, metadata_json" +
        extra_columns + ") VALUES ('" + id + "', 'Interview', '" + path +
        "', 'de', 1, 3, 'whisper-medium', '" + status + "', 1, 2, '{}'" + extra_values + ")");
  }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& call : shell_->calls()) {
      if (call.starts_with("emit transcription-event ")) out.push_back(call.substr(25));
    }
    return out;
  }

  void download(std::string_view model_id) {
    auto dir = models::models_dir();
    ASSERT_TRUE(dir) << dir.error();
    auto bundle = models::model_bundle(model_id);
    ASSERT_FALSE(bundle.empty()) << model_id;
    for (const auto& part : bundle) write_file(*dir / part.get().filename, "model bytes");
  }

  void engine(const std::string& name) {
    auto updated = util::block_on(
        runtime_, settings::update_settings(*settings_, [&](auto& s) { s.asr_engine = name; }));
    ASSERT_TRUE(updated) << updated.error();
  }

  fs::path file(const std::string& relative, const std::string& content = "media") {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return path;
  }

  std::shared_ptr<runtime::JobQueue> queue_ = std::make_shared<runtime::JobQueue>(runtime_);
  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
};

// ---- enqueue_job

TEST_F(JobCommandsTest, AMediaFileWithOnlyItsPathBecomesAQueuedJobWithTheDefaults) {
  const fs::path tone = GeneratedMedia::get()["tone.wav"];
  const std::string id = enqueue({{"path", tone.string()}});
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]"
                                              "{3}-[0-9a-f]{12}")));
  EXPECT_EQ(value("SELECT name, language, max_speakers, model_id, status, media_kind, origin, "
                  "metadata_json, source_kind, diarization_enabled, timecode_offset_seconds "
                  "FROM jobs WHERE id = '" +
                  id + "'"),
            "tone.wav|auto|0|whisper-large-v3-turbo|queued|audio|batch|{}|audio|0|NULL");
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  const auto& job = queued[0];
  EXPECT_EQ(job.job_id, id);
  EXPECT_EQ(job.path, tone.string());
  EXPECT_EQ(job.language, std::nullopt);
  EXPECT_EQ(job.max_speakers, std::nullopt);
  EXPECT_EQ(job.whisper_threads, std::nullopt);
  EXPECT_TRUE(job.use_vad);
  EXPECT_TRUE(job.parallel);
  EXPECT_FALSE(job.enable_diarization);
  EXPECT_EQ(job.paragraph_style, models::ParagraphStyle::Balanced);
  const std::string announced =
      "{\"event\":\"log\",\"level\":\"info\",\"message\":"
      "\"enqueued job " +
      id + " (" + tone.string() + ")\",\"job_id\":\"" + id + "\"}";
  EXPECT_EQ(events(), std::vector<std::string>{announced});
}

TEST_F(JobCommandsTest, NamesAndMediaKindsFollowThePath) {
  struct Case {
    Json request;
    std::string stored;  // name|media_kind
  } cases[] = {
      {{{"path", "/media/talk.wav"}, {"name", " \t\u3000"}}, "talk.wav|audio"},
      {{{"path", "/media/talk.wav"}, {"name", " Kept spaces "}}, " Kept spaces |audio"},
      {{{"path", "/media/CLIP.MOV"}}, "CLIP.MOV|video"},
      {{{"path", "/media/film.mkv/"}}, "film.mkv|audio"},
      {{{"path", "/"}}, "/|audio"},
      {{{"path", "/media/.."}}, "/media/..|audio"},
  };
  for (const auto& c : cases) {
    const std::string id = enqueue(c.request);
    EXPECT_EQ(value("SELECT name, media_kind FROM jobs WHERE id = '" + id + "'"), c.stored)
        << c.request.dump();
  }
}

TEST_F(JobCommandsTest, DedupeByPathReturnsTheOldestJobAndAddsNothing) {
  job("old", "done", "/media/a.wav");
  exec("UPDATE jobs SET created_at = 0 WHERE id = 'old'");
  job("newer", "error", "/other.wav", ", local_copy_path", ", '/media/a.wav'");
  shell_->clear();
  EXPECT_EQ(enqueue({{"path", "/media/a.wav"}, {"dedupe_by_path", true}}), "old");
  EXPECT_EQ(value("SELECT COUNT(*) FROM jobs"), "2");
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(events().empty());
  // Another letter case is another path; without the flag the same path gets a second job.
  enqueue({{"path", "/media/A.wav"}, {"dedupe_by_path", true}});
  enqueue({{"path", "/media/a.wav"}});
  EXPECT_EQ(value("SELECT COUNT(*) FROM jobs"), "4");
  EXPECT_EQ(drain().size(), 2u);
}

TEST_F(JobCommandsTest, TheStartTimecodeInTheFileIsStored) {
  struct Case {
    const char* file;
    std::string stored;  // offset|enabled|rate|drop|source
  } cases[] = {
      {"drop_frame.mov", "3599.9964|1|29.97002997003|1|smpte"},
      {"zero_timecode.mov", "0.0|0|25.0|0|smpte"},
      {"tone.wav", "NULL|0|NULL|0|NULL"},
  };
  for (const auto& c : cases) {
    const std::string id = enqueue({{"path", GeneratedMedia::get()[c.file].string()}});
    EXPECT_EQ(value("SELECT round(timecode_offset_seconds, 4), timecode_offset_enabled, "
                    "round(timecode_frame_rate, 11), timecode_drop_frame, timecode_source FROM "
                    "jobs WHERE id = '" +
                    id + "'"),
              c.stored)
        << c.file;
  }
}

TEST_F(JobCommandsTest, MeetingOriginAndTheNoteDraftGoOntoTheJob) {
  exec(
      "INSERT INTO meeting_note_drafts (recording_id, content_md, created_at, updated_at) "
      "VALUES ('rec-1', '# Notes', 5, 5)");
  const std::string meeting =
      enqueue({{"path", "/r/m.wav"}, {"origin", "meeting"}, {"session_id", "rec-1"}});
  const std::string other =
      enqueue({{"path", "/r/n.wav"}, {"origin", "Meeting"}, {"session_id", "no-draft"}});
  EXPECT_EQ(value("SELECT origin FROM jobs WHERE id = '" + meeting + "'"), "meeting");
  EXPECT_EQ(value("SELECT origin FROM jobs WHERE id = '" + other + "'"), "batch");
  EXPECT_EQ(rows("SELECT job_id, content_md FROM meeting_notes"),
            std::vector<std::string>{meeting + "|# Notes"});
  EXPECT_EQ(value("SELECT COUNT(*) FROM meeting_note_drafts"), "0");
}

TEST_F(JobCommandsTest, TheJobVocabularyHoldsJobFolderAndGlobalTerms) {
  exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  exec(
      "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, variants, added_at) VALUES "
      "('Folderterm', 'jargon', 'folder', 'f', '[]', 1), "
      "('Globalterm', 'jargon', 'global', NULL, '[]', 2)");
  enqueue({{"path", "/a.wav"}, {"folder_id", "f"}, {"hotwords", "Ada, Bob"}});
  enqueue({{"path", "/b.wav"}, {"folder_id", "f"}, {"global_vocab_resolved", true}});
  auto queued = drain();
  ASSERT_EQ(queued.size(), 2u);
  auto terms = [](const runtime::QueuedJob& job) {
    std::vector<std::string> out;
    for (const auto& t : job.vocabulary.terms) out.push_back(t.term);
    return out;
  };
  EXPECT_EQ(terms(queued[0]), (std::vector<std::string>{"Folderterm", "Globalterm"}));
  EXPECT_EQ(queued[0].vocabulary.hotwords_json, "Ada, Bob");
  EXPECT_EQ(terms(queued[1]), std::vector<std::string>{"Folderterm"});
}

TEST_F(JobCommandsTest, AFailureAfterTheRowIsWrittenMarksTheJobFailedInsteadOfLeavingItQueued) {
  exec("DROP TABLE meeting_note_drafts");
  auto reply = invoke("enqueue_job", {{"request", {{"path", "/a.wav"}, {"session_id", "rec"}}}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("promote read draft: no such table")) << reply.error();
  EXPECT_EQ(value("SELECT status, error_code FROM jobs"), "error|enqueue");
  EXPECT_TRUE(drain().empty());
}

TEST_F(JobCommandsTest, EnqueueRefusesBadRequestsAndUnknownFolders) {
  struct Case {
    Json request;
    std::string error_part;
  } cases[] = {
      {Json::object(), "missing field `path`"},
      {{{"path", "/a.wav"}, {"use_vad", nullptr}}, "use_vad"},
      {{{"path", "/a.wav"}, {"max_speakers", -1}}, "max_speakers"},
      {{{"path", "/a.wav"}, {"max_speakers", 65}}, "max_speakers must be at most 64"},
      {{{"path", "/a.wav"}, {"performance_mode", "fast"}}, "performance_mode"},
      {Json::array({"/a.wav", nullptr, nullptr}),
       "invalid length 3, expected struct EnqueueJobRequest with 18 elements"},
      {{{"path", "/a.wav"}, {"folder_id", "nowhere"}}, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto reply = invoke("enqueue_job", {{"request", c.request}});
    ASSERT_FALSE(reply) << c.request.dump();
    EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM jobs"), "0");
  EXPECT_TRUE(drain().empty());
}

TEST_F(JobCommandsTest, APerformanceModeTakesThreadsAndParallelismFromTheMachineProfile) {
  enqueue({{"path", "/a.wav"}, {"performance_mode", "maxspeed"}, {"parallel", false}});
  auto expected =
      models::recommend_profile(models::PerformanceMode::MaxSpeed, models::probe_hardware());
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].whisper_threads, expected.whisper_threads);
  EXPECT_EQ(queued[0].parallel, expected.parallel);
  EXPECT_EQ(queued[0].performance_mode, models::PerformanceMode::MaxSpeed);
}

TEST_F(JobCommandsTest, TheModelIsChosenFromTheEngineLanguagesAndDownloadedModels) {
  struct Case {
    std::string engine;
    std::vector<std::string_view> downloaded;
    Json language;
    std::string model;
  } cases[] = {
      {"whisper", {}, nullptr, "whisper-large-v3-turbo"},
      {"whisper", {"whisper-small", "whisper-medium"}, nullptr, "whisper-medium"},
      {"parakeet", {}, "auto", "parakeet-orvex"},
      {"parakeet", {"whisper-small"}, "de", "whisper-small"},
      {"parakeet", {"whisper-small", "parakeet-orvex"}, "de", "parakeet-orvex"},
      {"parakeet", {"whisper-small", "parakeet-orvex"}, "el", "whisper-small"},
      {"Parakeet", {"parakeet-orvex"}, "de", "whisper-large-v3-turbo"},
  };
  for (const auto& c : cases) {
    fs::remove_all(util::app_data_dir() / "models");
    for (auto id : c.downloaded) download(id);
    engine(c.engine);
    Json request = {{"path", "/a.wav"}};
    if (!c.language.is_null()) request["language"] = c.language;
    const std::string id = enqueue(request);
    EXPECT_EQ(value("SELECT model_id FROM jobs WHERE id = '" + id + "'"), c.model)
        << c.engine << " " << c.language.dump();
  }
  // A given model is taken as it is.
  const std::string id = enqueue({{"path", "/a.wav"}, {"model_id", "whisper-tiny-unknown"}});
  EXPECT_EQ(value("SELECT model_id FROM jobs WHERE id = '" + id + "'"), "whisper-tiny-unknown");
}

// ---- enqueue_document_job

TEST_F(JobCommandsTest, DocumentsAreClassifiedByTheirExtension) {
  exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  struct Case {
    Json request;
    std::string outcome;  // "kind|format|name|folder" or the error text
  } cases[] = {
      {{{"path", "/d/Notes.MD"}, {"folder_id", "f"}}, "document|text/markdown|Notes.MD|f"},
      {{{"path", "/d/cues.srt"}, {"name", "  "}}, "subtitle|text/srt|cues.srt|NULL"},
      {Json::array({"/d/a.pdf", nullptr, "Report"}), "document|application/pdf|Report|NULL"},
      {{{"path", "/d/a.mp4"}},
       "audio files use the transcription pipeline; call `enqueue_job` instead"},
      {{{"path", "/d/name."}}, "unsupported file extension: "},
      {{{"path", "/d/.hidden"}}, "path has no extension"},
      {{{"path", "/d/a.xyz"}}, "unsupported file extension: xyz"},
      {{{"path", "/d/a.txt"}, {"folder_id", "missing"}}, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto reply = invoke("enqueue_document_job", {{"request", c.request}});
    if (!reply) {
      EXPECT_NE(reply.error().find(c.outcome), std::string::npos) << reply.error();
      continue;
    }
    const std::string id = reply->value("job_id", "");
    EXPECT_EQ(value("SELECT source_kind, source_format, name, folder_id FROM jobs WHERE id = '" +
                    id + "'"),
              c.outcome);
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM jobs"), "3");
  EXPECT_EQ(drain().size(), 3u);
}

// ---- list_jobs and get_job

TEST_F(JobCommandsTest, TheListCountsRowsAndPreviewsOnlyDoneJobs) {
  job("done", "done", "/a.wav");
  job("running", "running", "/b.wav");
  job("help", "done", "/c.md", ", source_kind", ", 'app_doc'");
  exec("UPDATE jobs SET created_at = 5 WHERE id = 'running'");
  const std::string long_text(250, 'x');
  for (const std::string& id : {std::string("done"), std::string("running")}) {
    exec(
        "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
        "VALUES ('" +
        id + "', 3, 3, 4, 'S1', 'fourth'), ('" + id +
        "', 1, 1, 2, 'S1', 'Ünïcode'),"
        " ('" +
        id + "', 0, 0, 1, 'S1', 'first'), ('" + id + "', 2, 2, 3, 'S1', '" + long_text + "')");
  }
  exec(
      "INSERT INTO speakers (job_id, speaker_key, display_name) VALUES ('done', 'S1', 'Ann'), "
      "('done', 'S9', 'Unused')");
  auto reply = invoke("list_jobs", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)[0]["job"]["id"], "running");
  EXPECT_TRUE((*reply)[0]["preview_text"].is_null());
  const auto& done = (*reply)[1];
  EXPECT_EQ(done["job"].size(), 48u);
  EXPECT_EQ(done["segment_count"], 4);
  EXPECT_EQ(done["speaker_count"], 2);
  EXPECT_EQ(done["redaction_count"], 0);
  const std::string preview = done["preview_text"];
  EXPECT_EQ(preview, "first Ünïcode " + std::string(186, 'x'));
  EXPECT_TRUE(done["job"]["finished_at"].is_null());
}

TEST_F(JobCommandsTest, CountsAndPreviewsFollowEveryChangeOfTheSegments) {
  job("a", "done", "/a.wav");
  job("b", "done", "/b.wav");
  exec(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
      "VALUES ('a', 0, 0, 1, 'S1', 'one'), ('a', 1, 1, 2, 'S1', 'two')");
  auto listed = [&] {
    std::map<std::string, std::string> out;
    auto reply = invoke("list_jobs", Json::object());
    EXPECT_TRUE(reply) << reply.error();
    for (const auto& row : reply.value_or(Json::array())) {
      out[row["job"]["id"]] =
          std::to_string(row["segment_count"].get<int>()) + "|" +
          (row["preview_text"].is_null() ? std::string("null")
                                         : row["preview_text"].get<std::string>());
    }
    return out;
  };
  using Listed = std::map<std::string, std::string>;
  EXPECT_EQ(listed(), (Listed{{"a", "2|one two"}, {"b", "0|null"}}));
  struct Step {
    const char* sql;
    Listed expected;
  } steps[] = {
      {"INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
       "VALUES ('a', -1, 0, 0, 'S1', 'zero')",
       {{"a", "3|zero one two"}, {"b", "0|null"}}},
      {"UPDATE segments SET text = 'ONE' WHERE text = 'one'",
       {{"a", "3|zero ONE two"}, {"b", "0|null"}}},
      {"UPDATE segments SET position = 9 WHERE text = 'zero'",
       {{"a", "3|ONE two zero"}, {"b", "0|null"}}},
      {"UPDATE segments SET job_id = 'b' WHERE text = 'two'",
       {{"a", "2|ONE zero"}, {"b", "1|two"}}},
      {"DELETE FROM segments WHERE text = 'ONE'", {{"a", "1|zero"}, {"b", "1|two"}}},
      {"DELETE FROM jobs WHERE id = 'b'", {{"a", "1|zero"}}},
  };
  for (const auto& step : steps) {
    exec(step.sql);
    EXPECT_EQ(listed(), step.expected) << step.sql;
  }
}

TEST_F(JobCommandsTest, TheDetailCarriesSegmentsSpeakersAndWhetherTheMediaCanPlay) {
  const fs::path media = file("media/a.wav");
  job("j", "done", media.string());
  exec(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
      "VALUES ('j', 1, 1.5, 2, 'S2', 'two'), ('j', 0, 0, 1.5, 'S1', 'one')");
  exec("INSERT INTO speakers (job_id, speaker_key, display_name) VALUES ('j', 'S1', 'Ann')");
  exec(
      "INSERT INTO word_reviews (job_id, start_ms, end_ms, checked_at) VALUES ('j', 20, 30, 1), "
      "('j', 10, 40, 1)");
  auto detail = invoke("get_job", {{"jobId", "j"}});
  ASSERT_TRUE(detail) << detail.error();
  std::vector<std::string> keys;
  for (const auto& [key, _] : detail->items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"job", "segments", "speakers", "highlights", "redactions",
                                      "available_languages", "media_available", "checked_words"}));
  EXPECT_EQ((*detail)["segments"][0]["speaker"], "Ann");
  EXPECT_EQ((*detail)["segments"][1]["speaker"], "S2");
  EXPECT_EQ((*detail)["segments"][1]["start_seconds"], 1.5);
  EXPECT_EQ((*detail)["checked_words"], Json::parse("[[10,40],[20,30]]"));
  EXPECT_EQ((*detail)["media_available"], true);

  fs::remove(media);
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], false);
  fs::create_directories(media);  // a folder in its place is no media either
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], false);
  exec("UPDATE jobs SET source_kind = 'document' WHERE id = 'j'");
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], true);

  auto missing = invoke("get_job", {{"jobId", ""}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "job not found: ");
}

// ---- cancel_job and retry_job

TEST_F(JobCommandsTest, CancelTakesAWaitingJobOutAndMarksItCancelled) {
  const std::string id = enqueue({{"path", "/a.wav"}});
  shell_->clear();
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", id}}), true);
  EXPECT_EQ(value("SELECT status, updated_at = finished_at FROM jobs"), "cancelled|1");
  EXPECT_EQ(events(),
            std::vector<std::string>{R"({"event":"cancelled","job_id":")" + id + R"("})"});
  EXPECT_TRUE(drain().empty());
  // Nothing waits or runs under that id any more, and a row that merely says 'queued' is not
  // touched either.
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", id}}), false);
  job("stale", "queued", "/b.wav");
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", "stale"}}), false);
  EXPECT_EQ(value("SELECT status FROM jobs WHERE id = 'stale'"), "queued");
}

TEST_F(JobCommandsTest, RetryQueuesFailedAndCancelledJobsAgainUnderTheirOwnId) {
  const fs::path media = file("media/a.wav");
  struct Case {
    std::string status;
    std::string path;
    std::string error;  // empty: retried
  } cases[] = {
      {"error", media.string(), ""},
      {"cancelled", media.string(), ""},
      {"done", media.string(), "is not retryable (status must be error or cancelled)"},
      {"queued", media.string(), "is not retryable (status must be error or cancelled)"},
      {"error", (dir_ / "gone.wav").string(), "original file no longer exists at "},
      {"error", (dir_ / "media").string(), "original file no longer exists at "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "job" + std::to_string(n++);
    job(id, c.status, c.path, ", error_code, stage", ", 'pipeline', 'decode'");
    auto reply = invoke("retry_job", {{"jobId", id}});
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(value("SELECT status, error_code, stage FROM jobs WHERE id = '" + id + "'"),
                "queued|NULL|NULL");
      auto queued = drain();
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].job_id, id);
      EXPECT_EQ(queued[0].language, "de");
      EXPECT_EQ(queued[0].max_speakers, 3u);
      EXPECT_EQ(queued[0].model_id, "whisper-medium");
    } else {
      ASSERT_FALSE(reply) << id;
      EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
      EXPECT_EQ(value("SELECT status FROM jobs WHERE id = '" + id + "'"), c.status);
      EXPECT_TRUE(drain().empty());
    }
  }
  EXPECT_EQ(invoke("retry_job", {{"jobId", "none"}}).error(), "job not found: none");
}

// ---- transcribe_again

TEST_F(JobCommandsTest, TranscribeAgainMakesANewJobWithTheChosenEngine) {
  const fs::path media = file("media/a.wav");
  job("old", "done", media.string());
  exec("INSERT INTO meeting_preps (id, title, created_at, updated_at) VALUES ('p', 'T', 1, 1)");
  exec("UPDATE jobs SET prep_id = 'p' WHERE id = 'old'");
  download("parakeet-orvex");
  struct Case {
    Json engine;
    std::string language;
    std::string outcome;  // "name|model" or an error text
  } cases[] = {
      {"parakeet", "de", "Interview (Parakeet Orvex)|parakeet-orvex"},
      {"whisper", "de", "Interview (Whisper)|whisper-large-v3-turbo"},
      {"", "de", "Interview (Whisper)|whisper-large-v3-turbo"},
      {nullptr, "de", "Interview (again)|whisper-large-v3-turbo"},
      {"parakeet", "auto", "Interview (Parakeet Orvex)|parakeet-orvex"},
      {"parakeet", "sv",
       "Parakeet Orvex does not transcribe this recording's language, or is not downloaded"},
  };
  for (const auto& c : cases) {
    exec("UPDATE jobs SET language = '" + c.language + "' WHERE id = 'old'");
    Json request = {{"jobId", "old"}};
    if (!c.engine.is_null()) request["engine"] = c.engine;
    auto reply = invoke("transcribe_again", {{"request", request}});
    if (!reply) {
      EXPECT_EQ(reply.error(), c.outcome);
      continue;
    }
    const std::string id = (*reply)["job_id"];
    EXPECT_EQ(value("SELECT name, model_id FROM jobs WHERE id = '" + id + "'"), c.outcome);
    EXPECT_EQ(value("SELECT prep_id, max_speakers, status FROM jobs WHERE id = '" + id + "'"),
              "p|3|queued");
  }
  EXPECT_EQ(value("SELECT name, status FROM jobs WHERE id = 'old'"), "Interview|done");

  exec("UPDATE jobs SET source_kind = 'document' WHERE id = 'old'");
  EXPECT_EQ(invoke("transcribe_again", {{"request", {{"jobId", "old"}}}}).error(),
            "only a recording can be transcribed again");
}

// ---- delete_job and bulk_delete_jobs

TEST_F(JobCommandsTest, DeletionRemovesOnlyTheFilesTheApplicationMadeForTheJob) {
  const fs::path data = util::app_data_dir();
  const fs::path recording = file("data/com.tolvanmere.offline/recordings/rec1/audio.wav");
  file("data/com.tolvanmere.offline/recordings-old/keep.wav");
  const fs::path outside = file("elsewhere/user.wav");
  const fs::path escape_link = data / "recordings" / "link.wav";
  fs::create_symlink(outside, escape_link);
  file("data/com.tolvanmere.offline/imported/rec-job/copy.wav");
  file("data/com.tolvanmere.offline/playback/rec-job-0123456789ab.m4a");
  file("data/com.tolvanmere.offline/playback/rec-job-0123456789ab.m4a.partial");
  file("data/com.tolvanmere.offline/playback/rec-job.mp4");
  // The copy of another job whose id merely starts with this one's.
  file("data/com.tolvanmere.offline/playback/rec-job-b-0123456789ab.m4a");

  struct Case {
    std::string id;
    std::string path;
  } cases[] = {
      {"rec-job", recording.string()},
      {"traversal", (data / "recordings/../recordings-old/keep.wav").string()},
      {"user-file", outside.string()},
      {"through-link", escape_link.string()},
  };
  for (const auto& c : cases) {
    job(c.id, "done", c.path);
    exec(
        "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
        "VALUES ('" +
        c.id + "', 0, 0, 1, 'S1', 'hello')");
    ASSERT_TRUE(invoke("delete_job", {{"jobId", c.id}})) << c.id;
  }
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(recording.parent_path()));
  EXPECT_TRUE(fs::exists(data / "recordings"));
  EXPECT_TRUE(fs::exists(data / "recordings-old/keep.wav"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(data / "imported/rec-job"));
  EXPECT_FALSE(fs::exists(data / "playback/rec-job-0123456789ab.m4a"));
  EXPECT_FALSE(fs::exists(data / "playback/rec-job-0123456789ab.m4a.partial"));
  EXPECT_TRUE(fs::exists(data / "playback/rec-job.mp4"));
  EXPECT_TRUE(fs::exists(data / "playback/rec-job-b-0123456789ab.m4a"));
  EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM jobs) + (SELECT COUNT(*) FROM segments) + "
                  "(SELECT COUNT(*) FROM fts_segments)"),
            "0");
}

TEST_F(JobCommandsTest, AFailingStepLeavesTheWholeJobInPlace) {
  job("j", "done", "/a.wav");
  exec(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
      "VALUES ('j', 0, 0, 1, 'S1', 'hello')");
  exec("INSERT INTO speakers (job_id, speaker_key, display_name) VALUES ('j', 'S1', 'Ann')");
  exec("CREATE TRIGGER refuse BEFORE DELETE ON speakers BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto reply = invoke("delete_job", {{"jobId", "j"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "delete job j (speakers): kept");
  EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM jobs) || (SELECT COUNT(*) FROM segments)"), "11");
}

TEST_F(JobCommandsTest, BulkDeletionGoesOnPastFailuresAndWithdrawsQueuedJobs) {
  const std::string queued = enqueue({{"path", "/a.wav"}});
  job("b", "done", "/b.wav");
  job("bad", "done", "/c.wav");
  exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON jobs WHEN old.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto reply =
      invoke("bulk_delete_jobs", {{"request", {{"job_ids", {queued, "bad", "b", "b", "../x"}}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            Json::parse(R"({"deleted":4,"errors":["bad: delete job bad (jobs row): kept"]})"));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(rows("SELECT id FROM jobs"), std::vector<std::string>{"bad"});
  EXPECT_EQ(*invoke("bulk_delete_jobs", {{"request", {{"job_ids", Json::array()}}}}),
            Json::parse(R"({"deleted":0,"errors":[]})"));
}

// ---- start-up recovery

TEST_F(JobCommandsTest, RecoveryFailsRunningJobsAndQueuesWaitingOnesOldestFirst) {
  job("run1", "running", "/a.wav");
  job("run2", "running", "/b.wav");
  job("q2", "queued", "/c.wav");
  job("q1", "queued", "/d.wav");
  job("q3", "queued", "/e.wav");
  job("done", "done", "/f.wav");
  exec("UPDATE jobs SET created_at = 0 WHERE id = 'q1'");
  util::block_on(runtime_, recover_jobs_at_start({db_, queue_, settings_, shell_}));
  EXPECT_EQ(rows("SELECT id, status, error_code, updated_at = finished_at FROM jobs "
                 "WHERE error_code IS NOT NULL ORDER BY id"),
            (std::vector<std::string>{"run1|error|interrupted|1", "run2|error|interrupted|1"}));
  EXPECT_EQ(value("SELECT DISTINCT error_message FROM jobs WHERE status = 'error'"),
            "The app closed while this job was running. Retry to run it again.");
  std::vector<std::string> order;
  for (const auto& job : drain()) order.push_back(*job.job_id);
  EXPECT_EQ(order, (std::vector<std::string>{"q1", "q2", "q3"}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM jobs WHERE status = 'queued'"), "3");
}

}  // namespace
}  // namespace tolvanmere::commands
