// The segmentation-window diariser on stand-in models with the real interface: a two-voice
// espeak-ng dialogue comes out as two speakers at the script's turn times; the error and stop
// texts; the handle's rule for a handle without a backend.
#include "diarize/segmentation_diarizer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "diarize/diarizer.hpp"
#include "diarize_fixtures.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::diarize {
namespace {

using testing::append_silence;
using testing::diarize_models;
using testing::speak;
using testing::tone;

// Returning true lets the run continue; the stop cases below pass callbacks that return false at a
// chosen point.
const PercentProgress kGoOn = [](double) { return true; };

// Fills a handle with the two sessions and the filterbank tables but no Sortformer engine, so
// run_diarizer takes the segmentation path. The model names are parameters so that the error cases
// can swap in a model with a wrong output shape.
Diarizer legacy(const std::string& segmentation = "segmentation.onnx",
                const std::string& embedding = "embedding.onnx") {
  auto sessions =
      load_segmentation_sessions(diarize_models() / segmentation, diarize_models() / embedding, 4);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and do not compile in a
  // function that returns a value.
  EXPECT_TRUE(sessions) << sessions.error();
  auto tables = build_fbank_tables();
  EXPECT_TRUE(tables) << tables.error();
  Diarizer diarizer;
  diarizer.segmentation_session = sessions->segmentation;
  diarizer.embedding_session = sessions->embedding;
  diarizer.tables = std::move(*tables);
  return diarizer;
}

// Times are in seconds, measured from the start of the recording.
struct Turn {
  std::uint32_t speaker;
  double start;
  double end;
};

// Runs in time order with neighbours of one speaker joined, whatever the pause between them.
std::vector<Turn> turns_of(const std::vector<SpeakerRun>& runs) {
  // Compares a run only with the last turn, so the input must already be in time order. Runs of
  // speaker 0 at [1, 2) and [3, 4) followed by speaker 1 at [5, 6) give two turns: speaker 0 over
  // [1, 4) and speaker 1 over [5, 6).
  std::vector<Turn> turns;
  for (const SpeakerRun& run : runs) {
    if (!turns.empty() && turns.back().speaker == run.speaker) {
      // The maximum keeps a run that lies inside the turn from shortening it: [1, 5) followed by
      // [2, 3) must still end at 5.
      turns.back().end = std::max(turns.back().end, run.end);
      continue;
    }
    turns.push_back({run.speaker, run.start, run.end});
  }
  return turns;
}

// Bursts of 440 Hz at [1, 2), [3, 4) and [5, 6) s in 8 s of audio.
std::vector<float> bursts() {
  // The 8 s are 128000 samples, less than one window of 160000, so a single window holds the three
  // bursts and no matching between windows takes part.
  std::vector<float> s;
  for (int i = 0; i < 3; ++i) {
    append_silence(s, 1);
    const auto t = tone(440, 1);
    s.insert(s.end(), t.begin(), t.end());
  }
  append_silence(s, 2);
  return s;
}

TEST(SegmentationDiarizer, TwoVoiceDialogueGivesTwoSpeakersAtTheScriptTimes) {
  struct Line {
    const char* voice;
    int pitch;
    const char* text;
  };
  // The voices alternate line by line; the expected labels below are derived from the line index
  // and depend on that.
  const std::vector<Line> script = {
      {"en+m3", 10, "Good morning, I wanted to talk about the quarterly numbers today."},
      {"en+f3", 90, "Of course, the sales team sent me their report yesterday evening."},
      {"en+m3", 10, "Great, then let us look at the figures for the northern region first."},
      {"en+f3", 90, "They grew by twelve percent, which is more than we expected."},
  };
  std::vector<float> samples;
  std::vector<Turn> expected;
  append_silence(samples, 0.5);
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto speech = speak(script[i].voice, script[i].pitch, script[i].text);
    // The start is read before the speech is inserted and the end after it, so the expected times
    // follow the real length of the synthesised audio instead of fixed numbers.
    const double start = static_cast<double>(samples.size()) / 16000;
    samples.insert(samples.end(), speech.begin(), speech.end());
    // Even lines expect speaker 0 and odd lines speaker 1, so the voice heard first must get label
    // 0.
    expected.push_back(
        {static_cast<std::uint32_t>(i % 2), start, static_cast<double>(samples.size()) / 16000});
    append_silence(samples, 1.0);
  }
  Diarizer diarizer = legacy();
  auto outcome = run_diarizer(diarizer, samples, {});
  ASSERT_TRUE(outcome) << outcome.error();
  // This backend leaves snap false; the Sortformer engine sets it to true through the same handle.
  EXPECT_FALSE(outcome->snap);
  std::set<std::uint32_t> speakers;
  for (const SpeakerRun& run : outcome->runs) speakers.insert(run.speaker);
  EXPECT_EQ(speakers, (std::set<std::uint32_t>{0, 1}));
  const std::vector<Turn> turns = turns_of(outcome->runs);
  // Must abort on a mismatch, since the loop below uses one index for both vectors.
  ASSERT_EQ(turns.size(), expected.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i].speaker, expected[i].speaker) << "turn " << i;
    EXPECT_NEAR(turns[i].start, expected[i].start, 0.5) << "turn " << i;
    EXPECT_NEAR(turns[i].end, expected[i].end, 0.5) << "turn " << i;
  }
}

TEST(SegmentationDiarizer, SpeakerCountOneJoinsEveryBurst) {
  const Diarizer diarizer = legacy();
  // Calls the diariser below the handle, where the speaker count can be fixed. The count of 1
  // forces a common label on the runs; it does not bridge the pauses between them.
  auto runs = run_segmentation_diarizer({diarizer.segmentation_session, diarizer.embedding_session},
                                        diarizer.tables, bursts(), 1, kGoOn);
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 3u);  // one speaker, but the pauses are longer than 0.3 s
  for (const SpeakerRun& run : *runs) EXPECT_EQ(run.speaker, 0u);
  EXPECT_NEAR((*runs)[1].start, 3.0, 0.2);
  EXPECT_NEAR((*runs)[1].end, 4.0, 0.2);
}

TEST(SegmentationDiarizer, LongRecordingsKeepTheirTimesToTheEnd) {
  // 300.5 s: a burst late in the recording, and one reaching past the last whole-second window
  // into the end-aligned window that starts at 290.5 s. Laid 59 frames per second apart, the
  // first would sit 0.5 s late and the second a whole second late.
  std::vector<float> samples;
  // The parts add up to 280 + 2 + 17.6 + 0.8 + 0.1 = 300.5 s, which puts the bursts at [280, 282)
  // and [299.6, 300.4).
  append_silence(samples, 280);
  auto burst = tone(440, 2);
  samples.insert(samples.end(), burst.begin(), burst.end());
  append_silence(samples, 17.6);
  burst = tone(440, 0.8);
  samples.insert(samples.end(), burst.begin(), burst.end());
  append_silence(samples, 0.1);
  // Fractional seconds are converted to sample counts, so the total is checked exactly: the last
  // window starts at 4808000 - 160000 = 4648000 samples, and another length would move it.
  ASSERT_EQ(samples.size(), 4808000u);
  const Diarizer diarizer = legacy();
  auto runs = run_segmentation_diarizer({diarizer.segmentation_session, diarizer.embedding_session},
                                        diarizer.tables, samples, 1, kGoOn);
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 2u);
  // The stand-in model smooths its energy over 9 frames (±0.07 s).
  EXPECT_NEAR((*runs)[0].start, 280.0, 0.15);
  EXPECT_NEAR((*runs)[0].end, 282.0, 0.15);
  EXPECT_NEAR((*runs)[1].start, 299.6, 0.15);
  EXPECT_NEAR((*runs)[1].end, 300.4, 0.15);
}

TEST(SegmentationDiarizer, SilenceAndEmptyAudioGiveNoRuns) {
  const Diarizer diarizer = legacy();
  // No audio, audio shorter than one window, and 200000 samples, which need four windows with the
  // last one end-aligned. Each must succeed with an empty list rather than fail.
  for (std::size_t n : {0u, 16000u, 200000u}) {
    const std::vector<float> samples(n, 0.0f);
    auto runs =
        run_segmentation_diarizer({diarizer.segmentation_session, diarizer.embedding_session},
                                  diarizer.tables, samples, std::nullopt, kGoOn);
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_TRUE(runs->empty()) << n;
  }
}

TEST(SegmentationDiarizer, ErrorAndStopTexts) {
  auto missing = load_segmentation_sessions(diarize_models() / "absent.onnx",
                                            diarize_models() / "embedding.onnx", 4);
  ASSERT_FALSE(missing);
  // Only the prefix is compared, because the rest of the text comes from the failed load. The
  // prefix tells which of the two models was at fault.
  EXPECT_TRUE(missing.error().text().starts_with("commit pyannote-segmentation model: "))
      << missing.error();
  missing = load_segmentation_sessions(diarize_models() / "segmentation.onnx",
                                       diarize_models() / "absent.onnx", 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("commit wespeaker model: ")) << missing.error();

  // Windows start at 0, 16000, 32000, 48000 and 64000. The last one ends exactly at sample 224000,
  // so no extra end-aligned window is added.
  const std::vector<float> five_windows(160000 + 4 * 16000, 0.0f);
  struct Case {
    const char* name;
    Diarizer diarizer;
    std::vector<float> samples;
    PercentProgress progress;
    std::string error;
  };
  // Lives outside the cases because the stop callback captures it by reference.
  int calls = 0;
  std::vector<Case> cases;
  cases.push_back({"logits of the wrong size", legacy("segmentation_short.onnx"), five_windows,
                   kGoOn,
                   "win 0: expected 4123 logits (589 frames \u00d7 7 classes), got 4116 (shape "
                   "[1, 588, 7])"});
  // Needs audible bursts: silence yields no candidate run, and the embedding model would never be
  // called.
  cases.push_back({"embedding of the wrong size",
                   legacy("segmentation.onnx", "embedding_wide.onnx"), bursts(), kGoOn,
                   "expected 256 embedding floats, got 512 (shape [1, 512])"});
  // The first call returns 1 < 2 and goes on, the second returns 2 < 2 and stops.
  cases.push_back({"stop after the second window", legacy(), five_windows,
                   [&](double) { return ++calls < 2; },
                   "segmentation stopped after window 2 of 5"});
  // Relies on the progress scale: segmentation must report at most 80 percent and the first
  // embedding more than 80, so the stop falls in the embedding stage. The three bursts give the
  // "of 3".
  cases.push_back({"stop after the first embedding", legacy(), bursts(),
                   [](double percent) { return percent <= 80.0; },
                   "diarization stopped after embedding 1 of 3"});
  for (const Case& c : cases) {
    // Resets the shared counter, so the stop case counts from its own first window.
    calls = 0;
    auto runs =
        run_segmentation_diarizer({c.diarizer.segmentation_session, c.diarizer.embedding_session},
                                  c.diarizer.tables, c.samples, std::nullopt, c.progress);
    ASSERT_FALSE(runs) << c.name;
    EXPECT_EQ(runs.error().text(), c.error) << c.name;
  }
}

TEST(DiarizerHandle, WithoutBackendGivesNoRunsAndSaysWhy) {
  Diarizer empty;
  auto outcome = run_diarizer(empty, bursts(), {});
  // A handle without a backend is a success with no runs and a reason in `unavailable`, so callers
  // have to look at that field to tell it from silent audio.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->runs.empty());
  EXPECT_EQ(outcome->unavailable, std::string(kNoBackendText));

  // Only one of the two sessions: still no backend.
  Diarizer half = legacy();
  half.embedding_session.reset();
  outcome = run_diarizer(half, bursts(), {});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->unavailable);

  util::Runtime runtime(1, 1);
  // The cache starts with a default handle, so the asynchronous route must give the same answer as
  // the direct call above.
  auto cache = std::make_shared<DiarizerCache>();
  const std::vector<float> samples = bursts();
  outcome = util::block_on(runtime, run_cached_diarizer(runtime, cache, samples, {}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->unavailable, std::string(kNoBackendText));

  cache->handle = legacy();
  DiarizeControls controls;
  int polls = 0;
  // Three polls return false and the fourth true, so the run has to poll repeatedly to notice the
  // cancellation. Unlike a missing backend, cancelling is reported as an error.
  controls.cancelled = [&] { return ++polls > 3; };
  outcome = util::block_on(runtime, run_cached_diarizer(runtime, cache, samples, controls));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "cancelled");
  runtime.shutdown();
}

}  // namespace
}  // namespace tolvanmere::diarize
