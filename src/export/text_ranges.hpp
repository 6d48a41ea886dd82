#pragma once
// Positions inside segment texts, counted in UTF-16 code units as the interface counts them, and
// the rewriting of a segment's timed words when part of its text is replaced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/segments.hpp"
#include "util/result.hpp"

namespace tolvanmere::exports {

// The byte offset of the first character boundary at which the count of UTF-16 units reaches
// `units` (a position inside a surrogate pair moves to the character's end); the text's length
// when the count never reaches it; 0 for a position at or below 0.
std::size_t utf16_to_byte(std::string_view text, std::int64_t units);

// The length of `text` in UTF-16 code units.
std::int64_t utf16_length(std::string_view text);

// `text` with the part between UTF-16 positions `start` and `end` replaced; a copy unchanged when
// the range is empty or lies beyond the text.
std::string replace_utf16_range(std::string_view text, std::int64_t start, std::int64_t end,
                                std::string_view replacement);

struct TimedReplacement {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
};

struct WordReplacementResult {
  std::vector<db::Word> words;
  std::vector<bool> took_words;  // per replacement: whether it took at least one word
};

// Every word not yet taken that overlaps a replacement's time (by more than a microsecond) is
// taken by the first such replacement, in order; a replacement that took words adds one word with
// its text spanning them. The result is sorted by start (stable).
WordReplacementResult apply_word_replacements(const std::vector<db::Word>& words,
                                              const std::vector<TimedReplacement>& replacements);

struct WordSpan {
  std::int64_t start = 0;  // UTF-16 units of the text, end exclusive
  std::int64_t end = 0;
  double start_seconds = 0;
  double end_seconds = 0;
};

// Finds each word's text in order in `text`, each search starting where the previous hit ended:
// exactly, then case-insensitively, then without trailing characters that are not letters or
// digits. Words not found are skipped.
std::vector<WordSpan> locate_spans_in_text(std::string_view text,
                                           const std::vector<db::Word>& words);

// Words made from the text alone: its white-space separated tokens, timed by their position
// along the segment's span. Used where the stored words can no longer be trusted to match it.
std::vector<db::Word> words_from_text(std::string_view text, double start_seconds,
                                      double end_seconds);

// The words of a `words_json` text, read in one pass without building a document; any text that
// is not a plain array of word objects goes through db::parse_words_json and its errors.
Result<std::vector<db::Word>> read_words_json(std::string_view text);

// Compact JSON array of words, keys word, start, end, confidence.
std::string write_words_json(const std::vector<db::Word>& words);

}  // namespace tolvanmere::exports
