/*
 * Holds the arithmetic between model windows and speaker runs. Window starts are mapped to offsets
 * on a common frame grid, logits become three activity bytes per frame, and neighbouring windows
 * are brought to the same speaker order before being laid over each other. Runs are then read from
 * the grid, filtered by length, cut to excerpts for the embedding model, and finally merged under
 * their cluster labels. Offsets must ascend throughout.
 */
#include "diarize/segmentation_grid.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

namespace tolvanmere::diarize {
namespace {

constexpr std::size_t kWindowBytes = kSegmentationFrames * kLocalSpeakers;

// The row index is the model's class number: silence, three single speakers, then three pairs.
// Class 5 means speakers 0 and 2 together; no class has all three.
constexpr std::array<std::array<std::uint8_t, kLocalSpeakers>, kPowersetClasses> kPowerset{
    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}};

using Permutation = std::array<std::size_t, kLocalSpeakers>;
// The identity must stay first: it is the default choice, and match_window_speakers compares
// against it to skip unchanged windows.
constexpr std::array<Permutation, 6> kPermutations{
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

// The permutation p that maps the window's new speaker j to its former speaker p(j).
Permutation best_permutation(std::span<const std::uint8_t> previous,
                             std::span<const std::uint8_t> current, std::size_t shift) {
  // Frame f of the current window lies on frame f + shift of the previous one. A shift of 59
  // leaves 530 shared frames.
  const std::size_t overlap = kSegmentationFrames - shift;
  // Entry [j][k] counts the shared frames where the previous window's speaker j and the current
  // window's speaker k disagree.
  std::array<std::array<std::size_t, kLocalSpeakers>, kLocalSpeakers> differ{};
  for (std::size_t f = 0; f < overlap; ++f)
    for (std::size_t j = 0; j < kLocalSpeakers; ++j)
      for (std::size_t k = 0; k < kLocalSpeakers; ++k)
        differ[j][k] +=
            previous[(f + shift) * kLocalSpeakers + j] != current[f * kLocalSpeakers + k];
  float best_cost = std::numeric_limits<float>::infinity();
  Permutation best = kPermutations.front();
  for (const Permutation& p : kPermutations) {
    float cost = 0.0f;
    for (std::size_t j = 0; j < kLocalSpeakers; ++j)
      cost += static_cast<float>(differ[j][p[j]]) / static_cast<float>(overlap);
    // Strictly less, so ties keep the earlier permutation; two silent windows stay as they are.
    if (cost < best_cost) {
      best_cost = cost;
      best = p;
    }
  }
  return best;
}

}  // namespace

std::vector<std::uint64_t> pyannote_window_starts(std::uint64_t n) {
  std::vector<std::uint64_t> starts{0};
  // Also protects the unsigned subtraction below, which would wrap for short recordings.
  if (n <= kSegmentationWindowSamples) return starts;
  for (std::uint64_t s = kSegmentationWindowStep; s <= n - kSegmentationWindowSamples;
       s += kSegmentationWindowStep)
    starts.push_back(s);
  // The extra window covers the tail. For n = 200000 the regular starts are 0, 16000 and 32000,
  // reaching 192000, so 40000 is added.
  if (starts.back() + kSegmentationWindowSamples < n)
    starts.push_back(n - kSegmentationWindowSamples);
  return starts;
}

std::uint64_t window_grid_offset(std::uint64_t start_sample) {
  // Half the divisor is added to round to the nearest frame: one second is 58.9 frames and becomes
  // 59.
  return (start_sample * kSegmentationFrames + kSegmentationWindowSamples / 2) /
         kSegmentationWindowSamples;
}

std::vector<std::uint8_t> powerset_to_speaker_activity(std::span<const float> logits) {
  const std::size_t frames = logits.size() / kPowersetClasses;
  std::vector<std::uint8_t> activity(frames * kLocalSpeakers);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* row = logits.data() + f * kPowersetClasses;
    // A NaN here would win every comparison by default, so the second condition replaces it with
    // the first real number. If all seven are NaN, class 0, silence, remains.
    std::size_t best = 0;
    for (std::size_t c = 1; c < kPowersetClasses; ++c)
      if (row[c] > row[best] || (std::isnan(row[best]) && !std::isnan(row[c]))) best = c;
    std::copy(kPowerset[best].begin(), kPowerset[best].end(),
              activity.begin() + static_cast<std::ptrdiff_t>(f * kLocalSpeakers));
  }
  return activity;
}

void match_window_speakers(std::span<std::uint8_t> activity,
                           std::span<const std::uint64_t> offsets) {
  assert(activity.size() == offsets.size() * kWindowBytes);
  // Goes forward because window b − 1 has already been reordered, which carries the first window's
  // numbering along.
  for (std::size_t b = 1; b < offsets.size(); ++b) {
    const std::uint64_t shift = offsets[b] - offsets[b - 1];
    // Without shared frames there is nothing to compare, so the window keeps its own order.
    if (shift >= kSegmentationFrames) continue;
    const auto previous = activity.subspan((b - 1) * kWindowBytes, kWindowBytes);
    const auto current = activity.subspan(b * kWindowBytes, kWindowBytes);
    const Permutation p = best_permutation(previous, current, shift);
    if (p == kPermutations.front()) continue;
    for (std::size_t f = 0; f < kSegmentationFrames; ++f) {
      // A copy is needed since the reordering writes into the same three bytes it reads.
      std::array<std::uint8_t, kLocalSpeakers> former{};
      std::copy_n(current.begin() + static_cast<std::ptrdiff_t>(f * kLocalSpeakers), kLocalSpeakers,
                  former.begin());
      for (std::size_t j = 0; j < kLocalSpeakers; ++j)
        current[f * kLocalSpeakers + j] = former[p[j]];
    }
  }
}

std::vector<std::uint8_t> stitch_window_activity(std::span<const std::uint8_t> activity,
                                                 std::span<const std::uint64_t> offsets) {
  // The last offset is the largest, so the last window sets the grid's length.
  const std::uint64_t frames = offsets.empty() ? 0 : offsets.back() + kSegmentationFrames;
  std::vector<std::uint8_t> grid(frames * kLocalSpeakers, 0);
  for (std::size_t w = 0; w < offsets.size(); ++w)
    for (std::size_t i = 0; i < kWindowBytes; ++i)
      grid[offsets[w] * kLocalSpeakers + i] |= activity[w * kWindowBytes + i];
  return grid;
}

std::vector<CandidateRun> candidate_runs(std::span<const std::uint8_t> grid) {
  const std::uint64_t frames = grid.size() / kLocalSpeakers;
  std::vector<CandidateRun> runs;
  for (std::uint32_t s = 0; s < kLocalSpeakers; ++s) {
    std::uint64_t f = 0;
    while (f < frames) {
      if (!grid[f * kLocalSpeakers + s]) {
        ++f;
        continue;
      }
      const std::uint64_t first = f;
      while (f < frames && grid[f * kLocalSpeakers + s]) ++f;
      // The end is exclusive, and a run still open at the last frame closes there.
      if (f - first >= kMinCandidateFrames) runs.push_back({s, first, f});
    }
  }
  return runs;
}

std::size_t drop_phantom_runs(std::vector<CandidateRun>& candidates, std::uint64_t n) {
  const double audio_end = static_cast<double>(n) / kSegmentationSampleRate;
  return std::erase_if(candidates, [&](const CandidateRun& c) {
    // Length counts only up to the real end of the audio. With 3 s of audio, a run from 4 to 5 s
    // has length −1 and is dropped.
    return std::min(c.end_seconds(), audio_end) - c.start_seconds() < kMinKeptRunSeconds;
  });
}

SampleRange embedding_excerpt(const CandidateRun& candidate, std::uint64_t n) {
  double start = candidate.start_seconds();
  double end = candidate.end_seconds();
  // Long runs give their middle part, away from the speaker changes at either end.
  if (end - start >= kEmbeddingExcerptSeconds) {
    const double centre = (start + end) / 2;
    start = std::max(start, centre - kEmbeddingExcerptSeconds / 2);
    end = std::min(end, centre + kEmbeddingExcerptSeconds / 2);
  }
  const auto to_sample = [n](double seconds) {
    return std::min(n, static_cast<std::uint64_t>(std::floor(seconds * kSegmentationSampleRate)));
  };
  return {to_sample(start), to_sample(end)};
}

std::vector<SpeakerRun> speaker_runs_from_clusters(std::span<const CandidateRun> candidates,
                                                   std::span<const std::uint32_t> labels) {
  assert(candidates.size() == labels.size());
  std::vector<SpeakerRun> runs;
  runs.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    runs.push_back({candidates[i].start_seconds(), candidates[i].end_seconds(), labels[i]});
  // Merging looks back at just the last run, so the order matters. Another speaker's run in
  // between keeps two runs of one speaker apart.
  sort_speaker_runs(runs);
  std::vector<SpeakerRun> merged;
  for (const SpeakerRun& run : runs) {
    if (!merged.empty() && merged.back().speaker == run.speaker &&
        run.start - merged.back().end <= kSameSpeakerMergeGap) {
      // Runs with the same label may overlap, and the later one can end first; the maximum keeps
      // the longer end.
      merged.back().end = std::max(merged.back().end, run.end);
      continue;
    }
    merged.push_back(run);
  }
  return merged;
}

}  // namespace tolvanmere::diarize
