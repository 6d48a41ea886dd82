#pragma once
// Joining recognised speech and speaker runs: every recognised segment gets the speaker it
// overlaps most (or the nearest within a second), neighbours of one speaker merge, and, when
// asked, speaker changes move onto word boundaries: words are labelled one by one, the words of
// a sentence vote on their speaker, turns shorter than a few words are absorbed by a neighbour,
// and the fused segments are cut where the speaker changes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarize/speaker_runs.hpp"
#include "transcript/records.hpp"

namespace tolvanmere::diarize {

using SpeakerLabel = std::optional<std::uint32_t>;

struct FusedSegment {
  std::string text;
  std::vector<transcript::Word> words;
  SpeakerLabel speaker;
  double start = 0;
  double end = 0;
};

// Tuning read from the environment on every call that has runs: DIARIZE_EVAL_SNAP_BOUNDARIES
// ("1", "true" or "yes" snaps when `snap` is off), DIARIZE_EVAL_SNAP_MIN_WORDS (least words of a
// turn, default 2) and TOLVANMERE_FUSION_SENTENCE_REVOTE ("false", "no" or "0" turns the
// sentence vote off). Comparisons are exact and case-sensitive.
//
// `segments`: the recognised segments of all chunks in order; `runs`: sorted by start. No runs
// give an empty list.
std::vector<FusedSegment> fuse_words_and_speakers(std::span<const transcript::SttSegment> segments,
                                                  std::span<const SpeakerRun> runs, bool snap);

// The speaker of the run overlapping [a, b] the most (earliest on equal overlaps), none when no
// run overlaps by more than 0. Runs sorted by start.
SpeakerLabel overlap_speaker(double a, double b, std::span<const SpeakerRun> runs);

// The speaker of the run nearest to [a, b] within 1.0 s (earliest on equal distances).
SpeakerLabel nearest_speaker(double a, double b, std::span<const SpeakerRun> runs);

// Whether the word closes a sentence: trimmed and stripped of closing quotes and brackets, it
// ends in ".", "!", "?" or their CJK and full-width forms.
bool ends_sentence(std::string_view word);

// DIARIZE_EVAL_SNAP_MIN_WORDS as read: digits with an optional single leading "+"; 2 otherwise.
std::uint64_t parse_min_turn_words(const char* value);

}  // namespace tolvanmere::diarize
