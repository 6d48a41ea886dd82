#pragma once
// Speaker runs: one speaker talking over one time span, in seconds, with the backend's speaker
// index. Lists are ordered by start.
#include <cstdint>
#include <span>
#include <vector>

#include "diarize/postprocess.hpp"

namespace tolvanmere::diarize {

struct SpeakerRun {
  double start = 0;
  double end = 0;  // exclusive
  std::uint32_t speaker = 0;

  bool operator==(const SpeakerRun&) const = default;
};

// Same length and order as the segments; samples at 16 kHz become seconds.
std::vector<SpeakerRun> sortformer_segments_to_runs(std::span<const SortformerSegment> segments);

// Stable sort by start alone; a NaN start sorts after every number.
void sort_speaker_runs(std::vector<SpeakerRun>& runs);

}  // namespace tolvanmere::diarize
