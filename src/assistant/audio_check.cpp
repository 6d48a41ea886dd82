/*
 * Turns a planned edit into a request for hearing its stretch of audio again, and judges the text
 * that comes back. build_audio_check_request works in flat word indices that run across all
 * segments, widens the edit to the words its time window touches, and builds an old and a new
 * passage around the same context. judge_heard_text compares the heard tokens with both passages,
 * so it must be given the language the request was built with, or the tokens will not match.
 */
#include "assistant/audio_check.hpp"

#include <algorithm>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "assistant/edit_text.hpp"
#include "assistant/edit_words.hpp"

namespace tolvanmere::assistant {
namespace {

// The word at a flat index, or null where there is none.
const EditorWord* word_at(const ReviewMaterial& material, std::size_t flat) {
  const auto& first = material.first_word;
  // first_word holds the flat index at which each segment begins. With {0, 3, 3, 5}, index 4 finds
  // the 5, and one step back gives segment 2, word 1; the empty segment 1 is skipped.
  auto next = std::upper_bound(first.begin(), first.end(), flat);
  if (next == first.begin()) return nullptr;
  const auto k = static_cast<std::size_t>(next - first.begin()) - 1;
  const auto& words = material.segments[k].words;
  const std::size_t i = flat - first[k];
  return i < words.size() ? &words[i] : nullptr;
}

std::size_t total_words(const ReviewMaterial& material) {
  if (material.segments.empty()) return 0;
  return material.first_word.back() + material.segments.back().words.size();
}

// The text with its first character replaced by that character's full case mapping.
std::string with_first_mapped(const std::u32string& text, bool upper) {
  // The mapping may be longer than one character: "ß" in upper case becomes "SS". The root locale
  // keeps the result independent of the user's system.
  if (text.empty()) return {};
  icu::UnicodeString first(static_cast<UChar32>(text.front()));
  if (upper) {
    first.toUpper(icu::Locale::getRoot());
  } else {
    first.toLower(icu::Locale::getRoot());
  }
  std::string out;
  first.toUTF8String(out);
  return out + from_code_points(std::u32string_view(text).substr(1));
}

std::vector<std::string> focus_hints(const std::vector<std::string>& focus_words) {
  std::u32string phrase;
  for (const std::string& word : focus_words) {
    const std::u32string points = to_code_points(word);
    std::size_t from = 0, to = points.size();
    while (from < to && !is_word_char(points[from])) ++from;
    while (to > from && !is_word_char(points[to - 1])) --to;
    // A word without any word character adds nothing. Marks are stripped only at the ends, so
    // those inside a word stay.
    if (from == to) continue;
    if (!phrase.empty()) phrase.push_back(U' ');
    phrase.append(points, from, to - from);
  }
  if (phrase.empty()) return {};
  std::vector<std::string> hints = {from_code_points(phrase)};
  // The phrase as written comes first, and a variant equal to one already held is dropped: "anna"
  // gives "anna" and "Anna", not three hints.
  for (bool upper : {false, true}) {
    std::string variant = with_first_mapped(phrase, upper);
    if (std::find(hints.begin(), hints.end(), variant) == hints.end()) {
      hints.push_back(std::move(variant));
    }
  }
  return hints;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b,
                                const std::vector<std::string>& c) {
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  return a;
}

}  // namespace

std::vector<std::string> normalize_word_tokens(const std::vector<std::string>& words,
                                               std::string_view language) {
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    for (std::string& token : normalize_tokens(word, language)) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<std::string> tokens_not_in(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b) {
  // The keys are views into b, which outlives the map. Counting rather than testing for presence
  // keeps repeats: {x, x, y} without {x} leaves {x, y}.
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const std::string& token : b) ++counts[token];
  std::vector<std::string> rest;
  for (const std::string& token : a) {
    auto found = counts.find(token);
    if (found != counts.end() && found->second > 0) {
      --found->second;
    } else {
      rest.push_back(token);
    }
  }
  return rest;
}

std::vector<std::string> words_in_range(const ReviewMaterial& material, std::size_t from,
                                        std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) {
    if (const EditorWord* word = word_at(material, i)) out.push_back(word->text);
  }
  return out;
}

AudioCheckRequest build_audio_check_request(const ReviewMaterial& material,
                                            const PlannedEdit& edit) {
  const std::size_t f = material.first_word[edit.segment_index] + edit.word_start;
  // g is one past the last old word. For a pure insertion g equals f, and both ends of the window
  // are taken from the word at f, or from the segment when there is none.
  const std::size_t g = f + edit.old_words.size();
  const std::size_t total = total_words(material);
  const ReviewSegment& segment = material.segments[edit.segment_index];
  const EditorWord* first = word_at(material, f);
  const EditorWord* last = g > f ? word_at(material, g - 1) : first;

  AudioCheckRequest request;
  // Clamped at the start of the recording: a first word at 1.2 s gives 0, not -0.8.
  request.window_start = std::max((first ? first->start : segment.start) - kAudioCheckMargin, 0.0);
  request.window_end = (last ? last->end : segment.end) + kAudioCheckMargin;

  std::size_t b = f;
  while (b > 0) {
    const EditorWord* before = word_at(material, b - 1);
    // A word partly inside the window counts as context, as it may be heard. With the window
    // starting at 8.0, a word ending at 8.3 is taken and one ending at 8.0 stops the walk. Indices
    // without a word are stepped over.
    if (before && !(before->end > request.window_start)) break;
    --b;
  }
  std::size_t a = g;
  while (a < total) {
    const EditorWord* after = word_at(material, a);
    if (after && !(after->start < request.window_end)) break;
    ++a;
  }
  const std::vector<std::string> before = words_in_range(material, b, f);
  const std::vector<std::string> after = words_in_range(material, g, a);
  // Both passages share the same context, so a difference in their distances comes from the edit's
  // own wording.
  request.old_passage =
      normalize_word_tokens(joined(before, edit.old_words, after), material.language);
  request.new_passage =
      normalize_word_tokens(joined(before, edit.new_words, after), material.language);
  const auto t_old = normalize_word_tokens(edit.old_words, material.language);
  const auto t_new = normalize_word_tokens(edit.new_words, material.language);
  // Compared as tokens, not as written words, so a change that normalization removes leaves both
  // lists empty.
  request.new_only = tokens_not_in(t_new, t_old);
  request.old_only = tokens_not_in(t_old, t_new);
  request.hints = focus_hints(edit.focus_words);
  return request;
}

std::string_view audio_verdict_name(AudioVerdict verdict) {
  switch (verdict) {
    case AudioVerdict::heard_new:
      return "new";
    case AudioVerdict::heard_old:
      return "old";
    case AudioVerdict::heard_neither:
      break;
  }
  return "neither";
}

AudioVerdict judge_heard_text(const AudioCheckRequest& request,
                              const std::optional<std::string>& heard, std::string_view language) {
  // No text is no evidence for either wording.
  if (!heard) return AudioVerdict::heard_neither;
  const std::vector<std::string> tokens = normalize_word_tokens(split_words(*heard), language);
  const std::size_t d_old = word_distance(tokens, request.old_passage);
  const std::size_t d_new = word_distance(tokens, request.new_passage);
  // Being closer is not enough: each token the edit brings in must be heard, as often as it was
  // added. A pure deletion has no such tokens, so distance alone decides. Equal distances fail
  // both tests and give neither.
  if (d_new < d_old && tokens_not_in(request.new_only, tokens).empty()) {
    return AudioVerdict::heard_new;
  }
  if (d_old < d_new && tokens_not_in(request.old_only, tokens).empty()) {
    return AudioVerdict::heard_old;
  }
  return AudioVerdict::heard_neither;
}

}  // namespace tolvanmere::assistant
