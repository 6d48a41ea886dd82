/*
 * Converts 16 kHz sample positions into speaker runs in seconds and hands the list to the sort
 * before returning it.
 */
#include "diarize/speaker_runs.hpp"

#include <algorithm>
#include <cmath>

namespace tolvanmere::diarize {

std::vector<SpeakerRun> sortformer_segments_to_runs(std::span<const SortformerSegment> segments) {
  std::vector<SpeakerRun> runs;
  runs.reserve(segments.size());
  for (const SortformerSegment& segment : segments)
    runs.push_back({static_cast<double>(segment.start_sample) / 16000.0,
                    static_cast<double>(segment.end_sample) / 16000.0,
                    static_cast<std::uint32_t>(segment.speaker)});
  sort_speaker_runs(runs);
  return runs;
}

void sort_speaker_runs(std::vector<SpeakerRun>& runs) {
  if (runs.size() < 2) return;
  std::stable_sort(runs.begin(), runs.end(), [](const SpeakerRun& a, const SpeakerRun& b) {
    // The NaN tests keep this a strict weak ordering, which stable_sort requires: two NaN starts
    // count as equivalent.
    return !std::isnan(a.start) && (std::isnan(b.start) || a.start < b.start);
  });
}

}  // namespace tolvanmere::diarize
