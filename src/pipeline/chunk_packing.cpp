/*
 * Cuts the timeline into chunks, then groups neighbouring chunks into windows for one recognition
 * call each. Chunks come either from the frame probabilities, by cutting at quiet frames, or from
 * speech spans, by merging across short pauses. Windows refer to chunks by index, so the chunk
 * list must stay unchanged while they are in use.
 */
#include "pipeline/chunk_packing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "diarize/speaker_keys.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::pipeline {
namespace {

// Seconds to a frame index, saturating at both ends.
std::size_t frame_index(double seconds) {
  double frames = std::floor(seconds / vad::kVadFrameSeconds);
  // Written as a negation so that NaN also ends here, as zero and negative times do; converting
  // NaN to an integer would be undefined.
  if (!(frames > 0)) return 0;
  if (frames >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(frames);
}

std::vector<AsrChunk> pack_fixed_windows(std::span<const float> p, double duration) {
  std::vector<AsrChunk> chunks;
  double o = 0.0;
  // Cuts lie about 12 to 24 s after `o`, so the rest keeps shrinking. Without probabilities each
  // cut falls at the full length: 50 s gives 0-24, 24-48 and 48-50.
  while (duration - o > kMaxChunkSeconds) {
    std::size_t hi = std::min(p.size(), frame_index(o + kMaxChunkSeconds));
    std::size_t lo = frame_index(o + kEarliestCutSeconds);
    double cut = o + kMaxChunkSeconds;
    if (lo < hi) {
      std::size_t best = lo;
      for (std::size_t k = lo + 1; k < hi; ++k) {
        // The strict comparison keeps the earliest of equally quiet frames. A NaN candidate gives
        // way to the first real number, since no comparison with NaN would ever replace it.
        if (p[k] < p[best] || (std::isnan(p[best]) && !std::isnan(p[k]))) best = k;
      }
      cut = static_cast<double>(best) * vad::kVadFrameSeconds;
    }
    chunks.push_back({std::nullopt, o, cut, 1});
    o = cut;
  }
  if (duration > o) chunks.push_back({std::nullopt, o, duration, 1});
  return chunks;
}

std::vector<AsrChunk> pack_spans(std::span<const SpeechSpan> spans,
                                 const std::optional<std::vector<diarize::SpeakerRun>>& runs,
                                 double max_seconds) {
  std::vector<AsrChunk> chunks;
  if (spans.empty()) return chunks;
  auto dominant = [&](double a, double b) -> std::optional<std::uint32_t> {
    if (!runs) return std::nullopt;
    return diarize::dominant_speaker_in_window(a, b, *runs);
  };
  double m = spans[0].start_s, o = spans[0].end_s;
  std::uint64_t n = 1;
  auto close = [&] {
    // Drops a chunk only when it is a single span under 0.3 s; equally short spans survive once
    // merged with a neighbour.
    if (n == 1 && o - m < kShortestLoneSpanSeconds) return;
    chunks.push_back({dominant(m, o), m, o, n});
  };
  for (std::size_t i = 1; i < spans.size(); ++i) {
    double h = spans[i].start_s, g = spans[i].end_s;
    // With a limit of 30 s, spans 0-10, 11-20 and 21-31 give chunks 0-20 and 21-31: the third span
    // would stretch the first chunk to 31 s. A single span longer than the limit is kept whole.
    bool joins = h - o <= kMaxPauseSeconds && g - m <= max_seconds;
    if (joins && runs) joins = dominant(m, o) == dominant(h, g);
    if (joins) {
      ++n;
      o = g;
    } else {
      close();
      m = h;
      o = g;
      n = 1;
    }
  }
  close();
  return chunks;
}

// Joins chunk i to the window when the window then still fits; the last part's end and the new
// part's start meet in the middle of the pause, or keep the margin when the pause is longer.
bool join_window(RecognitionWindow& window, std::span<const AsrChunk> chunks, std::size_t i,
                 double window_seconds) {
  WindowPart& last = window.parts.back();
  const double end = chunks[last.chunk].end_s;
  const double start = chunks[i].start_s;
  const double gap = start - end;
  // Overlapping chunks, or a NaN time, start a new window.
  if (!(gap >= 0)) return false;
  // A pause from 10 to 14 s has its middle at 12, so the parts meet the join at 10.5 and 13.5 and
  // 1 s of silence stays. For a pause from 10 to 10.6 both sides stop at 10.3 and nothing is lost.
  const double middle = end + gap / 2;
  const double to = std::min(end + kJoinMarginSeconds, middle);
  const double from = std::max(start - kJoinMarginSeconds, middle);
  // Counts the last part at its extended length before anything is changed, so a refused join
  // leaves the window as it was.
  const double seconds =
      window.seconds() - (last.to_s - last.from_s) + (to - last.from_s) + (chunks[i].end_s - from);
  if (!(seconds <= window_seconds)) return false;
  last.to_s = to;
  window.parts.push_back({i, from, chunks[i].end_s});
  return true;
}

}  // namespace

double RecognitionWindow::seconds() const {
  double total = 0;
  for (const auto& part : parts) total += part.to_s - part.from_s;
  return total;
}

std::vector<RecognitionWindow> pack_recognition_windows(std::span<const AsrChunk> chunks,
                                                        double window_seconds) {
  std::vector<RecognitionWindow> windows;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (window_seconds > 0 && !windows.empty() &&
        join_window(windows.back(), chunks, i, window_seconds)) {
      continue;
    }
    windows.push_back({{{i, chunks[i].start_s, chunks[i].end_s}}});
  }
  return windows;
}

std::vector<AsrChunk> pack_asr_chunks(bool fixed_windows, std::span<const SpeechSpan> spans,
                                      const std::optional<std::vector<diarize::SpeakerRun>>& runs,
                                      std::span<const float> frame_probabilities, double duration,
                                      double span_chunk_seconds) {
  if (fixed_windows) return pack_fixed_windows(frame_probabilities, duration);
  return pack_spans(spans, runs, span_chunk_seconds);
}

double span_chunk_seconds(const EngineProfile& profile) {
  return profile.window_s > 0 ? profile.window_s : kMaxChunkSeconds;
}

}  // namespace tolvanmere::pipeline
