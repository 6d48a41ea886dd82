// The library's job commands as the interface reaches them: by name through the command table,
// against a real library file, the real ffmpeg on generated media and a temporary application
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "commands/library_fixture.hpp"
#include "db/job_reads.hpp"
#include "jobs/job_operations.hpp"
#include "media/media_fixtures.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "support/fake_shell.hpp"
#include "support/model_stand_ins.hpp"
#include "util/paths.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using tolvanmere::testing::GeneratedMedia;
using tolvanmere::testing::write_file;

// Each test calls a command by name through the base fixture's invoke and then looks at three
// places: the rows in the library, the requests waiting in queue_, and the calls shell_ recorded.
// Rows can also be put in directly with job() and segment(), which bypass the commands, so a test
// can start from a state that no command has produced.
class JobCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage(queue_);
    // The type is given explicitly so that the fake is registered as the EventEmitter interface;
    // deduced from shell_, it would be registered as a FakeShell instead. The fixture keeps its
    // own pointer to the same object, which is how events() sees what the commands emitted.
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(settings_);
  }

  // The new job's id, failing the test when the command fails.
  std::string enqueue(Json request, const std::string& command = "enqueue_job") {
    // The failure checks here are EXPECT, not ASSERT, because a function that returns a value
    // cannot use ASSERT. A failed command therefore gives "" and the test runs on, so later
    // mismatches on an empty id follow from the first failure reported.
    auto reply = invoke(command, {{"request", std::move(request)}});
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return "";
    // The reply must hold one field, the job id, so a field added to the reply fails every test
    // that uses this helper.
    EXPECT_EQ(reply->size(), 1u) << reply->dump();
    return reply->value("job_id", "");
  }

  // Every waiting request, taken out of the queue in order.
  std::vector<runtime::QueuedJob> drain() {
    // Nothing is transcribed: each request is taken and at once reported finished, so the queue
    // can hand out the next one, until take_next gives none. The job rows are not touched and
    // still say 'queued' afterwards. Since the queue is left empty, a later call returns just what
    // was added in between.
    std::vector<runtime::QueuedJob> out;
    while (auto job = util::block_on(runtime_, queue_->take_next())) {
      queue_->finish_current();
      out.push_back(std::move(*job));
    }
    return out;
  }

  // Writes a row straight into the table without queueing anything or emitting an event. The tests
  // use `more` for columns the base row lacks, such as error_code or local_copy_path; a column
  // already listed here, such as created_at or language, is changed afterwards with lib().update.
  // All rows start with created_at 1, so a test about age has to move one of them.
  void job(const std::string& id, const std::string& status, const std::string& path,
           const tolvanmere::testing::Cells& more = {}) {
    tolvanmere::testing::Cells row{{"name", "Interview"}, {"original_path", path},
                                   {"language", "de"},    {"diarization_enabled", 1},
                                   {"max_speakers", 3},   {"model_id", "whisper-medium"},
                                   {"status", status},    {"created_at", 1},
                                   {"updated_at", 2},     {"metadata_json", "{}"}};
    row.insert(row.end(), more.begin(), more.end());
    lib().job(id, row);
  }

  // A segment of `job` with the speaker S1 and the end a second after the start.
  void segment(const std::string& job, int position, double start, const std::string& text) {
    lib().segment(job, text,
                  {{"position", position},
                   {"start_seconds", start},
                   {"end_seconds", start + 1},
                   {"speaker_key", "S1"}});
  }

  // Keeps the transcription events and drops the other calls the shell recorded. The prefix "emit
  // transcription-event " is 25 characters long, so substr(25) leaves the bare JSON text, and
  // tests compare it character by character, key order included.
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
    for (const auto& part : bundle) testing::place_model_stand_in(*dir, part, "model bytes");
  }

  // Changes the engine through the settings' own update function. The lambda captures `name` by
  // reference, which holds because block_on waits for the update to end before this function
  // returns.
  void engine(const std::string& name) {
    auto updated = util::block_on(
        runtime_, settings::update_settings(*settings_, [&](auto& s) { s.asr_engine = name; }));
    ASSERT_TRUE(updated) << updated.error();
  }

  // Creates the file and its parent folders under the test's temporary folder. A path that starts
  // with data/com.tolvanmere.offline/ lands in util::app_data_dir(), which is how the deletion
  // test tells the application's own files from a user's.
  fs::path file(const std::string& relative, const std::string& content = "media") {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return path;
  }

  // The queue, shell and settings are shared pointers because the app's states hold them too after
  // SetUp. Test and commands therefore work on the same objects, and a request that a command
  // queues is the one drain() takes out.
  std::shared_ptr<runtime::JobQueue> queue_ = std::make_shared<runtime::JobQueue>(runtime_);
  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
  // Starts from the default settings, with the test's temporary folder as the directory they
  // belong to.
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
};

// ---- enqueue_job

TEST_F(JobCommandsTest, AMediaFileWithOnlyItsPathBecomesAQueuedJobWithTheDefaults) {
  const fs::path tone = GeneratedMedia::get()["tone.wav"];
  const std::string id = enqueue({{"path", tone.string()}});
  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]"
                                              "{3}-[0-9a-f]{12}")));
  EXPECT_EQ(lib().value("jobs",
                        "{name}|{language}|{max_speakers}|{model_id}|{status}|{media_kind}|"
                        "{origin}|{metadata_json}|{source_kind}|{diarization_enabled}|"
                        "{timecode_offset_seconds}",
                        {{"id", id}}),
            "tone.wav|auto|0|whisper-small|queued|audio|batch|{}|audio|0|NULL");
  // The row and the queued request express "not given" differently. For the same job the row holds
  // the language "auto" and 0 speakers, while the request has no value for either.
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
  // The event is compared as whole text, so the order of its keys (event, level, message, job_id)
  // is part of what is checked, as is the path inside the message.
  const std::string announced =
      "{\"event\":\"log\",\"level\":\"info\",\"message\":"
      "\"enqueued job " +
      id + " (" + tone.string() + ")\",\"job_id\":\"" + id + "\"}";
  EXPECT_EQ(events(), std::vector<std::string>{announced});
}

// A name made up of white space, including the wide space U+3000, counts as absent and gives way
// to the file's name, while a name with other characters is stored with its outer spaces.
// "/media/film.mkv/" loses its slash in the name, yet its kind is audio, not video. "/" and
// "/media/.." have no file name to use, so the whole path becomes the name.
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
    EXPECT_EQ(lib().value("jobs", "{name}|{media_kind}", {{"id", id}}), c.stored)
        << c.request.dump();
  }
}

// Both rows match the path, one by original_path and the other by local_copy_path, and the older
// one is returned whatever its status. Such a hit must have no side effect: no new row, no queued
// request and no event.
TEST_F(JobCommandsTest, DedupeByPathReturnsTheOldestJobAndAddsNothing) {
  job("old", "done", "/media/a.wav");
  // job() gives both rows the same created_at, so without this step neither would be the older
  // one.
  lib().update("jobs", {{"created_at", 0}}, {{"id", "old"}});
  job("newer", "error", "/other.wav", {{"local_copy_path", "/media/a.wav"}});
  shell_->clear();
  EXPECT_EQ(enqueue({{"path", "/media/a.wav"}, {"dedupe_by_path", true}}), "old");
  EXPECT_EQ(lib().count("jobs"), 2);
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(events().empty());
  // Another letter case is another path; without the flag the same path gets a second job.
  enqueue({{"path", "/media/A.wav"}, {"dedupe_by_path", true}});
  enqueue({{"path", "/media/a.wav"}});
  // The two rows from the start plus the two just enqueued; the hit on "old" added none.
  EXPECT_EQ(lib().count("jobs"), 4);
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
    EXPECT_EQ(lib().value("jobs",
                          "{round(timecode_offset_seconds, 4)}|{timecode_offset_enabled}|"
                          "{round(timecode_frame_rate, 11)}|{timecode_drop_frame}|"
                          "{timecode_source}",
                          {{"id", id}}),
              c.stored)
        << c.file;
  }
}

// The draft is found by the session id given with the request. It becomes a note of the new job
// and leaves the drafts table, so it exists once. A session without a draft is no error and adds
// no note. The origin is matched by exact case: "Meeting" is stored as "batch".
TEST_F(JobCommandsTest, MeetingOriginAndTheNoteDraftGoOntoTheJob) {
  lib().insert(
      "meeting_note_drafts",
      {{"recording_id", "rec-1"}, {"content_md", "# Notes"}, {"created_at", 5}, {"updated_at", 5}});
  const std::string meeting =
      enqueue({{"path", "/r/m.wav"}, {"origin", "meeting"}, {"session_id", "rec-1"}});
  const std::string other =
      enqueue({{"path", "/r/n.wav"}, {"origin", "Meeting"}, {"session_id", "no-draft"}});
  EXPECT_EQ(lib().value("jobs", "origin", {{"id", meeting}}), "meeting");
  EXPECT_EQ(lib().value("jobs", "origin", {{"id", other}}), "batch");
  EXPECT_EQ(lib().rows("meeting_notes", "{job_id}|{content_md}"),
            std::vector<std::string>{meeting + "|# Notes"});
  EXPECT_EQ(lib().count("meeting_note_drafts"), 0);
}

TEST_F(JobCommandsTest, TheJobVocabularyHoldsJobFolderAndGlobalTerms) {
  lib().folder("f", "F", {{"created_at", 1}, {"updated_at", 1}});
  lib().insert("vocabulary", {{"term", "Folderterm"},
                              {"kind", "jargon"},
                              {"scope_kind", "folder"},
                              {"scope_id", "f"},
                              {"variants", "[]"},
                              {"added_at", 1}});
  lib().insert("vocabulary", {{"term", "Globalterm"},
                              {"kind", "jargon"},
                              {"scope_kind", "global"},
                              {"scope_id", nullptr},
                              {"variants", "[]"},
                              {"added_at", 2}});
  // The two requests differ in the flag: global_vocab_resolved leaves the global terms out of the
  // second job, while the folder's term stays in both.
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
  // The hotwords text is passed on unchanged, so despite the field's name it need not be JSON.
  EXPECT_EQ(queued[0].vocabulary.hotwords_json, "Ada, Bob");
  EXPECT_EQ(terms(queued[1]), std::vector<std::string>{"Folderterm"});
}

TEST_F(JobCommandsTest, AFailureAfterTheRowIsWrittenMarksTheJobFailedInsteadOfLeavingItQueued) {
  // The session id makes the command look for a note draft, and with the table gone that read
  // fails after the job's row has been inserted. The row must then say 'error', because no queued
  // request exists that would ever move it on from 'queued'.
  lib().drop_table("meeting_note_drafts");
  auto reply = invoke("enqueue_job", {{"request", {{"path", "/a.wav"}, {"session_id", "rec"}}}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with("promote read draft: no such table"))
      << reply.error();
  EXPECT_EQ(lib().value("jobs", "{status}|{error_code}"), "error|enqueue");
  EXPECT_TRUE(drain().empty());
}

// An optional field may be left out, but use_vad does not take null. A request may also be an
// array of its fields in order, and then three elements are too few. In the last case the
// database's foreign key refuses the folder during the insert, so unlike the failure after the
// insert in the test above, no row stays behind.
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
    // Looks for a part of the message, since some cases give just the name of the field that the
    // text has to mention.
    EXPECT_NE(reply.error().text().find(c.error_part), std::string::npos) << reply.error();
  }
  EXPECT_EQ(lib().count("jobs"), 0);
  EXPECT_TRUE(drain().empty());
}

TEST_F(JobCommandsTest, APerformanceModeTakesThreadsAndParallelismFromTheMachineProfile) {
  enqueue({{"path", "/a.wav"}, {"performance_mode", "maxspeed"}, {"parallel", false}});
  // The expected profile is computed on the machine the test runs on, by the same two functions,
  // so no thread count is written down here. The request says parallel is false, but with a
  // performance mode the profile's value is the one that counts.
  auto expected =
      models::recommend_profile(models::PerformanceMode::MaxSpeed, models::probe_hardware());
  auto queued = drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].whisper_threads, expected.whisper_threads);
  EXPECT_EQ(queued[0].parallel, expected.parallel);
  EXPECT_EQ(queued[0].performance_mode, models::PerformanceMode::MaxSpeed);
}

TEST_F(JobCommandsTest, TheModelIsChosenFromTheEngineLanguagesAndDownloadedModels) {
  // The downloaded list is the complete set of models present for that case, and a null language
  // leaves the field out of the request. The cases show that the engine setting is a preference:
  // with Parakeet set and both models present, "de" gives parakeet-orvex but "el" falls back to
  // whisper-small. The setting is matched by exact case, so "Parakeet" selects Whisper.
  struct Case {
    std::string engine;
    std::vector<std::string_view> downloaded;
    Json language;
    std::string model;
  } cases[] = {
      // Nothing downloaded: the Whisper model the program offers, whatever the engine.
      {"whisper", {}, nullptr, "whisper-small"},
      {"parakeet", {}, "auto", "whisper-small"},
      {"whisper", {"whisper-small", "whisper-medium"}, nullptr, "whisper-medium"},
      {"parakeet", {"whisper-medium"}, "auto", "whisper-medium"},
      {"parakeet", {"whisper-small"}, "de", "whisper-small"},
      {"parakeet", {"parakeet-orvex"}, "auto", "parakeet-orvex"},
      {"parakeet", {"whisper-small", "parakeet-orvex"}, "de", "parakeet-orvex"},
      {"parakeet", {"whisper-small", "parakeet-orvex"}, "el", "whisper-small"},
      {"Parakeet", {"parakeet-orvex"}, "de", "whisper-small"},
  };
  for (const auto& c : cases) {
    // Each case begins with no models; files left from the case before would change which model is
    // chosen.
    fs::remove_all(util::app_data_dir() / "models");
    for (auto id : c.downloaded) download(id);
    engine(c.engine);
    Json request = {{"path", "/a.wav"}};
    if (!c.language.is_null()) request["language"] = c.language;
    const std::string id = enqueue(request);
    EXPECT_EQ(lib().value("jobs", "model_id", {{"id", id}}), c.model)
        << c.engine << " " << c.language.dump();
  }
  // A given model is taken as it is.
  const std::string id = enqueue({{"path", "/a.wav"}, {"model_id", "whisper-tiny-unknown"}});
  EXPECT_EQ(lib().value("jobs", "model_id", {{"id", id}}), "whisper-tiny-unknown");
}

// ---- enqueue_document_job

TEST_F(JobCommandsTest, DocumentsAreClassifiedByTheirExtension) {
  lib().folder("f", "F", {{"created_at", 1}, {"updated_at", 1}});
  // One field serves both outcomes. If the command fails, the error text must contain it; if it
  // succeeds, it must equal the stored row. A case that ends the wrong way round therefore fails
  // as well. The extension is compared without regard to case (Notes.MD), "name." has an empty
  // extension, and ".hidden" has none.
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
      EXPECT_NE(reply.error().text().find(c.outcome), std::string::npos) << reply.error();
      continue;
    }
    const std::string id = reply->value("job_id", "");
    EXPECT_EQ(lib().value("jobs", "{source_kind}|{source_format}|{name}|{folder_id}", {{"id", id}}),
              c.outcome);
  }
  // Three of the eight requests are stored. The one with an unknown folder has a supported
  // extension, but the foreign key refuses it before a row exists. Documents wait in the same
  // queue as recordings.
  EXPECT_EQ(lib().count("jobs"), 3);
  EXPECT_EQ(drain().size(), 3u);
}

// ---- list_jobs and get_job

TEST_F(JobCommandsTest, TheListCountsRowsAndPreviewsOnlyDoneJobs) {
  job("done", "done", "/a.wav");
  job("running", "running", "/b.wav");
  job("help", "done", "/c.md", {{"source_kind", "app_doc"}});
  // Newer jobs come first, so this puts "running" at index 0 and "done" at index 1. The app_doc
  // job is left out of the list altogether, which is why two rows are expected and not three.
  lib().update("jobs", {{"created_at", 5}}, {{"id", "running"}});
  const std::string long_text(250, 'x');
  // The segments are inserted out of order, so the preview can be right only if it is joined by
  // position and not by row id.
  for (const std::string& id : {std::string("done"), std::string("running")}) {
    segment(id, 3, 3, "fourth");
    segment(id, 1, 1, "Ünïcode");
    segment(id, 0, 0, "first");
    segment(id, 2, 2, long_text);
  }
  lib().speaker("done", "S1", "Ann");
  lib().speaker("done", "S9", "Unused");
  auto reply = invoke("list_jobs", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)[0]["job"]["id"], "running");
  EXPECT_TRUE((*reply)[0]["preview_text"].is_null());
  const auto& done = (*reply)[1];
  // The row's 49 fields and the engine its model runs on.
  EXPECT_EQ(done["job"].size(), 50u);
  EXPECT_EQ(done["segment_count"], 4);
  // Counts the job's speaker rows: S9 is included although no segment uses it.
  EXPECT_EQ(done["speaker_count"], 2);
  EXPECT_EQ(done["redaction_count"], 0);
  const std::string preview = done["preview_text"];
  // The preview is cut at 200 characters, not bytes: "first " is 6 and "Ünïcode " is 8, which
  // leaves 186 of the long text. Ü and ï take two bytes each in UTF-8, so a cut at 200 bytes would
  // leave two fewer. The position 3 text does not fit any more.
  EXPECT_EQ(preview, "first Ünïcode " + std::string(186, 'x'));
  EXPECT_TRUE(done["job"]["finished_at"].is_null());
}

// The changes are made directly in the tables, not through commands, so the counts and previews
// must follow any write to the segments and not depend on a command keeping them up to date.
TEST_F(JobCommandsTest, CountsAndPreviewsFollowEveryChangeOfTheSegments) {
  job("a", "done", "/a.wav");
  job("b", "done", "/b.wav");
  segment("a", 0, 0, "one");
  segment("a", 1, 1, "two");
  // Reduces the list to one "count|preview" string per job, so that each step compares the whole
  // library at once and also notices a change to the job it did not mean to touch. If the command
  // fails, the map is empty and the comparison fails too.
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
  // The steps build on each other and cannot be reordered. "zero" enters at position -1, ahead of
  // "one"; later it moves to 9 and so to the end: "zero ONE two" becomes "ONE two zero". Moving
  // "two" to job b then changes both jobs together.
  struct Step {
    const char* what;
    std::function<void()> change;
    Listed expected;
  } steps[] = {
      {"a segment at -1",
       [&] {
         lib().segment(
             "a", "zero",
             {{"position", -1}, {"start_seconds", 0}, {"end_seconds", 0}, {"speaker_key", "S1"}});
       },
       {{"a", "3|zero one two"}, {"b", "0|null"}}},
      {"a text changed",
       [&] {
         lib().update("segments", {{"text", "ONE"}}, {{"text", "one"}});
       },
       {{"a", "3|zero ONE two"}, {"b", "0|null"}}},
      {"a position changed",
       [&] {
         lib().update("segments", {{"position", 9}}, {{"text", "zero"}});
       },
       {{"a", "3|ONE two zero"}, {"b", "0|null"}}},
      {"a segment moved to another job",
       [&] {
         lib().update("segments", {{"job_id", "b"}}, {{"text", "two"}});
       },
       {{"a", "2|ONE zero"}, {"b", "1|two"}}},
      {"a segment deleted",
       [&] {
         lib().erase("segments", {{"text", "ONE"}});
       },
       {{"a", "1|zero"}, {"b", "1|two"}}},
      {"a job deleted",
       [&] {
         lib().erase("jobs", {{"id", "b"}});
       },
       {{"a", "1|zero"}}},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(listed(), step.expected) << step.what;
  }
}

TEST_F(JobCommandsTest, TheDetailCarriesSegmentsSpeakersAndWhetherTheMediaCanPlay) {
  const fs::path media = file("media/a.wav");
  job("j", "done", media.string());
  lib().segment(
      "j", "two",
      {{"position", 1}, {"start_seconds", 1.5}, {"end_seconds", 2}, {"speaker_key", "S2"}});
  lib().segment(
      "j", "one",
      {{"position", 0}, {"start_seconds", 0}, {"end_seconds", 1.5}, {"speaker_key", "S1"}});
  lib().speaker("j", "S1", "Ann");
  // Inserted with the later start first, to show that the reviewed words come back ordered by
  // start: 10 to 40, then 20 to 30. The two ranges overlap and are not merged.
  for (int start : {20, 10}) {
    lib().insert("word_reviews", {{"job_id", "j"},
                                  {"start_ms", start},
                                  {"end_ms", start == 20 ? 30 : 40},
                                  {"checked_at", 1}});
  }
  auto detail = invoke("get_job", {{"jobId", "j"}});
  ASSERT_TRUE(detail) << detail.error();
  std::vector<std::string> keys;
  // The vector comparison fixes the order of the reply's fields as well as their names.
  for (const auto& [key, _] : detail->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"job", "segment_count", "segments", "speakers",
                                            "highlights", "redactions", "available_languages",
                                            "media_available", "checked_words"}));
  EXPECT_EQ((*detail)["segment_count"], 2);
  // S1 has a speaker row and shows its name. S2 has none, so its key is shown in place of a name.
  EXPECT_EQ((*detail)["segments"][0]["speaker"], "Ann");
  EXPECT_EQ((*detail)["segments"][1]["speaker"], "S2");
  EXPECT_EQ((*detail)["segments"][1]["start_seconds"], 1.5);
  EXPECT_EQ((*detail)["checked_words"], Json::parse("[[10,40],[20,30]]"));
  EXPECT_EQ((*detail)["media_available"], true);

  fs::remove(media);
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], false);
  fs::create_directories(media);  // a folder in its place is no media either
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], false);
  // A document counts as available without a look at its path, which at this point is still a
  // folder.
  lib().update("jobs", {{"source_kind", "document"}}, {{"id", "j"}});
  EXPECT_EQ((*invoke("get_job", {{"jobId", "j"}}))["media_available"], true);

  auto missing = invoke("get_job", {{"jobId", ""}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job not found: ");
}

TEST_F(JobCommandsTest, ALongTranscriptIsReadInBoundedRangesThatCoverEverySegmentOnce) {
  constexpr std::int64_t kRange = db::kSegmentRangeMax;
  // Two full ranges and a rest of 7. get_job returns the first range, and the loop below then
  // reads a full one, the rest and finally an empty one.
  constexpr std::int64_t kTotal = 2 * kRange + 7;
  job("long", "done", "/a.wav");
  lib().batch([&] {
    // Multiplying by the prime 7919 modulo kTotal visits each position once in a scattered order,
    // because kTotal is not a multiple of it.
    for (std::int64_t i = 0; i < kTotal; ++i) {
      // Stored out of order: the ranges follow the positions, not the row ids.
      const std::int64_t position = (i * 7919) % kTotal;
      lib().segment("long", "text " + std::to_string(position), {{"position", position}});
    }
  });
  lib().update("segments",
               {{"words_json", R"([{"word":"x","start":0.0,"end":0.0,"confidence":null}])"}},
               {{"position", 3}});

  auto detail = invoke("get_job", {{"jobId", "long"}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["segment_count"], kTotal);
  ASSERT_EQ((*detail)["segments"].size(), static_cast<std::size_t>(kRange));
  // Words stored before are handed on as they are.
  EXPECT_EQ((*detail)["segments"][3]["words_json"],
            R"([{"word":"x","start":0.0,"end":0.0,"confidence":null}])");

  std::vector<std::int64_t> positions;
  for (const auto& s : (*detail)["segments"]) positions.push_back(s["position"]);
  // The loop has no end condition of its own: it stops at the first empty range, and the total and
  // offset are checked on that reply too. A failed read ends the test through ASSERT.
  for (std::int64_t offset = kRange;; offset += kRange) {
    auto range =
        invoke("get_job_segments", {{"jobId", "long"}, {"offset", offset}, {"limit", kRange}});
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ((*range)["total"], kTotal);
    EXPECT_EQ((*range)["offset"], offset);
    if ((*range)["segments"].empty()) break;
    for (const auto& s : (*range)["segments"]) {
      positions.push_back(s["position"]);
      EXPECT_EQ(s["text"], "text " + std::to_string(s["position"].get<std::int64_t>()));
    }
  }
  // Equality with 0, 1, 2 and so on shows in one comparison that no segment is missing, repeated
  // or out of order across the range borders.
  std::vector<std::int64_t> expected(kTotal);
  for (std::int64_t i = 0; i < kTotal; ++i) expected[i] = i;
  EXPECT_EQ(positions, expected);

  auto small = invoke("get_job_segments", {{"jobId", "long"}, {"offset", 5}, {"limit", 2}});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ((*small)["segments"].size(), 2u);
  EXPECT_EQ((*small)["segments"][0]["position"], 5);
  // An offset past the end is not an error: the reply has no segments but still tells the true
  // total, from which a reader can see that it is done.
  auto past =
      invoke("get_job_segments", {{"jobId", "long"}, {"offset", kTotal + 50}, {"limit", 10}});
  ASSERT_TRUE(past) << past.error();
  EXPECT_TRUE((*past)["segments"].empty());
  EXPECT_EQ((*past)["total"], kTotal);
}

// Ten segments just under the size limit of one: the project is stored whole, so it must open
// whole, in replies the window takes.
TEST_F(JobCommandsTest, SegmentsNearTheirSizeLimitAreReadInRangesBoundedInBytes) {
  constexpr std::size_t kSegments = 10;
  // Ten such texts come to more than 70 MB. The filler contains quotes, which JSON escapes, and a
  // two-byte letter, so a dumped reply is larger than the text it carries.
  constexpr std::size_t kSegmentBytes = 7'000'000;
  job("big", "done", "/a.txt");
  lib().update("jobs", {{"source_kind", "document"}}, {{"id", "big"}});
  lib().batch([&] {
    for (std::size_t i = 0; i < kSegments; ++i) {
      std::string text = "segment " + std::to_string(i) + " ";
      while (text.size() < kSegmentBytes) text += "wörds \"quoted\" and more ";
      lib().segment("big", text, {{"position", static_cast<std::int64_t>(i)}});
    }
  });

  auto detail = invoke("get_job", {{"jobId", "big"}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["segment_count"], kSegments);
  std::vector<std::string> starts;
  // Measured on the dumped JSON, because that is the size of the reply as it is sent, escapes
  // included.
  std::size_t largest = detail->dump().size();
  for (const auto& s : (*detail)["segments"])
    starts.push_back(s["text"].get<std::string>().substr(0, 10));
  // The first reply must carry something but not everything; if all ten segments came at once, the
  // byte bound would not have been put to use.
  ASSERT_FALSE(starts.empty());
  ASSERT_LT(starts.size(), kSegments);
  int reads = 0;
  // How many segments fit in a reply depends on their size, so the next offset is the number
  // received so far and not a fixed step. The check for an empty range guarantees progress, and
  // the cap of 20 reads ends the loop if that should fail.
  while (starts.size() < kSegments && reads++ < 20) {
    const auto offset = static_cast<std::int64_t>(starts.size());
    auto range = invoke("get_job_segments",
                        {{"jobId", "big"}, {"offset", offset}, {"limit", db::kSegmentRangeMax}});
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ((*range)["total"], kSegments);
    ASSERT_FALSE((*range)["segments"].empty()) << "offset " << offset;
    largest = std::max(largest, range->dump().size());
    for (const auto& s : (*range)["segments"]) {
      starts.push_back(s["text"].get<std::string>().substr(0, 10));
      // A segment is never cut to fit the bound: it arrives in full or is left for the next read.
      EXPECT_GE(s["text"].get<std::string>().size(), kSegmentBytes);
    }
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kSegments; ++i) {
    // "segment 0 " is exactly 10 bytes, so the cut falls before the "wö" and never splits the
    // two-byte letter.
    expected.push_back(("segment " + std::to_string(i) + " wö").substr(0, 10));
  }
  EXPECT_EQ(starts, expected);
  // Each reply holds at most what the bound allows past one segment, well below the window's
  // limit on a reply.
  EXPECT_LE(largest, db::kSegmentRangeBytes + kSegmentBytes);
  EXPECT_LT(largest, 64'000'000u);

  // One segment larger than the bound still comes, alone.
  lib().update("segments", {{"text", std::string(db::kSegmentRangeBytes + 10, 'x')}},
               {{"position", 4}});
  // Three segments are asked for and more exist after position 4, but the oversized one uses up
  // the whole reply. If it were refused instead, a reader could not get past it.
  auto alone = invoke("get_job_segments", {{"jobId", "big"}, {"offset", 4}, {"limit", 3}});
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ((*alone)["segments"].size(), 1u);
  EXPECT_EQ((*alone)["segments"][0]["position"], 4);
}

TEST_F(JobCommandsTest, ARangedReadRefusesBadArguments) {
  job("j", "done", "/a.wav");
  struct Case {
    Json args;
    ErrorCode code;
    std::string text;
  };
  // The limits of a range are reported as invalid_args and an unknown job as not_found, so a
  // caller can tell them apart by code. 2001 is the first limit that is too large.
  const std::vector<Case> cases = {
      {{{"jobId", "j"}, {"offset", -1}, {"limit", 10}},
       ErrorCode::invalid_args,
       "the first segment to read must be 0 or more, not -1"},
      {{{"jobId", "j"}, {"offset", 0}, {"limit", 0}},
       ErrorCode::invalid_args,
       "a read takes 1 to 2000 segments, not 0"},
      {{{"jobId", "j"}, {"offset", 0}, {"limit", 2001}},
       ErrorCode::invalid_args,
       "a read takes 1 to 2000 segments, not 2001"},
      {{{"jobId", "nope"}, {"offset", 0}, {"limit", 10}},
       ErrorCode::not_found,
       "job not found: nope"},
  };
  for (const Case& c : cases) {
    auto reply = invoke("get_job_segments", c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    EXPECT_EQ(reply.error().code, c.code) << c.args.dump();
    EXPECT_EQ(reply.error().text(), c.text);
  }
  // These fail because of their shape, not their value: a string where a number belongs, and a
  // missing offset, which has no default.
  for (const Json& args : {Json{{"jobId", "j"}, {"offset", "0"}, {"limit", 10}},
                           Json{{"jobId", "j"}, {"limit", 10}}}) {
    auto reply = invoke("get_job_segments", args);
    ASSERT_FALSE(reply) << args.dump();
    // Refused by the command table's own argument check, as every command's arguments are.
    EXPECT_TRUE(
        reply.error().text().starts_with("invalid args `offset` for command `get_job_segments`: "))
        << reply.error().text();
  }
}

TEST_F(JobCommandsTest, TheListAndTheDetailNameTheEngineTheCatalogueGivesTheJobsModel) {
  struct Case {
    std::string model_id;
    std::string family;
  };
  // A catalogue row decides; an id it lacks (a model placed by hand) goes by its name.
  const std::vector<Case> cases = {
      {"parakeet-orvex", "parakeet"},
      {"whisper-small", "whisper"},
      {"whisper-medium", "whisper"},
      {"parakeet-hand-placed", "parakeet"},
      {"large-v3", "whisper"},
      {"silero-vad", "whisper"},
      {"hand-placed-parakeet", "whisper"},
      {"", "whisper"},
  };
  // The jobs differ in their model alone. For an id outside the catalogue the start of the name
  // counts: "parakeet-hand-placed" is Parakeet, while "hand-placed-parakeet" is Whisper, as is an
  // empty id. The list and the detail must agree on the family, and the model id itself is
  // returned as stored.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "j" + std::to_string(i);
    job(id, "done", "/a.wav");
    lib().update("jobs", {{"model_id", cases[i].model_id}}, {{"id", id}});
  }
  auto listed = invoke("list_jobs", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, std::string> families;
  for (const auto& row : *listed) families[row["job"]["id"]] = row["job"]["engine_family"];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "j" + std::to_string(i);
    EXPECT_EQ(families[id], cases[i].family) << cases[i].model_id;
    auto detail = invoke("get_job", {{"jobId", id}});
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ((*detail)["job"]["engine_family"], cases[i].family) << cases[i].model_id;
    EXPECT_EQ((*detail)["job"]["model_id"], cases[i].model_id);
  }
}

// ---- cancel_job and retry_job

TEST_F(JobCommandsTest, CancelTakesAWaitingJobOutAndMarksItCancelled) {
  const std::string id = enqueue({{"path", "/a.wav"}});
  shell_->clear();
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", id}}), true);
  // The comparison inside the query gives 1 when both columns hold the same time, so the clock's
  // value need not be known.
  EXPECT_EQ(lib().value("jobs", "{status}|{updated_at = finished_at}"), "cancelled|1");
  EXPECT_EQ(events(),
            std::vector<std::string>{R"({"event":"cancelled","job_id":")" + id + R"("})"});
  EXPECT_TRUE(drain().empty());
  // Nothing waits or runs under that id any more, and a row that merely says 'queued' is not
  // touched either.
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", id}}), false);
  // job() writes the row but queues nothing, so this job is 'queued' in name only.
  job("stale", "queued", "/b.wav");
  EXPECT_EQ(*invoke("cancel_job", {{"jobId", "stale"}}), false);
  EXPECT_EQ(lib().value("jobs", "status", {{"id", "stale"}}), "queued");
}

// The last two cases have a retryable status but no usable file: one path does not exist and the
// other is a folder. In each refused case the row keeps its status and nothing is queued.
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
    // The error code and stage of the failed run are filled in so that the check for NULL below
    // shows that a retry clears them.
    job(id, c.status, c.path, {{"error_code", "pipeline"}, {"stage", "decode"}});
    auto reply = invoke("retry_job", {{"jobId", id}});
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(lib().value("jobs", "{status}|{error_code}|{stage}", {{"id", id}}),
                "queued|NULL|NULL");
      auto queued = drain();
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].job_id, id);
      // The request is rebuilt from the stored row, so the language, speaker limit and model are
      // those job() wrote, not the defaults of a new job.
      EXPECT_EQ(queued[0].language, "de");
      EXPECT_EQ(queued[0].max_speakers, 3u);
      EXPECT_EQ(queued[0].model_id, "whisper-medium");
    } else {
      ASSERT_FALSE(reply) << id;
      EXPECT_NE(reply.error().text().find(c.error), std::string::npos) << reply.error();
      EXPECT_EQ(lib().value("jobs", "status", {{"id", id}}), c.status);
      EXPECT_TRUE(drain().empty());
    }
  }
  EXPECT_EQ(invoke("retry_job", {{"jobId", "none"}}).error().text(), "job not found: none");
  EXPECT_TRUE(invoke("retry_job", {{"jobId", "none"}}).error().is(ErrorCode::not_found));
}

// ---- transcribe_again

TEST_F(JobCommandsTest, TranscribeAgainMakesANewJobWithTheChosenEngine) {
  const fs::path media = file("media/a.wav");
  job("old", "done", media.string());
  lib().insert("meeting_preps",
               {{"id", "p"}, {"title", "T"}, {"created_at", 1}, {"updated_at", 1}});
  lib().update("jobs", {{"prep_id", "p"}}, {{"id", "old"}});
  download("parakeet-orvex");
  // A null engine is left out of the request and the new name ends in "(again)"; an empty one
  // counts as Whisper. The old row's model, whisper-medium, is not carried over in any case: the
  // model is chosen anew, and here that gives whisper-small.
  struct Case {
    Json engine;
    std::string language;
    std::string outcome;  // "name|model" or an error text
  } cases[] = {
      {"parakeet", "de", "Interview (Parakeet Orvex)|parakeet-orvex"},
      {"whisper", "de", "Interview (Whisper)|whisper-small"},
      {"", "de", "Interview (Whisper)|whisper-small"},
      {nullptr, "de", "Interview (again)|whisper-small"},
      {"parakeet", "auto", "Interview (Parakeet Orvex)|parakeet-orvex"},
      {"parakeet", "sv",
       "Parakeet Orvex does not transcribe this recording's language, or is not downloaded"},
  };
  for (const auto& c : cases) {
    // The language comes from the old job's row and is not part of the request, so it has to be
    // changed there for each case.
    lib().update("jobs", {{"language", c.language}}, {{"id", "old"}});
    Json request = {{"jobId", "old"}};
    if (!c.engine.is_null()) request["engine"] = c.engine;
    auto reply = invoke("transcribe_again", {{"request", request}});
    if (!reply) {
      EXPECT_EQ(reply.error().text(), c.outcome);
      continue;
    }
    const std::string id = (*reply)["job_id"];
    EXPECT_EQ(lib().value("jobs", "{name}|{model_id}", {{"id", id}}), c.outcome);
    // The new job takes over the meeting prep and the speaker limit of 3 from the old one, but
    // starts with a status of its own.
    EXPECT_EQ(lib().value("jobs", "{prep_id}|{max_speakers}|{status}", {{"id", id}}), "p|3|queued");
  }
  EXPECT_EQ(lib().value("jobs", "{name}|{status}", {{"id", "old"}}), "Interview|done");

  // Without Parakeet's files no job is made that names it, also when nothing is downloaded.
  fs::remove_all(util::app_data_dir() / "models");
  lib().update("jobs", {{"language", "de"}}, {{"id", "old"}});
  EXPECT_EQ(invoke("transcribe_again", {{"request", {{"jobId", "old"}, {"engine", "parakeet"}}}})
                .error()
                .text(),
            "Parakeet Orvex does not transcribe this recording's language, or is not downloaded");

  lib().update("jobs", {{"source_kind", "document"}}, {{"id", "old"}});
  EXPECT_EQ(invoke("transcribe_again", {{"request", {{"jobId", "old"}}}}).error().text(),
            "only a recording can be transcribed again");
}

// ---- delete_job and bulk_delete_jobs

TEST_F(JobCommandsTest, DeletionRemovesOnlyTheFilesTheApplicationMadeForTheJob) {
  const fs::path data = util::app_data_dir();
  const fs::path recording = file("data/com.tolvanmere.offline/recordings/rec1/audio.wav");
  file("data/com.tolvanmere.offline/recordings-old/keep.wav");
  const fs::path outside = file("elsewhere/user.wav");
  const fs::path escape_link = data / "recordings" / "link.wav";
  // The link's own path lies inside the recordings folder while its target lies outside, so a
  // check of the path text alone would take the user's file for one of the application's.
  fs::create_symlink(outside, escape_link);
  file("data/com.tolvanmere.offline/imported/rec-job/copy.wav");
  file("data/com.tolvanmere.offline/playback/rec-job-0123456789ab.m4a");
  file("data/com.tolvanmere.offline/playback/rec-job-0123456789ab.m4a.partial");
  file("data/com.tolvanmere.offline/playback/rec-job.mp4");
  // The copy of another job whose id merely starts with this one's.
  file("data/com.tolvanmere.offline/playback/rec-job-b-0123456789ab.m4a");

  // The first job owns its recording. The second path begins with the recordings folder but leaves
  // it through "..", into a folder whose name merely starts the same. The third is a plain user
  // file and the fourth reaches that same file through the link. All four jobs are deleted, but
  // just the first one's recording may go.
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
    segment(c.id, 0, 0, "hello");
    ASSERT_TRUE(invoke("delete_job", {{"jobId", c.id}})) << c.id;
  }
  EXPECT_FALSE(fs::exists(recording));
  // The recording's own folder goes with it, but the removal stops below the shared recordings
  // folder.
  EXPECT_FALSE(fs::exists(recording.parent_path()));
  EXPECT_TRUE(fs::exists(data / "recordings"));
  EXPECT_TRUE(fs::exists(data / "recordings-old/keep.wav"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(data / "imported/rec-job"));
  EXPECT_FALSE(fs::exists(data / "playback/rec-job-0123456789ab.m4a"));
  EXPECT_FALSE(fs::exists(data / "playback/rec-job-0123456789ab.m4a.partial"));
  // Playback copies are matched by the job id, a dash, a 12-character suffix and the ending .m4a
  // or .m4a.partial. A file called just rec-job.mp4 does not fit that pattern and stays.
  EXPECT_TRUE(fs::exists(data / "playback/rec-job.mp4"));
  EXPECT_TRUE(fs::exists(data / "playback/rec-job-b-0123456789ab.m4a"));
  // Counts cannot be negative, so a sum of 0 means that the jobs, their segments and the words
  // index are each empty.
  EXPECT_EQ(lib().count("jobs") + lib().count("segments") + lib().count("fts_segments"), 0);
}

TEST_F(JobCommandsTest, AFailingStepLeavesTheWholeJobInPlace) {
  job("j", "done", "/a.wav");
  segment("j", 0, 0, "hello");
  lib().speaker("j", "S1", "Ann");
  // Makes the database refuse to delete speakers, so the deletion fails partway through. The error
  // names the step, and both the job and its segment must still be there, whichever rows had been
  // removed by then.
  lib().fail_writes("refuse", "BEFORE DELETE ON speakers", "kept");
  auto reply = invoke("delete_job", {{"jobId", "j"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "delete job j (speakers): kept");
  // The two counts are joined as text: "11" means one job and one segment, where adding them could
  // hide a 2 and a 0.
  EXPECT_EQ(std::to_string(lib().count("jobs")) + std::to_string(lib().count("segments")), "11");
}

TEST_F(JobCommandsTest, BulkDeletionGoesOnPastFailuresAndWithdrawsQueuedJobs) {
  const std::string queued = enqueue({{"path", "/a.wav"}});
  job("b", "done", "/b.wav");
  job("bad", "done", "/c.wav");
  lib().fail_writes("refuse", "BEFORE DELETE ON jobs WHEN old.id = 'bad'", "kept");
  auto reply =
      invoke("bulk_delete_jobs", {{"request", {{"job_ids", {queued, "bad", "b", "b", "../x"}}}}});
  ASSERT_TRUE(reply) << reply.error();
  // Four of the five ids count as deleted: the queued job, "b" twice, and "../x", which matches no
  // job. Deleting an id that is not there is thus a success, and just the refused "bad" is listed
  // as an error, without stopping the ids after it.
  EXPECT_EQ(*reply,
            Json::parse(R"({"deleted":4,"errors":[{"id":"bad",)"
                        R"("text":"delete job bad (jobs row): kept","code":"invalid_args"}]})"));
  // Deleting the row is not enough for a waiting job: its request must leave the queue too, or it
  // would later run for a job that is gone.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(lib().rows("jobs", "id"), std::vector<std::string>{"bad"});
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
  // Makes q1 the oldest although it was inserted after q2. The other two keep the same created_at,
  // and q2 comes before q3 both by id and by insertion.
  lib().update("jobs", {{"created_at", 0}}, {{"id", "q1"}});
  util::block_on(runtime_, jobs::recover_jobs_at_start({db_, queue_, settings_, shell_}));
  // The filter keeps rows with an error code, so the finished and the waiting jobs must not appear
  // here.
  EXPECT_EQ(lib().rows("jobs", "{id}|{status}|{error_code}|{updated_at = finished_at}",
                       {{"error_code IS NOT", nullptr}}, "id"),
            (std::vector<std::string>{"run1|error|interrupted|1", "run2|error|interrupted|1"}));
  const auto messages = lib().rows("jobs", "error_message", {{"status", "error"}});
  // Collecting the messages in a set checks that both interrupted jobs carry this one text.
  EXPECT_EQ(
      std::set<std::string>(messages.begin(), messages.end()),
      std::set<std::string>{"The app closed while this job was running. Retry to run it again."});
  std::vector<std::string> order;
  for (const auto& job : drain()) order.push_back(*job.job_id);
  EXPECT_EQ(order, (std::vector<std::string>{"q1", "q2", "q3"}));
  // Recovery queues the waiting jobs without changing their rows, and drain() leaves the rows
  // alone as well, so all three still say 'queued'.
  EXPECT_EQ(lib().count("jobs", {{"status", "queued"}}), 3);
}

}  // namespace
}  // namespace tolvanmere::commands
