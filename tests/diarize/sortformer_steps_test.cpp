// The Sortformer steps that need no model: speaker-cache compression, post-processing of the
// prediction matrix and the conversion to speaker runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "diarize/cache_compression.hpp"
#include "diarize/postprocess.hpp"
#include "diarize/speaker_runs.hpp"

namespace tolvanmere::diarize {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Frame numbers start at 0, so -1 cannot be mistaken for a real frame.
constexpr float kSilence = -1.0f;

// A cache whose frame t is the embedding [t, t, t, t].
FloatMatrix numbered_cache(Eigen::Index frames) {
  // Writing the frame number into the embedding lets a test read back which frame ended up in
  // which slot.
  FloatMatrix cache(frames, 4);
  for (Eigen::Index t = 0; t < frames; ++t) cache.row(t).setConstant(static_cast<float>(t));
  return cache;
}

// The frame number held by each slot, kSilence for silence slots.
std::vector<float> slot_frames(const CompressedCache& out) {
  // Column 0 is enough, because a numbered frame and the silence embedding both hold one value in
  // every column.
  std::vector<float> frames;
  for (Eigen::Index l = 0; l < out.cache.rows(); ++l) frames.push_back(out.cache(l, 0));
  return frames;
}

// Four values wide, to match the columns of numbered_cache.
const std::vector<float> kSil(4, kSilence);

TEST(SpeakerCacheCompression, SmallCapacityKeepsTheOldestFrames) {
  const FloatMatrix cache = numbered_cache(20);
  const FloatMatrix preds = FloatMatrix::Constant(20, 8, 0.9f);
  // With 8 speaker columns, capacity 15 takes the simple path and copies the first 15 rows;
  // capacity 16 in the next test already gives the layout by speaker.
  const CompressedCache out = sortformer_compress_cache(cache, preds, 15, kSil);
  EXPECT_EQ(out.cache, cache.topRows(15));
  EXPECT_EQ(out.predictions, preds.topRows(15));
}

TEST(SpeakerCacheCompression, LayoutPerSpeakerWithSilenceSlots) {
  // Frames 0-9 speaker 0, frames 10-19 speaker 1; capacity 16 gives one boost (weak = 1), and
  // frames 16-19 are newer than the capacity.
  FloatMatrix preds = FloatMatrix::Zero(20, 8);
  preds.block(0, 0, 10, 1).setConstant(0.9f);
  preds.block(10, 1, 10, 1).setConstant(0.9f);
  const CompressedCache out = sortformer_compress_cache(numbered_cache(20), preds, 16, kSil);
  // Slots 0-3 hold speaker 0's earliest frames and slot 4 is silence. Slots 5-8 hold speaker 1's
  // frames 16-19 instead of 10-13, because frames newer than the capacity are preferred. Slots
  // 9-15 have no frame and are filled with silence.
  const std::vector<float> expected{0,        1,        2,        3,        kSilence, 16,
                                    17,       18,       19,       kSilence, kSilence, kSilence,
                                    kSilence, kSilence, kSilence, kSilence};
  EXPECT_EQ(slot_frames(out), expected);
  ASSERT_EQ(out.predictions.rows(), 16);
  EXPECT_EQ(out.predictions.row(0), preds.row(0));
  // Predictions travel with their frame: slot 5 holds frame 16, so it must carry row 16 of the
  // input.
  EXPECT_EQ(out.predictions.row(5), preds.row(16));
  // Silence slots carry zero predictions, so no speaker counts as active there; the indices probe
  // both ends of the silent stretches.
  for (Eigen::Index l : {4, 9, 10, 15}) EXPECT_EQ(out.predictions.row(l).cwiseAbs().sum(), 0.0f);
}

TEST(SpeakerCacheCompression, SpeakerWithFewPositiveFramesKeepsItsDoubtfulFrames) {
  struct Case {
    const char* name;
    bool speaker_two_has_clean_frame;
    bool frame_5_kept;
  };
  const Case cases[] = {{"no positive frame: doubtful frame stays", false, true},
                        {"a positive frame: doubtful frame goes", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloatMatrix preds = FloatMatrix::Zero(40, 8);
    preds.block(10, 3, 11, 1).setConstant(0.9f);  // speaker 3 talks alone, frames 10-20
    preds(5, 2) = 0.6f;                           // frame 5: speakers 2 and 3 together
    preds(5, 3) = 0.9f;
    // Frame 30 has speaker 2 alone, which gives that speaker a clean frame and makes the
    // overlapped frame 5 dispensable.
    if (c.speaker_two_has_clean_frame) preds(30, 2) = 0.9f;
    const std::vector<float> slots =
        slot_frames(sortformer_compress_cache(numbered_cache(40), preds, 32, kSil));
    // Exact float comparison is fine here, since small whole numbers are represented exactly.
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 5.0f), c.frame_5_kept ? 1 : 0);
    EXPECT_EQ(std::count(slots.begin(), slots.end(), 30.0f), c.speaker_two_has_clean_frame ? 1 : 0);
    // 11 frames of speaker 3 and one of speaker 2; every other slot holds the silence.
    EXPECT_EQ(std::count(slots.begin(), slots.end(), kSilence), 32 - 12);
  }
}

TEST(SpeakerCacheCompression, ResultAlwaysHasTheCapacityAndSurvivesNaN) {
  // 17 frames are just one over the capacity of 16, 604 far more. The NaN sits in the scores that
  // are ranked, and it must change neither the size of the result nor let the call fail.
  for (Eigen::Index frames : {17, 40, 604}) {
    FloatMatrix preds = FloatMatrix::Constant(frames, 8, 0.7f);
    preds(0, 0) = kNaN;
    const CompressedCache out = sortformer_compress_cache(numbered_cache(frames), preds, 16, kSil);
    EXPECT_EQ(out.cache.rows(), 16);
    EXPECT_EQ(out.predictions.rows(), 16);
  }
}

TEST(SpeakerCacheCompression, BoostAddsToTheTopFiniteScores) {
  const float inf = std::numeric_limits<float>::infinity();
  FloatMatrix scores(4, 1);
  scores << 1.0f, -inf, 3.0f, 1.0f;
  // Adds 2 × ln 2, about 1.386, to the three best scores, so 1 becomes about 2.386 and 3 about
  // 4.386. Minus infinity marks a frame that must stay out, and a boost must not change that.
  boost_top_scores(scores, 3, 2.0f);
  // Order 3, 1 (frame 0), 1 (frame 3), −∞: the top three are frames 2, 0 and 3.
  const float boost = 2.0f * 0.6931472f;
  EXPECT_FLOAT_EQ(scores(0, 0), 1.0f + boost);
  EXPECT_EQ(scores(1, 0), -inf);
  EXPECT_FLOAT_EQ(scores(2, 0), 3.0f + boost);
  EXPECT_FLOAT_EQ(scores(3, 0), 1.0f + boost);
  FloatMatrix tied(3, 1);
  tied << 1.0f, 1.0f, 1.0f;
  boost_top_scores(tied, 1, 1.0f);
  // Only one score may be boosted here, so the tie rule alone decides which.
  EXPECT_GT(tied(0, 0), tied(1, 0));  // equal scores: the earlier frame first
}

// Predictions of `rows` frames, all silent, with the given frames of one column active.
struct Activity {
  // Column of the prediction matrix, which is also the speaker number expected in the segments.
  Eigen::Index speaker;
  std::vector<float> values;  // from frame 0
};

// Frames beyond the given values stay 0. An activity must not list more values than there are
// rows, as each one is written to the row of its index.
FloatMatrix predictions(Eigen::Index rows, const std::vector<Activity>& activity) {
  FloatMatrix p = FloatMatrix::Zero(rows, 8);
  for (const Activity& a : activity)
    for (std::size_t t = 0; t < a.values.size(); ++t)
      p(static_cast<Eigen::Index>(t), a.speaker) = a.values[t];
  return p;
}

struct PostCase {
  const char* name;
  // Length of the signal in samples; it sets the number of prediction rows and the limit for
  // segment ends.
  std::uint64_t n;
  std::vector<Activity> activity;
  PostProcessingConfig config;
  std::vector<SortformerSegment> expected;
};

TEST(SortformerPostProcessing, Table) {
  const PostProcessingConfig plain;
  PostProcessingConfig median4 = plain;
  // A window of 4 reaches two frames to each side, so it spans five frames, and only three at the
  // first frame.
  median4.median_window = 4;
  PostProcessingConfig median3 = plain;
  // One frame to each side. In the NaN case, frame 0 sees 0.9 and NaN and takes the NaN, which
  // opens nothing; frames 1 and 2 come out as 0.9 and frame 3 as 0.1, giving 160 to 480.
  median3.median_window = 3;
  PostProcessingConfig padded = plain;
  // 0.01 s are 160 samples. Segments [0, 320) and [640, 960) grow to [0, 480) and [480, 1120),
  // which touch and become one.
  padded.pad_onset = 0.01f;
  padded.pad_offset = 0.01f;
  PostProcessingConfig filtered = plain;
  // The two one-frame segments last 160 samples, below the minimum of 320, and are dropped.
  // Merging first would join them to 480 samples and keep them.
  filtered.min_duration_on = 0.02f;
  filtered.min_duration_off = 0.1f;
  PostProcessingConfig closing = plain;
  // The limit is 320 samples and a pause must be shorter to close: the pause of 160 disappears,
  // the one of exactly 320 stays.
  closing.min_duration_off = 0.02f;
  // Segment bounds are in samples, 160 per frame. A value above 0.5 opens a segment and one below
  // 0.5 closes it: 0.4, 0.5, 0.6, 0.5, 0.4 opens at frame 2 and closes at frame 4, so 320 to 640.
  const std::vector<PostCase> cases = {
      {"empty signal: the one row is clamped away", 0, {{0, {0.9f}}}, plain, {}},
      {"active throughout is clamped to n",
       1650,
       {{0, std::vector<float>(11, 0.9f)}},
       plain,
       {{0, 1650, 0}}},
      {"exactly 0.5 neither opens nor closes",
       3200,
       {{0, {0.4f, 0.5f, 0.6f, 0.5f, 0.4f}}},
       plain,
       {{320, 640, 0}}},
      {"one active frame is 160 samples", 3200, {{2, {0, 0, 0, 0.9f}}}, plain, {{480, 640, 2}}},
      {"equal starts in speaker order",
       3200,
       {{4, {0.9f, 0.9f}}, {1, {0.9f}}},
       plain,
       {{0, 160, 1}, {0, 320, 4}}},
      {"columns are not renumbered",
       3200,
       {{3, {0, 0.9f}}, {1, {0, 0, 0, 0.9f}}},
       plain,
       {{160, 320, 3}, {480, 640, 1}}},
      {"NaN changes nothing",
       3200,
       {{0, {0.9f, kNaN, 0.9f, kNaN, 0.1f, kNaN}}},
       plain,
       {{0, 640, 0}}},
      {"median over five frames fills a gap",
       3200,
       {{0, {0.9f, 0.9f, 0.9f, 0, 0.9f, 0.9f, 0.9f}}},
       median4,
       {{0, 1120, 0}}},
      {"median shrinks to three frames at the start", 3200, {{0, {0.9f, 0, 0}}}, median4, {}},
      {"median orders NaN last",
       3200,
       {{0, {0.9f, kNaN, 0.9f, 0.1f, 0.1f}}},
       median3,
       {{160, 480, 0}}},
      {"padding makes touching segments merge",
       3200,
       {{0, {0.9f, 0.9f, 0, 0, 0.9f, 0.9f}}},
       padded,
       {{0, 1120, 0}}},
      {"length filter runs before merging", 3200, {{0, {0.9f, 0, 0.9f}}}, filtered, {}},
      {"short pauses of one speaker close",
       3200,
       {{0, {0.9f, 0, 0.9f, 0, 0, 0.9f}}},
       closing,
       {{0, 480, 0}, {800, 960, 0}}},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Same row count as the engine's output: 1650 samples give 11 rows, which would reach sample
    // 1760 without the clamp to n.
    const FloatMatrix p = predictions(static_cast<Eigen::Index>(c.n / 160 + 1), c.activity);
    EXPECT_EQ(sortformer_segments_from_predictions(p, c.n, c.config), c.expected);
  }
}

struct RunsCase {
  const char* name;
  std::vector<SortformerSegment> segments;
  std::vector<SpeakerRun> expected;
};

TEST(SpeakerRuns, FromSortformerSegments) {
  // Sample positions are divided by 16000 and compared exactly, so 8500 must become 0.53125. Order
  // and speaker numbers have to pass through unchanged.
  const std::vector<RunsCase> cases = {
      {"empty", {}, {}},
      {"samples to seconds", {{16000, 48000, 2}}, {{1.0, 3.0, 2}}},
      {"equal starts keep speaker order",
       {{8000, 9000, 0}, {8000, 8500, 3}},
       {{0.5, 0.5625, 0}, {0.5, 0.53125, 3}}},
      {"indices are kept", {{0, 160, 1}, {320, 480, 4}}, {{0.0, 0.01, 1}, {0.02, 0.03, 4}}},
  };
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sortformer_segments_to_runs(c.segments), c.expected);
  }
}

TEST(SpeakerRuns, SortIsStableAndTotal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The speaker numbers 0 to 4 record the original positions. Two runs start at 2, and speaker 0
  // must stay ahead of speaker 3. The NaN start must sort last: a plain less-than on NaN is not
  // the strict weak ordering that the standard sorts require.
  std::vector<SpeakerRun> runs{{2, 3, 0}, {nan, 1, 1}, {1, 2, 2}, {2, 4, 3}, {0, 1, 4}};
  sort_speaker_runs(runs);
  std::vector<std::uint32_t> order;
  for (const SpeakerRun& r : runs) order.push_back(r.speaker);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 2, 0, 3, 1}));
}

}  // namespace
}  // namespace tolvanmere::diarize
