#pragma once
// The model-free steps of the segmentation-window diariser: 10 s windows every second, powerset
// decoding, matching each window's three local speakers with the previous window's, laying all
// windows on one frame grid of 10/589 s, candidate runs and the final speaker runs.
//
// A window is laid on the grid at round(start × 589 / 160000) frames, its true position: 1 s is
// 58.9 frames, so a fixed 59 frames per window would drift by about 6 s an hour, and the
// end-aligned last window does not start on a whole second.
#include <cstdint>
#include <span>
#include <vector>

#include "diarize/speaker_runs.hpp"

namespace tolvanmere::diarize {

inline constexpr std::uint64_t kSegmentationSampleRate = 16000;
inline constexpr std::uint64_t kSegmentationWindowSamples = 160000;
inline constexpr std::uint64_t kSegmentationWindowStep = 16000;
inline constexpr std::size_t kSegmentationFrames = 589;
inline constexpr std::size_t kPowersetClasses = 7;
inline constexpr std::size_t kLocalSpeakers = 3;
inline constexpr std::size_t kMinCandidateFrames = 24;
inline constexpr double kGridFrameSeconds = 10.0 / 589.0;
inline constexpr double kMinKeptRunSeconds = 0.025;
inline constexpr double kEmbeddingExcerptSeconds = 3.0;
inline constexpr double kSameSpeakerMergeGap = 0.3;

// 0, 16000, … up to n − 160000, plus an end-aligned start n − 160000 when the last whole-second
// window ends before n. Never empty.
std::vector<std::uint64_t> pyannote_window_starts(std::uint64_t n);

// The grid frame where a window starting at this sample begins: round(start × 589 / 160000).
std::uint64_t window_grid_offset(std::uint64_t start_sample);

// W × 589 × 7 logits, frame-major → W × 589 × 3 activity bytes (1 active). The largest logit
// wins, the lowest class on ties; a NaN logit never wins.
std::vector<std::uint8_t> powerset_to_speaker_activity(std::span<const float> logits);

// Renumbers each window's local speakers, from the second on, to agree with the previous
// (already matched) window on their real overlap; offsets are the windows' grid offsets.
void match_window_speakers(std::span<std::uint8_t> activity,
                           std::span<const std::uint64_t> offsets);

// OR of all windows on one grid of (last offset + 589) frames × 3 bytes.
std::vector<std::uint8_t> stitch_window_activity(std::span<const std::uint8_t> activity,
                                                 std::span<const std::uint64_t> offsets);

struct CandidateRun {
  std::uint32_t track = 0;  // local speaker 0, 1 or 2
  std::uint64_t first = 0;  // grid frame
  std::uint64_t end = 0;    // grid frame, exclusive

  double start_seconds() const { return static_cast<double>(first) * kGridFrameSeconds; }
  double end_seconds() const { return static_cast<double>(end) * kGridFrameSeconds; }
  bool operator==(const CandidateRun&) const = default;
};

// Maximal active stretches of at least 24 frames: track 0's in time order, then 1's, then 2's.
std::vector<CandidateRun> candidate_runs(std::span<const std::uint8_t> grid);

// Removes candidates with less than 0.025 s before the audio end (n samples); returns how many.
std::size_t drop_phantom_runs(std::vector<CandidateRun>& candidates, std::uint64_t n);

struct SampleRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const SampleRange&) const = default;
};

// The samples a candidate's embedding is taken from: the whole run, or its middle 3 s when it
// lasts 3 s or more; cut to n.
SampleRange embedding_excerpt(const CandidateRun& candidate, std::uint64_t n);

// Each candidate with its cluster number, sorted by start, and neighbours of one speaker at most
// 0.3 s apart merged.
std::vector<SpeakerRun> speaker_runs_from_clusters(std::span<const CandidateRun> candidates,
                                                   std::span<const std::uint32_t> labels);

}  // namespace tolvanmere::diarize
