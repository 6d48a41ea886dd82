// The audio re-check of assistant edits end to end: a generated recording whose speech says
// "Hi there.", the real Whisper engine as the application's resident engine on a synthetic model
// scripted to hear exactly that, the real converter decoding each cut, and propose_edits over a
// real library, where an edit the audio confirms applies and one it contradicts waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "assistant/audio_recheck.hpp"
#include "assistant/dispatcher.hpp"
#include "assistant/host.hpp"
#include "commands/library_fixture.hpp"
#include "models/catalogue.hpp"
#include "pipeline/media_fixture.hpp"
#include "stt/engines.hpp"
#include "stt/whisper/synthetic_model.hpp"
#include "util/log.hpp"

namespace tolvanmere::assistant {
namespace {

using Json = nlohmann::ordered_json;
using testing::kHearsHiThere;
using testing::ScopedEnv;
using testing::SyntheticWhisper;

// Two sentences, each "Hi there.", from 1.0 s and about 7.0 s: each edit's window (2 s around its
// words) holds one of them.
constexpr const char* kWords = R"([{"word":"Hi","start":1.0,"end":1.3,"confidence":0.95},)"
                               R"({"word":"hair.","start":1.3,"end":1.9,"confidence":0.3}])";
// Placed at the second sentence. The low confidence on "there." makes replacing it an edit of an
// uncertain word, just like "hair." in the first segment.
constexpr const char* kSecondWords = R"([{"word":"Hi","start":7.0,"end":7.3,"confidence":0.95},)"
                                     R"({"word":"there.","start":7.3,"end":7.9,"confidence":0.3}])";

// Sets up a library with one job of two segments, an engine state, a compute gate and a host whose
// audio callback runs the re-check. Tests enter either through `propose`, which takes the whole
// tool path, or through `heard`, which calls the re-check directly. Member order matters:
// `models_` must be built before the environment variable that holds its path.
class AudioRecheckTest : public testing::LibraryFixture {
 protected:
  // The synthetic model is built once for the suite and only copied by each test, so it must stay
  // unchanged.
  static void SetUpTestSuite() { whisper_ = new SyntheticWhisper(kHearsHiThere); }
  static void TearDownTestSuite() {
    delete whisper_;
    whisper_ = nullptr;
  }

  void SetUp() override {
    LibraryFixture::SetUp();
    // A fatal check in SetUp also skips the test body, which could not work without the model.
    ASSERT_TRUE(whisper_->ok());
    std::filesystem::create_directories(models_);
    auto spec = models::find_model_spec("whisper-small");
    ASSERT_TRUE(spec);
    // The copy takes the file name the catalogue gives for "whisper-small", in the directory the
    // environment variable names; under another name the model would not be found as installed.
    std::filesystem::copy_file(whisper_->model(), models_ / std::string(spec->get().filename));
    speech_ = testing::speech_file(dir_.path(), "hi", 1.0, {"Hi there.", "Hi there."}, 5.0);
    ASSERT_FALSE(speech_.empty());
    // The job names the model to load and the media to cut, the two things the failure cases later
    // replace.
    lib().finished_job("job-hi", {{"name", "Greetings"},
                                  {"original_path", speech_.string()},
                                  {"language", "en"},
                                  {"detected_language", "en"},
                                  {"model_id", "whisper-small"},
                                  {"updated_at", 1},
                                  {"duration_seconds", 13.0}});
    // The text is wrong on purpose: the recording says "Hi there.", so correcting "hair." agrees
    // with the audio. The second segment is already right, so changing it goes against the audio.
    lib().segment("job-hi", "Hi hair.",
                  {{"id", 1},
                   {"position", 0},
                   {"start_seconds", 1.0},
                   {"end_seconds", 1.9},
                   {"speaker_key", "S1"},
                   {"words_json", kWords}});
    lib().segment("job-hi", "Hi there.",
                  {{"id", 2},
                   {"position", 1},
                   {"start_seconds", 7.0},
                   {"end_seconds", 7.9},
                   {"speaker_key", "S1"},
                   {"words_json", kSecondWords}});
    stt_ = stt::SttState::create(runtime_, stt::load_speech_engine, stt::decode_on_engine);
    // Shares `gate_` with the tests, so a test that holds its permit really blocks the re-check.
    services_ = {&runtime_, stt_, gate_};
    HostActions actions;
    // The callback keeps its own copy of `services_`. Changing `services_` in a test afterwards
    // affects `heard` but not `propose`.
    actions.recheck_audio = [services = services_](db::JobRow job,
                                                   std::vector<AudioCheckRequest> cuts) {
      return recheck_audio(services, std::move(job), std::move(cuts));
    };
    host_ = make_library_host({db_, nullptr, nullptr, nullptr, nullptr}, actions);
    access_.enabled = true;
    access_.all_folders = true;
    access_.unfiled = true;
    // Under this profile a replaced uncertain word would apply without further review, so an edit
    // that waits in these tests was held back by the audio check.
    access_.edit_profile = settings::EditProfile::clean;
  }

  // Computed from the text the host returns now, so a proposal has to be built after any change to
  // the segments.
  std::string base_version() {
    auto detail = util::block_on(runtime_, host_->get_job("job-hi"));
    EXPECT_TRUE(detail) << detail.error();
    return transcript_base_version(collect_uncertain_words(detail->segments, "", false).segments);
  }

  // "hair." -> "there." says what the audio says; "there." -> "where." does not.
  Json proposal() {
    // `w` counts words from 0: in "Hi hair." the word "hair." is number 1.
    return {{"job_id", "job-hi"},
            {"base_version", base_version()},
            {"edits",
             {{{"segment_id", 1}, {"w", 1}, {"old", "hair."}, {"new", "there."}},
              {{"segment_id", 2}, {"w", 1}, {"old", "there."}, {"new", "where."}}}}};
  }

  // Starts the call on the runtime and returns a future, so the test thread can watch it while it
  // waits for the permit.
  std::future<ToolOutcome> propose(Json arguments) {
    return asio::co_spawn(
        runtime_.executor(),
        dispatch_assistant_tool(std::move(arguments), host_, access_, "tester", "propose_edits"),
        asio::use_future);
  }

  // Goes around the dispatcher and the host and passes `services_` as it stands at the time of the
  // call, including a changed `permit_wait`.
  Result<std::vector<std::string>> heard(db::JobRow job, std::vector<AudioCheckRequest> cuts) {
    return util::block_on(runtime_, recheck_audio(services_, std::move(job), std::move(cuts)));
  }

  db::JobRow job_row() {
    auto detail = util::block_on(runtime_, host_->get_job("job-hi"));
    // A non-fatal check, because the fatal form cannot be used in a function that returns a value;
    // a failed lookup yields an empty row instead.
    EXPECT_TRUE(detail) << detail.error();
    return detail ? detail->job : db::JobRow{};
  }

  // Just the window is set: this is enough for hearing a cut, while the token lists serve the
  // later verdict.
  static AudioCheckRequest cut(double start, double end) {
    AudioCheckRequest request;
    request.window_start = start;
    request.window_end = end;
    return request;
  }

  static inline SyntheticWhisper* whisper_ = nullptr;
  std::filesystem::path models_ = dir_ / "models";
  // Set while the fixture is constructed, so it is in force before SetUp copies the model.
  ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  std::filesystem::path speech_;
  std::shared_ptr<stt::SttState> stt_;
  std::shared_ptr<runtime::ComputeGate> gate_ = std::make_shared<runtime::ComputeGate>();
  AudioRecheckServices services_;
  std::shared_ptr<AssistantHost> host_;
  settings::AssistantAccess access_;
};

TEST_F(AudioRecheckTest, TheAudioDecidesBetweenTheOldAndTheNewWords) {
  // Blocks until both edits have been checked and stored; the rows read below are final.
  const ToolOutcome reply = propose(proposal()).get();
  EXPECT_NE(reply.text.find("1 applied, 1 waiting"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("- #1 [1] \"hair.\" \u2192 \"there.\": applied (uncertain word "
                            "replaced; the audio agrees)"),
            std::string::npos)
      << reply.text;
  EXPECT_NE(reply.text.find("- #2 [2] \"there.\" \u2192 \"where.\": for review (uncertain word "
                            "replaced; the audio check heard the original words)"),
            std::string::npos)
      << reply.text;
  ASSERT_EQ(reply.edits.size(), 2u);
  // The first edit passes both the profile and the audio. The second passed the profile but lost
  // to the audio, hence "demoted" rather than refused: it is stored as pending and a person can
  // still accept it.
  EXPECT_EQ(reply.edits[0].outcome, "applied");
  EXPECT_EQ(reply.edits[1].outcome, "demoted");
  EXPECT_EQ(reply.edits[1].reason, "audio_old");

  // An applied edit has no reason, while the pending one records that the old words were heard.
  EXPECT_EQ(lib().rows("assistant_edits", "{segment_id}|{audio_check}|{status}|{reason}", {},
                       "segment_id"),
            (std::vector<std::string>{"1|new|applied|NULL", "2|old|pending|audio_old"}));
  // Both segments read the same, but for opposite reasons: the first was corrected and the second
  // was left alone.
  EXPECT_EQ(lib().rows("segments", "text", {{"job_id", "job-hi"}}, "position"),
            (std::vector<std::string>{"Hi there.", "Hi there."}));
  // The check left the job's engine resident for the next caller.
  auto resident = util::block_on(runtime_, stt_->resident());
  // Must hold before the engine is dereferenced on the next line.
  ASSERT_NE(resident.get(), nullptr);
  EXPECT_EQ(stt::engine_model_id(*resident.get()), "whisper-small");
}

TEST_F(AudioRecheckTest, WaitsForTheComputePermitOfARunningTranscription) {
  // Takes the place of a running transcription by holding the permit the re-check needs.
  auto held = gate_->try_acquire();
  ASSERT_TRUE(held);
  auto reply = propose(proposal());
  // A timeout is the wanted result: after half a second the call is still waiting. The default
  // permit wait has to be longer than this, or the edits would come back unavailable.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // Nothing is stored while the verdict is open, not even as pending.
  EXPECT_EQ(lib().count("assistant_edits"), 0);
  // Releasing the permit is what lets the call finish; asking for the reply before this would wait
  // on a permit the test itself holds.
  held.reset();
  EXPECT_NE(reply.get().text.find("1 applied, 1 waiting"), std::string::npos);
}

TEST_F(AudioRecheckTest, GivesUpOnAPermitThatStaysTaken) {
  // Shortened so the test ends quickly. It works because `heard` reads `services_` directly.
  services_.permit_wait = std::chrono::milliseconds(300);
  auto held = gate_->try_acquire();
  ASSERT_TRUE(held);
  auto answer = heard(job_row(), {cut(0.5, 2.5)});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), kEngineBusy);
  // Nothing was loaded beside the transcription that holds the permit.
  EXPECT_EQ(util::block_on(runtime_, stt_->resident()).get(), nullptr);
}

TEST_F(AudioRecheckTest, WithoutAUsableEngineOrMediaEveryCheckedEditWaits) {
  struct Case {
    std::string name;
    testing::Cells job;
  };
  // Each case overrides one thing in an otherwise working job. The library database serves as
  // unreadable media: the file exists, so the lookup succeeds and the failure comes only when it
  // is decoded.
  const std::vector<Case> cases = {
      {"model not installed", {{"model_id", "whisper-medium"}}},
      {"media missing", {{"original_path", "/nowhere/hi.wav"}}},
      {"media unreadable", {{"original_path", dir_.path().string() + "/library.sqlite3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the edits of the previous case, which would otherwise be listed together with the two
    // expected rows.
    lib().erase("assistant_edits");
    lib().update("segments", {{"text", "Hi hair."}, {"words_json", kWords}}, {{"id", 1}});
    // Restores both columns before the case is applied; without this, the "media missing" job
    // would still name the model of the case before it.
    lib().update("jobs", {{"model_id", "whisper-small"}, {"original_path", speech_.string()}});
    lib().update("jobs", c.job);
    // Created before the call and anew for each case, so a warning from an earlier case cannot
    // satisfy the check.
    log::Capture capture;
    const ToolOutcome reply = propose(proposal()).get();
    // A check that cannot run does not fail the call: both edits are kept for review instead of
    // being applied unheard.
    EXPECT_NE(reply.text.find("0 applied, 2 waiting"), std::string::npos) << reply.text;
    EXPECT_EQ(lib().rows("assistant_edits", "{audio_check}|{status}|{reason}"),
              (std::vector<std::string>{"unavailable|pending|audio_unavailable",
                                        "unavailable|pending|audio_unavailable"}));
    bool warned = false;
    for (const auto& record : capture.records()) {
      warned = warned || record.message == "assistant edit audio check unavailable";
    }
    EXPECT_TRUE(warned);
  }
}

TEST_F(AudioRecheckTest, AnswersOneTextPerCutOrOneError) {
  const db::JobRow job = job_row();
  // The scripted model hears "Hi there." in any cut it is given.
  auto three = heard(job, {cut(0.5, 2.5), cut(1.0, 1.05), cut(6.5, 8.5)});
  ASSERT_TRUE(three) << three.error();
  // A cut under 0.1 s is heard as nothing, without the engine.
  EXPECT_EQ(*three, (std::vector<std::string>{"Hi there.", "", "Hi there."}));

  // With usable media, an empty list of cuts succeeds with an empty list of texts.
  auto none = heard(job, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  struct Case {
    std::string name;
    db::JobRow job;
    std::vector<AudioCheckRequest> cuts;
    std::string error;  // the start of the error text
  };
  // Each variant is a copy of the working row with one field changed, so a failure can be traced
  // to that field.
  db::JobRow local_gone = job;
  local_gone.local_copy_path = "/nowhere/copy.wav";  // falls back to the original
  db::JobRow missing = job;
  missing.original_path = "/nowhere/hi.wav";
  db::JobRow other_model = job;
  other_model.model_id = "whisper-medium";
  db::JobRow unreadable = job;
  unreadable.original_path = (dir_ / "library.sqlite3").string();
  // The first case shows the order of the checks: missing media is reported even when there is
  // nothing to cut. In the last case the file is there, so the error comes from decoding a cut,
  // and that one failure replaces the whole answer.
  const std::vector<Case> failures = {
      {"no media, even for no cuts", missing, {}, "the job's media file is missing"},
      {"no media", missing, {cut(0, 1)}, "the job's media file is missing"},
      {"model not installed", other_model, {cut(0, 1)}, "whisper-medium not downloaded"},
      {"a cut fails to decode", unreadable, {cut(0, 1)}, "read the audio: ffmpeg exited"},
  };
  for (const Case& c : failures) {
    auto answer = heard(c.job, c.cuts);
    ASSERT_FALSE(answer) << c.name;
    // Compares just the start, so the rest of the decoder's message may vary.
    EXPECT_TRUE(answer.error().text().starts_with(c.error)) << c.name << ": " << answer.error();
  }
  auto fallback = heard(local_gone, {cut(0.5, 2.5)});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, std::vector<std::string>{"Hi there."});
}

}  // namespace
}  // namespace tolvanmere::assistant
