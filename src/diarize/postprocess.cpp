/*
 * Turns a matrix of speaker probabilities into sample ranges, one column at a time. Each column
 * passes through hysteresis, conversion to samples with padding, the length filter and merging, in
 * that order; the columns are then sorted together and cut to the recording's length. Sample
 * arithmetic is unsigned, so subtractions are guarded and large values saturate instead of
 * wrapping.
 */
#include "diarize/postprocess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvanmere::diarize {
namespace {

constexpr float kSampleRate = 16000.0f;

std::uint64_t saturate(float value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0.0f)) return 0;
  // Converting a float of 2^64 or more to a 64-bit integer is undefined, so it is caught first.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t frame_to_sample(std::uint64_t frame) {
  // Rounding absorbs the inexact 0.01f; frame 3 becomes sample 480.
  return saturate(std::round(static_cast<float>(frame) * 0.01f * kSampleRate));
}

FloatMatrix median_filtered(const FloatMatrix& p, std::uint64_t median_window) {
  // Halving makes windows 2 and 3 equal: both take one neighbour on each side.
  const auto half = static_cast<Eigen::Index>(median_window / 2);
  FloatMatrix out(p.rows(), p.cols());
  std::vector<float> window;
  for (Eigen::Index s = 0; s < p.cols(); ++s) {
    for (Eigen::Index t = 0; t < p.rows(); ++t) {
      const Eigen::Index first = std::max<Eigen::Index>(0, t - half);
      const Eigen::Index last = std::min(p.rows() - 1, t + half);
      window.clear();
      for (Eigen::Index i = first; i <= last; ++i) window.push_back(p(i, s));
      std::sort(window.begin(), window.end(), ascending_nan_last);
      // Near the ends the window shrinks, and an even count yields the upper middle value. With
      // 0.1, 0.9, 0.2 and half = 1, row 0 gives 0.9 and row 1 gives 0.2.
      out(t, s) = window[window.size() / 2];
    }
  }
  return out;
}

struct FrameRange {
  std::uint64_t begin;
  std::uint64_t end;
};

std::vector<FrameRange> hysteresis(const FloatMatrix& p, Eigen::Index s, float onset,
                                   float offset) {
  std::vector<FrameRange> ranges;
  bool active = false;
  std::uint64_t start = 0;
  for (Eigen::Index t = 0; t < p.rows(); ++t) {
    const float v = p(t, s);
    // Values between the thresholds, or equal to one, keep the current state. With onset 0.6 and
    // offset 0.4, the column 0.7, 0.5, 0.3 yields frames [0, 2).
    if (v > onset) {
      if (!active) start = static_cast<std::uint64_t>(t);
      active = true;
    } else if (v < offset && active) {
      ranges.push_back({start, static_cast<std::uint64_t>(t)});
      active = false;
    }
  }
  if (active) ranges.push_back({start, static_cast<std::uint64_t>(p.rows())});
  return ranges;
}

void merge_close(std::vector<SortformerSegment>& segments, std::uint64_t merge_distance) {
  if (merge_distance == 0 || segments.size() < 2) return;
  std::vector<SortformerSegment> merged{segments.front()};
  for (std::size_t i = 1; i < segments.size(); ++i) {
    SortformerSegment& last = merged.back();
    // Padded neighbours can overlap; their pause counts as 0, where a plain unsigned subtraction
    // would wrap to a huge number. The segments must come in order of start.
    const std::uint64_t pause =
        segments[i].start_sample > last.end_sample ? segments[i].start_sample - last.end_sample : 0;
    if (pause < merge_distance)
      last.end_sample = std::max(last.end_sample, segments[i].end_sample);
    else
      merged.push_back(segments[i]);
  }
  segments = std::move(merged);
}

}  // namespace

std::vector<SortformerSegment> sortformer_segments_from_predictions(
    const FloatMatrix& predictions, std::uint64_t n, const PostProcessingConfig& config) {
  const std::uint64_t pad_on = saturate(std::trunc(config.pad_onset * kSampleRate));
  const std::uint64_t pad_off = saturate(std::trunc(config.pad_offset * kSampleRate));
  const std::uint64_t min_on = saturate(std::round(config.min_duration_on * kSampleRate));
  const std::uint64_t min_off = saturate(std::round(config.min_duration_off * kSampleRate));
  // Padding can make segments touch or overlap, and a distance of 1 is the least that joins a
  // pause of 0. Frames [0, 10) and [15, 30) with 1600 samples of onset padding become [0, 1600)
  // and [800, 4800), merged to [0, 4800).
  const std::uint64_t merge_distance =
      pad_on != 0 || pad_off != 0 ? std::max<std::uint64_t>(min_off, 1) : min_off;

  const bool filter = config.median_window >= 2;
  const FloatMatrix filtered =
      filter ? median_filtered(predictions, config.median_window) : FloatMatrix();
  const FloatMatrix& p = filter ? filtered : predictions;

  std::vector<SortformerSegment> all;
  for (Eigen::Index s = 0; s < p.cols(); ++s) {
    std::vector<SortformerSegment> kept;
    for (const FrameRange& range : hysteresis(p, s, config.onset, config.offset)) {
      const std::uint64_t begin = frame_to_sample(range.begin);
      const std::uint64_t start = begin > pad_on ? begin - pad_on : 0;
      const std::uint64_t end_base = frame_to_sample(range.end);
      const std::uint64_t end = end_base > std::numeric_limits<std::uint64_t>::max() - pad_off
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : end_base + pad_off;
      // Length is tested with padding but before merging, so two short pieces are dropped even if
      // together they would be long enough.
      if (end > start && end - start >= min_on)
        kept.push_back({start, end, static_cast<std::uint64_t>(s)});
    }
    merge_close(kept, merge_distance);
    all.insert(all.end(), kept.begin(), kept.end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const SortformerSegment& a, const SortformerSegment& b) {
                     return a.start_sample != b.start_sample ? a.start_sample < b.start_sample
                                                             : a.speaker < b.speaker;
                   });
  // The last frame can reach past the audio: n = 1000 has 7 rows, whose end is sample 1120.
  // Cutting may leave a segment empty, so the erase has to follow.
  for (SortformerSegment& segment : all) segment.end_sample = std::min(segment.end_sample, n);
  std::erase_if(all, [](const SortformerSegment& s) { return s.end_sample <= s.start_sample; });
  return all;
}

}  // namespace tolvanmere::diarize
