/*
 * Splits a meeting transcript into a local and a remote side by comparing its times with the
 * intervals of remote activity, then names the remote speakers. attribute_meeting_channels comes
 * first; remote_segment_indices picks the remote segments, gather_remote_audio joins the audio of
 * given spans into one clip, and key_remote_segments matches speaker runs on the clip's timeline
 * back to segments by position. merge_adjacent_segments belongs after that: it would make the
 * indices stale and join remote segments whose keys are still blank.
 */
#include "pipeline/meeting_attribution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "diarize/speaker_keys.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::pipeline {
namespace {

constexpr double kStartLead = 0.05;
constexpr double kMinIntervalLength = 0.01;
constexpr double kMergeDistance = 0.7;
constexpr double kSentencePause = 0.4;
constexpr std::size_t kShortRunWords = 3;
constexpr double kShortRunSeconds = 0.6;
constexpr double kMajorityShare = 0.5;
constexpr double kMinSegmentLength = 1e-9;

bool holds(const ActivityInterval& interval, double t) {
  return interval.start <= t && t < interval.end;
}

bool is_remote_word(const Word& word, std::span<const ActivityInterval> intervals) {
  const double mid = (word.start + word.end) * 0.5;
  return std::any_of(intervals.begin(), intervals.end(), [&](const ActivityInterval& interval) {
    return holds(interval, word.start) || holds(interval, mid);
  });
}

// The intervals must not overlap one another, or shared time is counted twice. A segment from 10
// to 14 against 9 to 11 and 12 to 13.5 has 2.5 s of 4 covered, a share of 0.625.
double remote_share(const TranscriptSegment& segment, std::span<const ActivityInterval> intervals) {
  double overlap = 0;
  for (const auto& interval : intervals) {
    double lo = std::max(segment.start, interval.start);
    double hi = std::min(segment.end, interval.end);
    if (lo < hi) overlap += hi - lo;
  }
  return overlap / std::fmax(segment.end - segment.start, kMinSegmentLength);
}

// The segment's words from `first` up to `last` (exclusive) as one segment of one side; none
// when their text is blank.
void push_channel_run(std::vector<TranscriptSegment>& out, const std::vector<Word>& words,
                      std::size_t first, std::size_t last, bool remote) {
  TranscriptSegment segment;
  for (std::size_t i = first; i < last; ++i)
    util::push_word_with_space(segment.text, words[i].word);
  if (util::trim_unicode_space(segment.text).empty()) return;
  segment.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first),
                       words.begin() + static_cast<std::ptrdiff_t>(last));
  segment.start = words[first].start;
  segment.end = words[last - 1].end;
  // The key of a remote run stays blank until key_remote_segments fills it in.
  segment.speaker_key = remote ? "" : std::string(kLocalSpeakerKey);
  segment.source = std::string(remote ? kRemoteSource : kLocalSource);
  out.push_back(std::move(segment));
}

void attribute_words(std::vector<TranscriptSegment>& out, const TranscriptSegment& segment,
                     std::span<const ActivityInterval> intervals, bool snap) {
  const auto& words = segment.words;
  std::vector<bool> remote(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) remote[i] = is_remote_word(words[i], intervals);
  if (snap) snap_channel_runs(words, remote);
  std::size_t first = 0;
  // Goes one past the last word so that the final run is pushed too; the size test comes first, so
  // remote[i] is not read there.
  for (std::size_t i = 1; i <= words.size(); ++i) {
    if (i == words.size() || remote[i] != remote[first]) {
      push_channel_run(out, words, first, i, remote[first]);
      first = i;
    }
  }
}

// Saturating conversion of a sample position: NaN and negatives give 0.
std::size_t sample_index(double position) {
  // Written as a negation because comparisons with NaN are false.
  if (!(position > 0)) return 0;
  if (position >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(position);
}

}  // namespace

// Needs intervals in order of start, as only the last one kept is compared. With a hangover of
// 0.5, 2.0 to 5.0 becomes 1.95 to 4.5 and 5.2 to 6.0 becomes 5.15 to 5.5; the gap of 0.65 is
// within 0.7, so they merge into 1.95 to 5.5.
std::vector<ActivityInterval> prepare_remote_intervals(std::span<const ActivityInterval> raw,
                                                       double hangover_s) {
  std::vector<ActivityInterval> out;
  for (const auto& interval : raw) {
    const double start = std::fmax(interval.start - kStartLead, 0.0);
    const double end = std::fmax(interval.end - hangover_s, start + kMinIntervalLength);
    if (!out.empty() && start - out.back().end <= kMergeDistance) {
      out.back().end = std::fmax(out.back().end, end);
    } else {
      out.push_back({start, end});
    }
  }
  return out;
}

bool word_ends_sentence(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kClosing{" ", "\"", "'",       ")",
                                                            "]", "}",  "\xC2\xBB"};
  static constexpr std::array<std::string_view, 8> kMarks{
      ".",           "!", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x8E", "\xEF\xBC\x9F",
      "\xEF\xBD\xA1"};
  // Passes repeat until nothing is removed, as closing marks may come in any order: a word ending
  // in a full stop, a quote and a round bracket loses the bracket in the first pass and the quote
  // in the second.
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (std::string_view closing : kClosing) {
      if (text.ends_with(closing)) {
        text.remove_suffix(closing.size());
        stripped = true;
      }
    }
  }
  return std::any_of(kMarks.begin(), kMarks.end(),
                     [&](std::string_view mark) { return text.ends_with(mark); });
}

// Works on one sentence at a time, ended by a mark or a pause of 0.4 s or more; `remote` must be
// as long as `words`. The majority is measured in spoken time before anything is flipped, and a
// tie goes to local.
void snap_channel_runs(std::span<const Word> words, std::vector<bool>& remote) {
  std::size_t first = 0;
  while (first < words.size()) {
    std::size_t last = first;
    while (last + 1 < words.size() && !word_ends_sentence(words[last].word) &&
           words[last + 1].start - words[last].end < kSentencePause) {
      ++last;
    }
    double remote_time = 0;
    double local_time = 0;
    for (std::size_t i = first; i <= last; ++i) {
      (remote[i] ? remote_time : local_time) += std::fmax(words[i].end - words[i].start, 0.0);
    }
    const bool majority = remote_time > local_time;
    for (std::size_t i = first; i <= last;) {
      if (remote[i] == majority) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end + 1 <= last && remote[end + 1] != majority) ++end;
      // Both limits must hold: a lone remote word of 0.3 s inside a local sentence flips, while
      // three words stay however brief, and so does one word of 0.7 s.
      if (end - i + 1 < kShortRunWords && words[end].end - words[i].start <= kShortRunSeconds) {
        for (std::size_t k = i; k <= end; ++k) remote[k] = majority;
      }
      i = end + 1;
    }
    first = last + 1;
  }
}

std::vector<TranscriptSegment> attribute_meeting_channels(
    std::vector<TranscriptSegment> segments, std::span<const ActivityInterval> raw_intervals,
    double hangover_s, bool snap) {
  const auto intervals = prepare_remote_intervals(raw_intervals, hangover_s);
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) {
    if (!segment.words.empty()) {
      attribute_words(out, segment, intervals, snap);
      continue;
    }
    // Without word times a segment cannot be split, so it goes whole to one side; exactly half
    // remote counts as local.
    if (remote_share(segment, intervals) > kMajorityShare) {
      segment.source = std::string(kRemoteSource);
    } else {
      segment.source = std::string(kLocalSource);
      segment.speaker_key = std::string(kLocalSpeakerKey);
    }
    out.push_back(std::move(segment));
  }
  return out;
}

RemoteAudio gather_remote_audio(std::span<const float> samples, std::span<const SpeechSpan> spans) {
  RemoteAudio out;
  out.clip_spans.reserve(spans.size());
  for (const auto& span : spans) {
    // Rounds outwards to keep the samples at both edges; the end is held to the audio's length, so
    // a span past it comes out empty.
    const std::size_t a = sample_index(std::floor(span.start_s * kSampleRate));
    const std::size_t b =
        std::min(sample_index(std::ceil(span.end_s * kSampleRate)), samples.size());
    const double clip_start = static_cast<double>(out.samples.size()) / kSampleRate;
    if (a < b) {
      out.samples.insert(out.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(a),
                         samples.begin() + static_cast<std::ptrdiff_t>(b));
    }
    // Pushed even for an empty span, so that clip_spans[k] still belongs to spans[k]. Spans 3 to 5
    // and 10 to 11 become 0 to 2 and 2 to 3 in the clip.
    out.clip_spans.push_back({clip_start, static_cast<double>(out.samples.size()) / kSampleRate});
  }
  return out;
}

std::vector<std::size_t> remote_segment_indices(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].source == kRemoteSource) out.push_back(i);
  }
  return out;
}

void key_remote_segments(std::vector<TranscriptSegment>& segments,
                         std::span<const std::size_t> remote_indices,
                         std::span<const SpeechSpan> clip_spans,
                         std::span<const diarize::SpeakerRun> runs) {
  const std::size_t n = std::min(remote_indices.size(), clip_spans.size());
  for (std::size_t k = 0; k < n; ++k) {
    const SpeechSpan& clip = clip_spans[k];
    const diarize::SpeakerRun* best = nullptr;
    double best_overlap = 0;
    for (const auto& run : runs) {
      double overlap = std::fmin(clip.end_s, run.end) - std::fmax(clip.start_s, run.start);
      // Runs apart from the clip give a negative overlap and drop out; on a tie the earlier run
      // stays. For a clip of 2 to 3, runs 0 to 2.4 and 2.4 to 5 give 0.4 and 0.6, so the second
      // wins.
      if (overlap > best_overlap) {
        best_overlap = overlap;
        best = &run;
      }
    }
    segments[remote_indices[k]].speaker_key =
        best ? diarize::speaker_key(best->speaker) : diarize::unknown_speaker_key();
  }
}

std::vector<std::string> meeting_speaker_keys(const std::vector<TranscriptSegment>& segments) {
  std::set<std::string> keys;
  for (const auto& segment : segments) keys.insert(segment.speaker_key);
  return {keys.begin(), keys.end()};
}

std::vector<TranscriptSegment> merge_adjacent_segments(std::vector<TranscriptSegment> segments) {
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) {
    if (!out.empty() && out.back().speaker_key == segment.speaker_key &&
        out.back().source == segment.source) {
      TranscriptSegment& kept = out.back();
      util::push_word_with_space(kept.text, segment.text);
      kept.words.insert(kept.words.end(), std::make_move_iterator(segment.words.begin()),
                        std::make_move_iterator(segment.words.end()));
      // Takes the later segment's end as it is, so the segments must come in time order.
      kept.end = segment.end;
      continue;
    }
    out.push_back(std::move(segment));
  }
  return out;
}

}  // namespace tolvanmere::pipeline
