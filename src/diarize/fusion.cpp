/*
 * Gives recognised segments a speaker from time-sorted runs and, when snapping is on, cuts them
 * again where the speaker changes between words. The first pass labels whole segments and merges
 * neighbours with equal labels. The second takes each merged segment alone: it labels the words,
 * lets sentences vote, absorbs short turns and emits one segment per remaining turn. Labels and
 * turns refer to words by index, so the word list must stay unchanged until the turns have been
 * turned into segments.
 */
#include "diarize/fusion.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>

#include "diarize/speaker_keys.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::diarize {
namespace {

constexpr double kNearDistance = 1.0;
constexpr std::uint64_t kDefaultMinTurnWords = 2;

constexpr std::array<std::string_view, 5> kClosers{"\"", "'", ")", "]", "\u201D"};
constexpr std::array<std::string_view, 8> kSentenceEnds{".",      "!",      "?",      "\u3002",
                                                        "\uFF01", "\uFF0E", "\uFF1F", "\uFF61"};

// An unset variable matches nothing, so each switch keeps its default: snapping off unless the
// caller asks, sentence vote on.
bool env_is(const char* name, std::initializer_list<std::string_view> values) {
  const char* value = std::getenv(name);
  if (!value) return false;
  return std::find(values.begin(), values.end(), std::string_view(value)) != values.end();
}

// A half-open range of word indexes within one fused segment. Turns are never empty, and each
// begins where the one before it ends, so together they cover all the words.
struct Turn {
  SpeakerLabel label;
  std::size_t first = 0;
  std::size_t end = 0;  // exclusive
  std::size_t size() const { return end - first; }
};

// `previous` starts as the segment's speaker and then follows the last labelled word. A word in a
// gap between runs, or one of zero length, thus keeps the current speaker; the nearest run is
// asked only while no speaker is known.
std::vector<SpeakerLabel> label_words(std::span<const transcript::Word> words,
                                      SpeakerLabel previous, std::span<const SpeakerRun> runs) {
  std::vector<SpeakerLabel> labels;
  labels.reserve(words.size());
  for (const transcript::Word& word : words) {
    SpeakerLabel label = overlap_speaker(word.start, word.end, runs);
    if (!label) label = previous ? previous : nearest_speaker(word.start, word.end, runs);
    labels.push_back(label);
    previous = label;
  }
  return labels;
}

// Most words win; on equal counts a speaker beats none, and the lower index wins.
SpeakerLabel sentence_winner(std::span<const SpeakerLabel> labels) {
  // The map visits "none" first and then rising indexes, which settles the ties. With one vote
  // each for none, 2 and 1, none leads first, 1 replaces it through the tie clause, and 2 cannot
  // displace 1.
  std::map<SpeakerLabel, std::size_t> counts;
  for (const SpeakerLabel& label : labels) ++counts[label];
  SpeakerLabel best;
  std::size_t best_count = 0;
  for (const auto& [label, count] : counts) {
    const bool better = count > best_count || (count == best_count && !best && label);
    if (better) {
      best = label;
      best_count = count;
    }
  }
  return best;
}

void revote_sentences(std::span<const transcript::Word> words, std::vector<SpeakerLabel>& labels) {
  std::size_t first = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word closes a sentence even without punctuation, so trailing words vote too.
    if (!ends_sentence(words[i].word) && i + 1 < words.size()) continue;
    const auto sentence = std::span<SpeakerLabel>(labels).subspan(first, i + 1 - first);
    const SpeakerLabel winner = sentence_winner(sentence);
    std::fill(sentence.begin(), sentence.end(), winner);
    first = i + 1;
  }
}

// Labels 0 0 1 0 give the turns [0,2), [2,3) and [3,4).
std::vector<Turn> cut_turns(std::span<const SpeakerLabel> labels) {
  std::vector<Turn> turns;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!turns.empty() && turns.back().label == labels[i]) {
      turns.back().end = i + 1;
    } else {
      turns.push_back({labels[i], i, i + 1});
    }
  }
  return turns;
}

// Needed after an absorbed turn disappears, since the turns on either side of it may have the same
// speaker.
void join_equal_neighbours(std::vector<Turn>& turns) {
  std::vector<Turn> joined;
  for (const Turn& turn : turns) {
    if (!joined.empty() && joined.back().label == turn.label) {
      joined.back().end = turn.end;
    } else {
      joined.push_back(turn);
    }
  }
  turns = std::move(joined);
}

// Takes the first turn below min_words, not the smallest, and gives its words to the larger
// neighbour, the previous one on a tie. Sizes 5, 1, 4 with speakers 0, 1, 0 and a minimum of 2
// become one turn of 10 words for speaker 0. Each pass removes at least one turn, so the loop
// ends; a lone short turn stays. A minimum of 0 or 1 absorbs nothing.
void absorb_short_turns(std::vector<Turn>& turns, std::uint64_t min_words) {
  while (turns.size() >= 2) {
    const auto shortest = std::find_if(turns.begin(), turns.end(),
                                       [&](const Turn& t) { return t.size() < min_words; });
    if (shortest == turns.end()) return;
    const auto at = static_cast<std::size_t>(shortest - turns.begin());
    // The last turn can only go backwards and the first only forwards; sizes decide for those in
    // between.
    bool into_previous = at + 1 == turns.size();
    if (at > 0 && at + 1 < turns.size())
      into_previous = turns[at - 1].size() >= turns[at + 1].size();
    if (into_previous) {
      turns[at - 1].end = turns[at].end;
    } else {
      turns[at + 1].first = turns[at].first;
    }
    turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(at));
    join_equal_neighbours(turns);
  }
}

// The text is rebuilt from the words, and the times come from the turn's first and last word
// before dash filtering. The turn must hold at least one word.
FusedSegment turn_segment(std::span<const transcript::Word> words, const Turn& turn) {
  const auto slice = words.subspan(turn.first, turn.size());
  std::string text;
  for (const transcript::Word& word : slice)
    util::push_word_with_space(text, util::trim_unicode_space(word.word));
  return FusedSegment{strip_dash_turn_markers(text), filter_dash_words(slice), turn.label,
                      slice.front().start, slice.back().end};
}

void snap_segment(const FusedSegment& fused, std::span<const SpeakerRun> runs,
                  std::uint64_t min_words, bool revote, std::vector<FusedSegment>& out) {
  // Without words there is nothing to cut, so the segment keeps its text, times and speaker.
  if (fused.words.empty()) {
    out.push_back(fused);
    return;
  }
  std::vector<SpeakerLabel> labels = label_words(fused.words, fused.speaker, runs);
  if (revote) revote_sentences(fused.words, labels);
  std::vector<Turn> turns = cut_turns(labels);
  absorb_short_turns(turns, min_words);
  for (const Turn& turn : turns) out.push_back(turn_segment(fused.words, turn));
}

std::vector<FusedSegment> fuse_segments(std::span<const transcript::SttSegment> segments,
                                        std::span<const SpeakerRun> runs) {
  std::vector<FusedSegment> fused;
  for (const transcript::SttSegment& segment : segments) {
    SpeakerLabel label = overlap_speaker(segment.start, segment.end, runs);
    if (!label) label = nearest_speaker(segment.start, segment.end, runs);
    std::string text = strip_dash_turn_markers(segment.text);
    std::vector<transcript::Word> words = filter_dash_words(segment.words);
    // Two segments without a speaker also count as equal and merge.
    if (!fused.empty() && fused.back().speaker == label) {
      FusedSegment& last = fused.back();
      util::push_word_with_space(last.text, text);
      last.words.insert(last.words.end(), std::make_move_iterator(words.begin()),
                        std::make_move_iterator(words.end()));
      last.end = segment.end;
      continue;
    }
    fused.push_back({std::move(text), std::move(words), label, segment.start, segment.end});
  }
  return fused;
}

}  // namespace

SpeakerLabel overlap_speaker(double a, double b, std::span<const SpeakerRun> runs) {
  SpeakerLabel best;
  double best_overlap = 0;
  for (const SpeakerRun& run : runs) {
    // Runs are sorted by start, not by end, so an early run that is over says nothing about the
    // next one, while a run starting after b rules out all later ones.
    if (run.end < a) continue;
    if (run.start > b) break;
    const double overlap = std::max(0.0, std::min(b, run.end) - std::max(a, run.start));
    // Runs compete singly; a speaker's overlaps are not added up. For [2, 5], run [0, 3] scores 1
    // and run [3, 6] scores 2, so the second wins. Merely touching scores 0 and never wins.
    if (overlap > best_overlap) {
      best = run.speaker;
      best_overlap = overlap;
    }
  }
  return best;
}

SpeakerLabel nearest_speaker(double a, double b, std::span<const SpeakerRun> runs) {
  SpeakerLabel best;
  double best_distance = 0;
  for (const SpeakerRun& run : runs) {
    // Zero when the run touches or overlaps the interval, otherwise the gap on whichever side it
    // lies. For [4, 5], a run ending at 3.4 is 0.6 away and one starting at 5.5 is 0.5 away, so
    // the later run wins.
    const double distance = std::max(0.0, std::max(run.start - b, a - run.end));
    if (!(distance <= kNearDistance)) continue;
    if (!best || distance < best_distance) {
      best = run.speaker;
      best_distance = distance;
    }
  }
  return best;
}

bool ends_sentence(std::string_view word) {
  word = util::trim_unicode_space(word);
  // Repeats until a pass strips nothing, so closers may be stacked in any order, as in a full stop
  // followed by a quote and a bracket. An abbreviation such as "Dr." also counts as an end.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view closer : kClosers)
      if (word.ends_with(closer)) {
        word.remove_suffix(closer.size());
        stripped = true;
      }
  }
  return std::any_of(kSentenceEnds.begin(), kSentenceEnds.end(),
                     [&](std::string_view end) { return word.ends_with(end); });
}

std::uint64_t parse_min_turn_words(const char* value) {
  if (!value) return kDefaultMinTurnWords;
  std::string_view text(value);
  // from_chars accepts no plus sign, so one is removed by hand; "++3" then fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultMinTurnWords;
  std::uint64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // A number too large for 64 bits gives the default instead of a clipped value. "0" is accepted
  // and turns absorption off.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultMinTurnWords;
  return parsed;
}

std::vector<FusedSegment> fuse_words_and_speakers(std::span<const transcript::SttSegment> segments,
                                                  std::span<const SpeakerRun> runs, bool snap) {
  if (runs.empty()) return {};
  std::vector<FusedSegment> fused = fuse_segments(segments, runs);
  if (!snap && !env_is("DIARIZE_EVAL_SNAP_BOUNDARIES", {"1", "true", "yes"})) return fused;
  const std::uint64_t min_words = parse_min_turn_words(std::getenv("DIARIZE_EVAL_SNAP_MIN_WORDS"));
  const bool revote = !env_is("TOLVANMERE_FUSION_SENTENCE_REVOTE", {"false", "no", "0"});
  std::vector<FusedSegment> snapped;
  // Votes and absorption stop at the edges of a fused segment, so two neighbouring results from
  // different segments can still share a speaker.
  for (const FusedSegment& segment : fused) snap_segment(segment, runs, min_words, revote, snapped);
  return snapped;
}

}  // namespace tolvanmere::diarize
