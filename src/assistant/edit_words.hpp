#pragma once
// The words of a segment as an assistant edit addresses them: the split of the segment text into
// editor words, their times taken from the engine's timed words, and locating and splicing an
// edit's old words. Pure computation; the write-back is edit::update_segment_edit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/segments.hpp"

namespace tolvanmere::assistant {

struct EditorWord {
  std::string text;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
};

// Words are separated by white space (and U+FEFF); every CJK ideograph or kana starts a word.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view text);
std::vector<std::string> split_words(std::string_view text);
// One space between words, none where two wide (CJK) characters meet.
std::string join_words(const std::vector<std::string>& words);

// The editor words of `text` with times and confidences aligned from `words_json`; never fails
// (unreadable timed words give interpolated times).
std::vector<EditorWord> segment_words(std::string_view text, std::string_view words_json,
                                      double segment_start, double segment_end);

// One key per word: its comparison tokens joined with spaces.
std::vector<std::string> normalize_word_list(const std::vector<std::string>& words,
                                             std::string_view language);
// Where `old_words` sit among `segment_words`: an exact match nearest the hint, else a match of
// the comparison keys nearest the hint.
std::optional<std::size_t> locate_edit_words(const std::vector<std::string>& segment_words,
                                             const std::vector<std::string>& old_words,
                                             std::size_t hint, std::string_view language);

struct SplicedSegment {
  std::string text;
  std::vector<db::Word> words;
};
// Replaces editor words [first, last) of `text` by `new_words`. `words` must be the editor words
// of this very text and first < last <= words.size().
SplicedSegment splice_segment(std::string_view text, const std::vector<EditorWord>& words,
                              std::size_t first, std::size_t last,
                              const std::vector<std::string>& new_words);

}  // namespace tolvanmere::assistant
