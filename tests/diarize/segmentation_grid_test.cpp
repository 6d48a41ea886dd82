// The model-free steps of the segmentation-window diariser: window placement, powerset decoding,
// speaker matching, stitching, candidate runs and the final runs.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "diarize/segmentation_grid.hpp"

namespace tolvanmere::diarize {
namespace {

using Starts = std::vector<std::uint64_t>;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kFrames = kSegmentationFrames;

TEST(SegmentationGrid, WindowStarts) {
  struct Case {
    std::uint64_t n;
    Starts expected;
  };
  const Case cases[] = {{0, {0}},
                        {159999, {0}},
                        {160000, {0}},
                        {160001, {0, 1}},
                        {170000, {0, 10000}},
                        {176000, {0, 16000}},
                        {192000, {0, 16000, 32000}},
                        {200000, {0, 16000, 32000, 40000}}};
  for (const Case& c : cases) EXPECT_EQ(pyannote_window_starts(c.n), c.expected) << c.n;
}

TEST(SegmentationGrid, WindowsSitAtTheirTruePlaceOnTheGrid) {
  struct Case {
    std::uint64_t start;
    std::uint64_t offset;
  };
  // One second is 58.9 frames: rounding keeps every window within half a frame of its place, an
  // hour in as at the start; the end-aligned window lands between whole seconds.
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {16000, 59},
                        {32000, 118},
                        {48000, 177},
                        {10000, 37},
                        {3600u * 16000, 212040},
                        {3600u * 16000 + 10000, 212077}};
  for (const Case& c : cases) EXPECT_EQ(window_grid_offset(c.start), c.offset) << c.start;
}

// Logits of one frame whose largest value is at `cls`.
std::vector<float> frame_logits(std::size_t cls) {
  std::vector<float> logits(kPowersetClasses, -1.0f);
  logits[cls] = 2.0f;
  return logits;
}

TEST(SegmentationGrid, PowersetDecoding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> logits;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"silence", frame_logits(0), {0, 0, 0}},
      {"speaker 1 alone", frame_logits(2), {0, 1, 0}},
      {"speakers 0 and 2", frame_logits(5), {1, 0, 1}},
      {"speakers 1 and 2", frame_logits(6), {0, 1, 1}},
      {"tie: the lowest class", {0, 3, 3, 0, 0, 0, 0}, {1, 0, 0}},
      {"NaN never wins", {nan, 0, 1, nan, 0, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(powerset_to_speaker_activity(c.logits), c.expected) << c.name;
}

// One window's activity with local speaker s active on frames [a, b).
void activate(Bytes& activity, std::size_t window, std::size_t s, std::size_t a, std::size_t b) {
  for (std::size_t f = a; f < b; ++f) activity[(window * kFrames + f) * kLocalSpeakers + s] = 1;
}

// The grid frames [first, end) where track s is active, as candidate runs of any length.
std::vector<CandidateRun> runs_of(const Bytes& grid) {
  return candidate_runs(grid);
}

TEST(SegmentationGrid, MatchingAndStitchingUseTheRealOverlap) {
  struct Case {
    const char* name;
    Starts starts;
  };
  const Case cases[] = {{"whole-second neighbour", {0, 16000}},
                        {"end-aligned last window", {0, 16000, 26000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Starts offsets;
    for (std::uint64_t s : c.starts) offsets.push_back(window_grid_offset(s));
    // One voice on grid frames [300, 560): the model calls it speaker 1 in window 0 and a
    // different local speaker in each later window.
    Bytes activity(c.starts.size() * kFrames * kLocalSpeakers, 0);
    for (std::size_t w = 0; w < c.starts.size(); ++w)
      activate(activity, w, (w + 1) % kLocalSpeakers, 300 - offsets[w], 560 - offsets[w]);
    match_window_speakers(activity, offsets);
    const Bytes grid = stitch_window_activity(activity, offsets);
    EXPECT_EQ(grid.size(), (offsets.back() + kFrames) * kLocalSpeakers);
    EXPECT_EQ(runs_of(grid), (std::vector<CandidateRun>{{1, 300, 560}}));
  }
}

TEST(SegmentationGrid, EqualMatchingCostsKeepTheNumbering) {
  Bytes activity(2 * kFrames * kLocalSpeakers, 0);
  activate(activity, 1, 2, 560, 589);  // only after the overlap: every permutation costs the same
  const Bytes before = activity;
  match_window_speakers(activity, Starts{0, 59});
  EXPECT_EQ(activity, before);
}

TEST(SegmentationGrid, CandidateRuns) {
  Bytes grid(200 * kLocalSpeakers, 0);
  const auto set = [&](std::size_t s, std::size_t a, std::size_t b) {
    for (std::size_t f = a; f < b; ++f) grid[f * kLocalSpeakers + s] = 1;
  };
  set(1, 0, 24);     // 24 frames: kept
  set(0, 50, 73);    // 23 frames: dropped
  set(0, 100, 130);  // kept
  set(2, 170, 200);  // runs to the end of the grid
  EXPECT_EQ(candidate_runs(grid),
            (std::vector<CandidateRun>{{0, 100, 130}, {1, 0, 24}, {2, 170, 200}}));
}

TEST(SegmentationGrid, PhantomRunsInThePaddedTail) {
  // Audio of 1 s: 58.9 grid frames.
  std::vector<CandidateRun> candidates{{0, 0, 100}, {1, 57, 100}, {2, 58, 100}, {0, 60, 100}};
  EXPECT_EQ(drop_phantom_runs(candidates, 16000), 2u);
  EXPECT_EQ(candidates, (std::vector<CandidateRun>{{0, 0, 100}, {1, 57, 100}}));
}

TEST(SegmentationGrid, EmbeddingExcerpt) {
  struct Case {
    const char* name;
    CandidateRun run;
    std::uint64_t n;
    SampleRange expected;
  };
  const Case cases[] = {
      {"176 frames: whole run", {0, 0, 176}, 1000000, {0, 47809}},
      {"177 frames: middle 3 s", {0, 0, 177}, 1000000, {40, 48040}},
      {"cut at the audio end", {0, 0, 100}, 20000, {0, 20000}},
  };
  for (const Case& c : cases) EXPECT_EQ(embedding_excerpt(c.run, c.n), c.expected) << c.name;
}

TEST(SegmentationGrid, SpeakerRunsSortedAndMerged) {
  struct Case {
    const char* name;
    std::vector<CandidateRun> candidates;
    std::vector<std::uint32_t> labels;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;  // expected, in grid frames
    std::vector<std::uint32_t> speakers;
  };
  const std::vector<Case> cases = {
      {"17 frames apart merge", {{0, 0, 30}, {0, 47, 80}}, {0, 0}, {{0, 80}}, {0}},
      {"18 frames apart stay", {{0, 0, 30}, {0, 48, 80}}, {0, 0}, {{0, 30}, {48, 80}}, {0, 0}},
      {"other speakers never merge",
       {{0, 0, 30}, {1, 31, 80}},
       {0, 1},
       {{0, 30}, {31, 80}},
       {0, 1}},
      {"sorted by start across tracks",
       {{0, 100, 130}, {1, 0, 50}, {2, 40, 60}},
       {1, 0, 0},
       {{0, 60}, {100, 130}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SpeakerRun> expected;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      expected.push_back({static_cast<double>(c.frames[i].first) * kGridFrameSeconds,
                          static_cast<double>(c.frames[i].second) * kGridFrameSeconds,
                          c.speakers[i]});
    EXPECT_EQ(speaker_runs_from_clusters(c.candidates, c.labels), expected);
  }
}

}  // namespace
}  // namespace tolvanmere::diarize
