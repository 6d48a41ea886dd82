// The real Silero VAD v5 model through ONNX Runtime: speech generated with espeak-ng is found
// where it was placed and silence yields nothing; the step's contract and the slot's loading.
#include <gtest/gtest.h>

#include <atomic>

#include "media/decode.hpp"
#include "onnx/session.hpp"
#include "pipeline/media_fixture.hpp"
#include "support/test_support.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::vad {
namespace {

using testing::kSileroModel;

// Every test gets its own model and temporary folder. The model carries state from one frame to
// the next, so sharing one could let a test's audio influence another's result.
class SileroVadTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies may dereference vad_
  // unchecked.
  void SetUp() override {
    auto loaded = load_silero_vad(kSileroModel);
    ASSERT_TRUE(loaded) << loaded.error();
    vad_ = std::make_unique<SileroVad>(std::move(*loaded));
  }
  // ASSERT cannot be used in a function that returns a value, so a failed decode is recorded and
  // yields no samples.
  std::vector<float> decode(const std::filesystem::path& path) {
    auto decoded = media::decode_audio(path);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().text());
    return decoded ? decoded->samples : std::vector<float>{};
  }
  testing::TempDir dir_;
  std::unique_ptr<SileroVad> vad_;
};

TEST_F(SileroVadTest, FindsGeneratedSpeechWhereItWasPlaced) {
  // 2 s of silence, a sentence, 3 s of silence, a sentence, 2 s of silence.
  auto path = testing::speech_file(dir_.path(), "two", 2.0,
                                   {"Good morning everyone, welcome to the meeting.",
                                    "Let us look at the numbers for this quarter."},
                                   3.0);
  ASSERT_FALSE(path.empty());
  auto samples = decode(path);
  auto detection = detect_speech_spans(*vad_, samples, [] { return true; });
  ASSERT_TRUE(detection) << detection.error();
  // A last frame that is only partly filled still counts: 1000 samples give (1000 + 511) / 512 = 2
  // frames.
  EXPECT_EQ(detection->frame_probabilities.size(), (samples.size() + 511) / 512);
  ASSERT_GE(detection->spans.size(), 2u);
  // Nothing in the leading silence, and one long pause left between the two sentences.
  EXPECT_GE(detection->spans.front().start_s, 1.8);
  // The sentence was placed at 2.0 s; the bounds allow the span to open 0.2 s early or 0.4 s late.
  EXPECT_LE(detection->spans.front().start_s, 2.4);
  double widest_pause = 0;
  // A sentence may itself be split into several spans, so the pause between the sentences is
  // looked for as the widest gap, not as the first.
  for (std::size_t i = 1; i < detection->spans.size(); ++i) {
    widest_pause =
        std::max(widest_pause, detection->spans[i].start_s - detection->spans[i - 1].end_s);
  }
  EXPECT_GT(widest_pause, 2.0);
  double duration = samples.size() / 16000.0;
  EXPECT_LT(detection->spans.back().end_s, duration - 1.0);
}

TEST_F(SileroVadTest, SilenceHasNoSpeech) {
  auto path = testing::silence_file(dir_.path(), 4.0);
  ASSERT_FALSE(path.empty());
  auto detection = detect_speech_spans(*vad_, decode(path), [] { return true; });
  ASSERT_TRUE(detection) << detection.error();
  EXPECT_TRUE(detection->spans.empty());
  // 4 s at 16000 samples a second are 64000 samples, exactly 125 frames of 512.
  EXPECT_EQ(detection->frame_probabilities.size(), 125u);
  // An empty signal is a success without frames, not an error.
  auto empty = detect_speech_spans(*vad_, {}, [] { return true; });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->frame_probabilities.empty());
}

TEST_F(SileroVadTest, StepTakesExactly512SamplesAndKeepsTheStateOnFailure) {
  EXPECT_TRUE(std::all_of(vad_->state.begin(), vad_->state.end(), [](float v) { return v == 0; }));
  std::vector<float> frame(512, 0.1f);
  ASSERT_TRUE(silero_vad_step(*vad_, frame));
  auto advanced = vad_->state;
  EXPECT_FALSE(std::all_of(advanced.begin(), advanced.end(), [](float v) { return v == 0; }));
  // One sample too few and one too many are both refused, and the state must still equal the copy
  // taken after the good step, so a caller can go on with a proper frame.
  for (std::size_t size : {511u, 513u}) {
    std::vector<float> wrong(size, 0.1f);
    auto step = silero_vad_step(*vad_, wrong);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().text(), "VAD step expects 512 samples, got " + std::to_string(size));
    EXPECT_EQ(vad_->state, advanced);
  }
  reset_state(*vad_);
  EXPECT_TRUE(std::all_of(vad_->state.begin(), vad_->state.end(), [](float v) { return v == 0; }));
}

// A file that is no model fails at its commit step with the runtime's cause alone, whatever
// the folder's name holds.
TEST_F(SileroVadTest, AFileThatIsNoModelFailsAtCommitWithItsCause) {
  // The folder's name holds a colon and a space, the same separator that the error text uses
  // between step and cause.
  const auto folder = dir_ / "models: copy";
  std::filesystem::create_directories(folder);
  testing::write_file(folder / "silero-vad-v5.onnx", "not a model");
  auto loaded = load_silero_vad(folder / "silero-vad-v5.onnx");
  ASSERT_FALSE(loaded);
  // Loading the same file directly supplies the runtime's own wording, so the expected text is not
  // tied to one version of it.
  auto session = onnx::Session::load(folder / "silero-vad-v5.onnx", {});
  ASSERT_FALSE(session);
  EXPECT_EQ(loaded.error().text(), "commit silero-vad model: " + session.error().text());
}

// Four minutes of generated speech and pauses: every whole percent from 1 to 99 is heard once, in
// order, at the frame where that share of the signal has been scored, never after the end.
TEST_F(SileroVadTest, ReportsItsProgressAsItScores) {
  auto path = testing::speech_file(dir_.path(), "long", 1.0,
                                   {"Good morning everyone, welcome to the meeting."}, 1.0);
  ASSERT_FALSE(path.empty());
  const std::vector<float> piece = decode(path);
  ASSERT_FALSE(piece.empty());
  // The piece is repeated until there are at least 3840000 samples, which is 7500 frames or 75 for
  // each percent.
  std::vector<float> samples;
  while (samples.size() < 4 * 60 * 16000) samples.insert(samples.end(), piece.begin(), piece.end());
  const std::size_t frames = (samples.size() + 511) / 512;
  // Counts the calls of the continue callback, which comes once before each frame is scored, so it
  // equals the number of frames begun.
  std::size_t asked = 0;
  std::vector<double> heard;
  bool scoring_at_each_figure = true;
  auto detection = detect_speech_spans(
      *vad_, samples,
      [&] {
        ++asked;
        return true;
      },
      [&](double percent) {
        heard.push_back(percent);
        // The division drops the fraction. With 7500 frames, 1 percent is due at the 75th call, as
        // 75 * 100 / 7500 = 1; a figure that came early or late would not match.
        scoring_at_each_figure = scoring_at_each_figure && asked < frames + 1 &&
                                 static_cast<double>(asked * 100 / frames) == percent;
      });
  ASSERT_TRUE(detection) << detection.error();
  EXPECT_FALSE(detection->spans.empty());
  // 100 is not reported; the function's return marks the end.
  ASSERT_EQ(heard.size(), 99u);
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], i + 1.0);
  EXPECT_TRUE(scoring_at_each_figure);
  // A signal shorter than a hundred frames still moves, and one frame says nothing before its end.
  heard.clear();
  ASSERT_TRUE(detect_speech_spans(
      *vad_, std::span(samples).first(512 * 10), [] { return true; },
      [&](double percent) { heard.push_back(percent); }));
  // With ten frames each one is worth ten percent, and the figures between are skipped, not made
  // up. A single frame would go straight to 100, so it reports nothing.
  EXPECT_EQ(heard, (std::vector<double>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  heard.clear();
  ASSERT_TRUE(detect_speech_spans(
      *vad_, std::span(samples).first(512), [] { return true; },
      [&](double percent) { heard.push_back(percent); }));
  EXPECT_TRUE(heard.empty());
}

TEST_F(SileroVadTest, StopsBeforeTheNextFrameWhenAsked) {
  std::vector<float> samples(512 * 10, 0.0f);
  int asked = 0;
  // The first three calls let frames 0 to 2 be scored; the fourth refuses before frame 3, which is
  // the window the error names, counted from zero.
  auto stopped = detect_speech_spans(*vad_, samples, [&] { return ++asked <= 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "VAD stopped at window 3 of 10");
}

// Takes one cache through a missing file, an unusable one and a good one, in that order: a failed
// load must not stick, or the later call could not succeed.
TEST(VadModelCache, LoadsOnceFromTheModelsDirectory) {
  testing::TempDir models;
  testing::ScopedEnv env("TOLVANMERE_MODELS_DIR", models.path().string());
  util::Runtime runtime(2, 2);
  VadModelCache cache;
  auto missing = util::block_on(runtime, ensure_vad_loaded(cache, runtime));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "silero-vad model not downloaded");
  EXPECT_FALSE(cache.model);

  // A folder under the model's name exists but cannot be loaded, so a mere check for existence is
  // not enough. It has to be removed before the copy below can take its name.
  std::filesystem::create_directory(models / "silero-vad-v5.onnx");
  EXPECT_FALSE(util::block_on(runtime, ensure_vad_loaded(cache, runtime)));
  std::filesystem::remove(models / "silero-vad-v5.onnx");

  std::filesystem::copy_file(testing::kSileroModel, models / "silero-vad-v5.onnx");
  ASSERT_TRUE(util::block_on(runtime, ensure_vad_loaded(cache, runtime)));
  SileroVad* first = cache.model.get();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(util::block_on(runtime, ensure_vad_loaded(cache, runtime)));
  // The same address shows that the second call kept the model already loaded.
  EXPECT_EQ(cache.model.get(), first);
}

}  // namespace
}  // namespace tolvanmere::vad
