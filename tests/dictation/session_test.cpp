// The dictation session on generated audio: espeak-ng speech, silence and noise through the real
// voice-activity model, with a scripted speech engine.
#include <cmath>
#include <random>

#include "dictation/dictation_config.hpp"
#include "dictation_fixture.hpp"

namespace tolvanmere::testing {
namespace {

using dictation::DeliveredResult;
using dictation::DictationOutcome;
using dictation::DictationPhase;
using dictation::join_after;
using dictation::kResultJoinWindow;
using Kind = stt::DictationError::Kind;

// Plays generated 16 kHz audio through whole dictation sessions and checks the events, phases and
// sample counts that come out. The session tests share a path: adjust the config or the scripted
// engine, start, feed, wait for an event, then read the shell's log. Tests that run several
// sessions clear that log in between, because the waiting helpers accept an event already in it.
// The last two tests need no session and check the joining of results and the reading of the
// config record directly.
std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f);
}

// The fixed default seed gives the same samples on each run, so what the voice model makes of them
// does not vary.
std::vector<float> noise(double seconds, float amplitude, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (float& s : out) s = dist(gen);
  return out;
}

// Takes spans so that whole vectors and parts of one can be mixed; temporaries passed in live
// until the call returns.
std::vector<float> concat(std::initializer_list<std::span<const float>> parts) {
  std::vector<float> out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The frame at which an utterance ends for `silence_ms`, found by running the model over the
// same 512-sample frames on its own; the audio is loud, so no gain applies.
std::size_t expected_end_frame(const std::vector<float>& audio, std::uint64_t silence_ms) {
  // The model carries state from frame to frame, so it is loaded fresh and stepped through the
  // frames in order, without gaps.
  auto vad = vad::load_silero_vad(kRealSileroModel);
  EXPECT_TRUE(vad);
  std::optional<std::size_t> last_speech;
  // Only whole frames are judged; a tail under 512 samples is left out.
  for (std::size_t i = 0; (i + 1) * 512 <= audio.size(); ++i) {
    auto p = vad::silero_vad_step(*vad, std::span(audio).subspan(i * 512, 512));
    EXPECT_TRUE(p);
    // A frame is 512 / 16000 s = 32 ms, and a speech frame restarts the count. With the last
    // speech in frame 40, 800 ms are reached after 25 frames, at frame 65; 1500 ms need 47 frames
    // (1504 ms), so frame 87. Silence before any speech ends nothing.
    if (*p >= 0.5f) {
      last_speech = i;
    } else if (last_speech && (i - *last_speech) * 32 >= silence_ms) {
      return i;
    }
  }
  ADD_FAILURE() << "no end of utterance in the audio";
  return 0;
}

class DictationSession : public DictationFixture {};

TEST_F(DictationSession, UtteranceEndsAtTheConfiguredSilenceAndIsTranscribed) {
  auto speech = spoken(dir_.path(), "please send the quarterly report to the finance team");
  ASSERT_GT(speech.size(), 16000u);
  float peak = 0;
  for (float s : speech) peak = std::max(peak, std::fabs(s));
  ASSERT_GT(peak, 0.3f) << "the check below assumes no frame gain";
  for (std::uint64_t silence_ms : {800u, 1500u}) {
    SCOPED_TRACE(silence_ms);
    // Both rounds use the same manager and engine, so events and calls of the first must go before
    // the second is counted.
    shell_->clear();
    engine_->calls.clear();
    dictation::DictationConfig config;
    config.silence_to_end_ms = silence_ms;
    util::block_on(runtime_, manager_->set_config(config));
    // The 4 s at the end outlast the longer setting of 1500 ms. The 0.4 s in front are 6400
    // samples or 12.5 frames, so the first frame with sound is number 12 or a later one and may
    // begin with zeros.
    auto audio = concat({silence(0.4), speech, silence(4.0)});
    // Chunks of digital silence before the first sound are not buffered; frames count from the
    // first chunk with sound.
    std::size_t first = 0;
    while (std::all_of(audio.begin() + first * 512, audio.begin() + (first + 1) * 512,
                       [](float s) { return s == 0.0f; })) {
      ++first;
    }
    std::vector<float> heard(audio.begin() + static_cast<long>(first * 512), audio.end());
    // Frames line up with the session's because feed() sends chunks of 512 by default and whole
    // chunks were skipped above.
    std::size_t end_frame = expected_end_frame(heard, silence_ms);
    ASSERT_TRUE(start());
    feed(audio);
    ASSERT_TRUE(wait_for_event());
    auto events = dictation_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "result");
    // The second utterance into the same window goes on after the first with a space.
    EXPECT_EQ(events[0]["text"], silence_ms == 800u ? "hello there" : " hello there");
    EXPECT_EQ(events[0]["language"], "en");
    ASSERT_EQ(engine_->calls.size(), 1u);
    // The frame that ends the utterance is still in the buffer, hence the + 1: an end at frame 99
    // hands over 100 frames, 51200 samples or 3.2 s.
    EXPECT_EQ(engine_->calls[0], (end_frame + 1) * 512);
    EXPECT_DOUBLE_EQ(events[0]["duration_s"].get<double>(),
                     static_cast<double>(engine_->calls[0]) / 16000.0);
    // The result may be logged before the session is idle; without this wait the list of phases
    // could lack its last entry.
    EXPECT_TRUE(wait_for_phase(DictationPhase::Idle));
    EXPECT_EQ(announced_phases(), (std::vector<std::string>{"starting", "listening", "recording",
                                                            "inferring", "idle"}));
    EXPECT_TRUE(stop_->load()) << "the microphone is closed at the end of the utterance";
  }
}

TEST_F(DictationSession, WidgetAndEscapeFollowThePhase) {
  auto speech = spoken(dir_.path(), "testing one two three");
  ASSERT_TRUE(start());
  feed(concat({speech, silence(2.0)}));
  ASSERT_TRUE(wait_for_event());
  ASSERT_TRUE(wait_for_phase(DictationPhase::Idle));
  std::vector<std::string> widget;
  // Keeps the order of Esc and widget calls relative to each other, which is what the checks below
  // rest on.
  for (const auto& call : shell_->calls()) {
    if (call.starts_with("esc") || call.starts_with("show") || call.starts_with("hide")) {
      widget.push_back(call);
    }
  }
  // Esc is asked for on every change; the shortcut layer only acts on flips.
  ASSERT_GE(widget.size(), 4u);
  EXPECT_EQ(widget.front(), "esc on");
  EXPECT_EQ(widget[1], "show dictation-widget");
  // Only the two ends of the list are pinned, as the number of Esc calls in between is open. At
  // the end Esc is released before the widget goes.
  EXPECT_EQ(widget[widget.size() - 2], "esc off");
  EXPECT_EQ(widget.back(), "hide dictation-widget");
}

TEST_F(DictationSession, SixtySecondCapHandsOverExactlyTheCap) {
  auto speech = spoken(dir_.path(), "the meeting continues with many details about budgets");
  dictation::DictationConfig config;
  // The longest silence the config allows, so that the pauses between the repeated sentences do
  // not end the utterance before the cap does.
  config.silence_to_end_ms = 3000;
  util::block_on(runtime_, manager_->set_config(config));
  std::vector<float> audio;
  while (audio.size() < 62 * 16000) audio.insert(audio.end(), speech.begin(), speech.end());
  ASSERT_TRUE(start());
  // 480-sample chunks do not divide the cap: the chunk that crosses it is cut.
  feed(audio, 480);
  // Twice the usual limit, because the model has to work through a full minute of audio.
  ASSERT_TRUE(wait_for_event(std::chrono::seconds(60)));
  ASSERT_EQ(engine_->calls.size(), 1u);
  EXPECT_EQ(engine_->calls[0], dictation::kMaxBufferSamples);
  // 60 s at 16 kHz are 960000 samples; the audio above is at least 62 s long, so the cap is what
  // ends it.
  EXPECT_EQ(dictation_events()[0]["duration_s"], 60.0);
}

TEST_F(DictationSession, LevelEventsAreSentAtMostEvery66Ms) {
  ASSERT_TRUE(start());
  // 1.6 s are 25600 samples, exactly 160 chunks of 160. The length must stay a multiple of 160,
  // since subspan() does not check its bounds.
  auto audio = noise(1.6, 0.05f);
  const auto began = std::chrono::steady_clock::now();
  // 10 ms chunks in real time.
  for (std::size_t at = 0; at < audio.size(); at += 160) {
    feed(std::span(audio).subspan(at, 160), 160);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
  // Ends the session before the levels are counted, so the count does not grow while the log is
  // read.
  util::block_on(runtime_, manager_->cancel_session());
  std::size_t levels = count_calls("emit dictation-level ");
  // The division rounds down and the 1 allows for an event right at the start: 1650 ms permit 25 +
  // 1 = 26 events.
  EXPECT_LE(levels, static_cast<std::size_t>(elapsed_ms / 66 + 1));
  // Keeps the test from passing when no levels are sent; it is set low to leave room for a slow
  // machine.
  EXPECT_GE(levels, 5u);
  for (const auto& call : shell_->calls()) {
    if (!call.starts_with("emit dictation-level ")) continue;
    // 21 is the length of the prefix including its trailing space.
    double level = std::stod(call.substr(21));
    EXPECT_GE(level, 0.0);
    EXPECT_LE(level, 1.0);
  }
}

TEST_F(DictationSession, CancelMidUtteranceDropsTheAudio) {
  auto speech = spoken(dir_.path(), "this sentence will never be finished because");
  ASSERT_TRUE(start());
  feed(speech);
  // Recording shows that speech has been taken in, so the cancel has audio to drop.
  ASSERT_TRUE(wait_for_phase(DictationPhase::Recording));
  util::block_on(runtime_, manager_->cancel_session());
  EXPECT_TRUE(stop_->load());
  auto snap = snapshot();
  EXPECT_EQ(snap.phase, DictationPhase::Aborted);
  EXPECT_EQ(snap.total_speech_ms, 0u);
  EXPECT_EQ(snap.buffer_duration_s, 0.0);
  // More silence than the default 1500 ms: a session that still listened would end its utterance
  // here and call the engine.
  feed(silence(2.5));
  // That nothing comes can only be checked after some time in which it could have come.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(engine_->calls.empty());
  EXPECT_TRUE(dictation_events().empty());
  EXPECT_EQ(announced_phases().back(), "aborted");
}

TEST_F(DictationSession, CancelDuringRecognitionSuppressesTheResult) {
  auto speech = spoken(dir_.path(), "hello world");
  engine_->hold = true;  // the recognition waits until the cancel has landed
  ASSERT_TRUE(start());
  feed(concat({speech, silence(2.0)}));
  // With the hold set, the session stays in this phase, so the cancel is sure to meet a
  // recognition under way.
  ASSERT_TRUE(wait_for_phase(DictationPhase::Inferring));
  util::block_on(runtime_, manager_->cancel_session());
  engine_->hold = false;
  // The held recognition looks at the flag every 5 ms, so it has ample time to finish and offer
  // its result.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(dictation_events().empty());
  EXPECT_EQ(snapshot().phase, DictationPhase::Aborted);
}

// One of the two errors is set in a row: the first fails the model's preparation, the second the
// recognition after it. The message is what the user must read.
struct EngineFailure {
  const char* name;
  std::optional<stt::DictationError> prepare_error;
  std::optional<std::string> transcribe_error;
  const char* message;
};

TEST_F(DictationSession, EngineErrorsReachTheUserAsTheirTexts) {
  // The wrapping depends on the kind: a missing model and an internal error have their own
  // openings, and a failed recognition also gets "transcribe: " before the engine's text.
  const EngineFailure cases[] = {
      {"missing model",
       stt::DictationError::whisper_missing("ggml-x not downloaded (expected at /m)"), std::nullopt,
       "Speech model not available: ggml-x not downloaded (expected at /m)"},
      {"load failed", stt::DictationError::internal("ensure_loaded: out of memory"), std::nullopt,
       "internal dictation error: ensure_loaded: out of memory"},
      {"decode failed", std::nullopt, "decoder crashed",
       "internal dictation error: transcribe: decoder crashed"},
  };
  auto speech = spoken(dir_.path(), "good morning everyone");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_->clear();
    // Both are assigned in every round, also with nullopt, so the error of one row does not carry
    // over to the next.
    engine_->prepare_error = c.prepare_error;
    engine_->transcribe_error = c.transcribe_error;
    ASSERT_TRUE(start());
    feed(concat({speech, silence(2.0)}));
    ASSERT_TRUE(wait_for_event());
    auto event = dictation_events().at(0);
    EXPECT_EQ(event["event"], "error");
    EXPECT_EQ(event["title"], "Dictation failed");
    EXPECT_EQ(event["message"], c.message);
    // A failed session rests in Aborted, not Idle, and the next round's start() must succeed from
    // there.
    EXPECT_TRUE(wait_for_phase(DictationPhase::Aborted));
  }
}

// The audio fed and the title and hint the session must end with.
struct EndingCase {
  const char* name;
  std::vector<float> audio;
  const char* title;
  const char* message;
};

TEST_F(DictationSession, SessionsWithoutUsableSpeechEndWithTheirHint) {
  auto speech = spoken(dir_.path(), "yes");
  // The two noise rows differ only in amplitude, 0.2 against 0.01, and that picks the hint. The
  // last row keeps at most 3000 samples of speech, 187.5 ms, which is under the 300 ms a session
  // needs.
  const EndingCase cases[] = {
      // 250 frames without speech: 8 s of processed audio, whatever the wall clock.
      {"noise only", noise(9.0, 0.2f), "Didn't hear any speech", "Press the shortcut, then talk"},
      {"quiet noise", noise(9.0, 0.01f), "Didn't hear any speech",
       "Mic is very quiet: raise its volume in Sound settings"},
      {"too short",
       concat({std::span<const float>(speech).first(std::min<std::size_t>(speech.size(), 3000)),
               silence(2.0)}),
       "Didn't catch that", "Try speaking a little longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_->clear();
    ASSERT_TRUE(start());
    feed(c.audio);
    ASSERT_TRUE(wait_for_event());
    auto event = dictation_events().at(0);
    EXPECT_EQ(event["title"], c.title);
    EXPECT_EQ(event["message"], c.message);
    EXPECT_TRUE(engine_->calls.empty());
    // Read without waiting: the phase has to be Aborted by the time the event can be seen.
    EXPECT_EQ(snapshot().phase, DictationPhase::Aborted);
  }
}

TEST_F(DictationSession, MicrophoneThatStopsOrStaysSilentEnds) {
  // Replaces the manager from SetUp, which has not run a session yet, by one whose two waits are
  // cut to 300 ms.
  manager_ = std::make_shared<dictation::DictationManager>([this] {
    auto s = services();
    s.chunk_wait = std::chrono::milliseconds(300);
    s.silence_wait = std::chrono::milliseconds(300);
    return s;
  }());
  // Only zero samples: NoSound once the silence wait has passed.
  ASSERT_TRUE(start());
  // Up to 20 rounds make about a second, well past the silence wait. The pauses of 50 ms stay far
  // below chunk_wait, so the zeros end the session and not a lack of chunks.
  for (int i = 0; i < 20 && dictation_events().empty(); ++i) {
    feed(silence(0.05));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(wait_for_event());
  EXPECT_EQ(dictation_events().back()["title"], "No sound from the microphone");
  // Sound, then the microphone ends: MicStopped.
  shell_->clear();
  ASSERT_TRUE(start());
  feed(noise(0.2, 0.1f));
  // The noise must have been taken in before the microphone goes, or the session would end without
  // having heard a sound.
  ASSERT_TRUE(wait_for_phase(DictationPhase::Listening));
  // feed() has returned and its copy of the sender is gone, so this closes the channel.
  close_mic();
  ASSERT_TRUE(wait_for_event());
  EXPECT_EQ(dictation_events().back()["title"], "The microphone stopped");
}

TEST_F(DictationSession, StartRefusalsChangeNothing) {
  // No model file.
  std::filesystem::remove(dir_ / "models" / "silero-vad-v5.onnx");
  auto missing = start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(dictation::error_json(missing.error()),
            (nlohmann::ordered_json{
                {"kind", "VadMissing"},
                {"message", "silero-vad not downloaded (expected at " +
                                (dir_ / "models" / "silero-vad-v5.onnx").string() + ")"}}));
  // A file of zero bytes is refused like a missing one.
  std::ofstream(dir_ / "models" / "silero-vad-v5.onnx").close();  // empty file
  EXPECT_EQ(start().error().kind, Kind::VadMissing);
  // The empty file is still there, and copy_file fails on an existing target unless told to
  // overwrite.
  std::filesystem::copy_file(kRealSileroModel, dir_ / "models" / "silero-vad-v5.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  // A recording holds the microphone.
  recording_ = true;
  EXPECT_EQ(dictation::error_json(start().error()), (nlohmann::ordered_json{{"kind", "MicBusy"}}));
  recording_ = false;
  EXPECT_TRUE(shell_->calls().empty()) << "no refused start touches the widget or the events";
  // The microphone cannot open: shown, then hidden, MicSpawn.
  mic_error_ = "no input device";
  // Unlike the refusals above, this one comes after "starting" was announced, so the session has
  // to go back to "idle" visibly.
  auto spawn = start();
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error().display(), "mic capture failed: no input device");
  EXPECT_EQ(announced_phases(), (std::vector<std::string>{"starting", "idle"}));
  mic_error_.reset();
  // Already active wins over a busy microphone.
  ASSERT_TRUE(start());
  // Now both reasons to refuse hold at once, which shows that the running session is checked
  // before the recording. TearDown cancels that session.
  recording_ = true;
  EXPECT_EQ(start().error().kind, Kind::AlreadyActive);
}

TEST_F(DictationSession, StopDecidesByTheSpeechHeard) {
  auto none = util::block_on(runtime_, manager_->stop_session());
  EXPECT_EQ(dictation::error_json(none.error()), (nlohmann::ordered_json{{"kind", "NotActive"}}));
  // Right after the start: "Stopped before the mic was ready".
  ASSERT_TRUE(start());
  // Nothing was fed, so 0 ms of speech stand against the required 300 and the stop is refused as
  // TooShort, yet it still ends the session and closes the microphone.
  auto early = util::block_on(runtime_, manager_->stop_session());
  ASSERT_FALSE(early);
  EXPECT_EQ(dictation::error_json(early.error()).dump(),
            R"({"kind":"TooShort","message":{"min_speech_ms":300,"total_speech_ms":0}})");
  EXPECT_EQ(dictation_events().at(0)["title"], "Stopped before the mic was ready");
  EXPECT_TRUE(stop_->load());
  // After speech: the stop hands the buffer over.
  shell_->clear();
  auto speech = spoken(dir_.path(), "remember to buy milk");
  ASSERT_TRUE(start());
  feed(speech);
  ASSERT_TRUE(wait_for_phase(DictationPhase::Recording));
  // feed() returns when the last chunk is handed over, not when the model has judged it; the pause
  // lets the session catch up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // From 300 ms on a stop hands over the buffer; with less the next call would be refused.
  ASSERT_GE(snapshot().total_speech_ms, 300u);
  // No silence follows the speech, so it is the stop that ends the utterance.
  ASSERT_TRUE(util::block_on(runtime_, manager_->stop_session()));
  ASSERT_TRUE(wait_for_event());
  EXPECT_EQ(dictation_events().at(0)["event"], "result");
}

TEST(DictationResults, GoOnAfterTheLastOneInTheSameWindowWithTheSpaceTheTextNeeds) {
  using Clock = std::chrono::steady_clock;
  // Time is passed in as a value: the rows add their delay to this point, and the test does not
  // sleep.
  const Clock::time_point then = Clock::now();
  struct Case {
    std::optional<DeliveredResult> last;
    std::optional<std::uint32_t> target;
    Clock::duration later;
    std::string text;
    std::string expected;
  };
  const DeliveredResult hi{std::uint32_t{7}, "i there.", then};
  // A space is added only for the same target within the join window, and only where the text
  // needs one: not before a comma, after an opening bracket or between Japanese words. Two absent
  // targets count as the same, as the row with "Yes" shows.
  const Case cases[] = {
      {hi, 7, std::chrono::seconds(3), "Hi there.", " Hi there."},
      {hi, 8, std::chrono::seconds(3), "Hi there.", "Hi there."},  // another window
      {hi, 7, kResultJoinWindow + std::chrono::seconds(1), "Hi there.", "Hi there."},
      {hi, 7, std::chrono::seconds(3), ", and more.", ", and more."},
      {DeliveredResult{7, "said (", then}, 7, std::chrono::seconds(1), "quietly", "quietly"},
      {DeliveredResult{7, "東京", then}, 7, std::chrono::seconds(1), "大阪", "大阪"},
      {DeliveredResult{std::nullopt, "fine", then}, std::nullopt, std::chrono::seconds(1), "Yes",
       " Yes"},
      {std::nullopt, 7, std::chrono::seconds(1), "First.", "First."},
  };
  for (const Case& c : cases) {
    DictationOutcome outcome;
    outcome.text = c.text;
    // Changes the text in place; the earlier result is only looked at, not repeated in the new
    // text.
    join_after(outcome, c.last, c.target, then + c.later);
    EXPECT_EQ(outcome.text, c.expected) << c.text;
  }
}

TEST(DictationConfigRecord, ReadsDefaultsAndRefusesBadValues) {
  using dictation::read_dictation_config;
  EXPECT_EQ(
      dictation::to_json(dictation::DictationConfig{}).dump(),
      R"({"mode":"tap","silence_to_end_ms":1500,"paste_mode":"clipboard_only","trigger":"shortcut"})");
  // Unknown keys such as "x" are ignored, and an absent paste_mode or trigger takes its default;
  // mode and silence_to_end_ms have none when a record is read.
  auto partial = read_dictation_config(
      nlohmann::ordered_json::parse(R"({"mode":"push_to_talk","silence_to_end_ms":900,"x":1})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->mode, dictation::DictationMode::PushToTalk);
  EXPECT_EQ(partial->paste_mode, dictation::PasteMode::ClipboardOnly);
  EXPECT_EQ(partial->trigger, dictation::DictationTrigger::Shortcut);
  struct Bad {
    const char* json;
    const char* error;
  };
  // The errors name the field at fault. Negative and fractional numbers are refused, not rounded.
  const Bad bad[] = {
      {R"({"silence_to_end_ms":900})", "missing field `mode`"},
      {R"({"mode":"tap"})", "missing field `silence_to_end_ms`"},
      {R"({"mode":"hold","silence_to_end_ms":900})",
       "mode: unknown variant `hold`, expected one of `tap`, `push_to_talk`"},
      {R"({"mode":"tap","silence_to_end_ms":-5})",
       "silence_to_end_ms: invalid value: -5, expected u64"},
      {R"({"mode":"tap","silence_to_end_ms":1.5})",
       "silence_to_end_ms: invalid value: 1.5, expected u64"},
      {R"({"mode":"tap","silence_to_end_ms":900,"paste_mode":"type"})",
       "paste_mode: unknown variant `type`, expected one of `clipboard_only`, `auto_paste`"},
  };
  for (const auto& b : bad) {
    auto read = read_dictation_config(nlohmann::ordered_json::parse(b.json));
    ASSERT_FALSE(read) << b.json;
    EXPECT_EQ(read.error().text(), b.error);
  }
  // Numbers out of range are not errors but are moved to the nearer end of 500 to 3000: 0 becomes
  // 500 and 100000 becomes 3000, while both ends themselves stay as they are.
  for (auto [given, stored] : {std::pair<std::uint64_t, std::uint64_t>{0, 500},
                               {100000, 3000},
                               {1500, 1500},
                               {500, 500},
                               {3000, 3000}}) {
    dictation::DictationConfig config;
    config.silence_to_end_ms = given;
    EXPECT_EQ(dictation::bounded(config).silence_to_end_ms, stored);
  }
}

}  // namespace
}  // namespace tolvanmere::testing
