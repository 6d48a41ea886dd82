#pragma once
// From the Sortformer engine's per-frame speaker probabilities to speaker segments in samples:
// optional median filter, hysteresis per speaker column, padding, length filter and merging.
#include <cstdint>
#include <vector>

#include "diarize/matrix.hpp"

namespace tolvanmere::diarize {

struct PostProcessingConfig {
  std::uint64_t median_window = 1;  // feature frames; below 2 no filter
  float onset = 0.5f;
  float offset = 0.5f;
  float pad_onset = 0;         // seconds
  float pad_offset = 0;        // seconds
  float min_duration_on = 0;   // seconds
  float min_duration_off = 0;  // seconds
};

struct SortformerSegment {
  std::uint64_t start_sample = 0;
  std::uint64_t end_sample = 0;  // exclusive
  std::uint64_t speaker = 0;     // the engine's column 0 to 7, never renumbered

  bool operator==(const SortformerSegment&) const = default;
};

// predictions: [floor(n / 160) + 1, 8]; n: the number of 16 kHz samples diarised. Ordered by
// start, then speaker; every segment satisfies start < end ≤ n. A NaN probability neither opens
// nor closes activity and sorts above every number in the median filter.
std::vector<SortformerSegment> sortformer_segments_from_predictions(
    const FloatMatrix& predictions, std::uint64_t n, const PostProcessingConfig& config);

}  // namespace tolvanmere::diarize
