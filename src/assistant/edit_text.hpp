#pragma once
// The comparison form of words in assistant edits: a text becomes a list of lower-case tokens
// in which case, punctuation, fillers, contractions and numbers written in digits or in words
// no longer differ. Also the word-level edit distance and alignment of two word lists. All pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvanmere::assistant {

// Unicode classes shared by the edit engine.
bool is_unicode_space(char32_t c);
bool is_alphanumeric(char32_t c);  // Alphabetic or Numeric property
bool is_word_char(char32_t c);     // alphanumeric or the underscore
bool is_numeric(char32_t c);       // Numeric property (Nd, Nl, No and the rest)

std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view text);

std::string fold_text(std::string_view text);
std::string strip_diacritics(std::string_view text);
std::optional<std::vector<std::string>> expand_dutch_contraction(std::string_view token);
// Only "nl", "en", "de" and "fr" have a speller.
std::optional<std::string> spell_number(std::string_view language, std::uint32_t n);
// The tokens that spell numbers in a language (built once); null for other codes.
const std::unordered_set<std::string>* number_words(std::string_view language);

std::vector<std::string> normalize_tokens(std::string_view text, std::string_view language);

struct AlignStep {
  std::optional<std::size_t> old_index;
  std::optional<std::size_t> new_index;
  bool operator==(const AlignStep&) const = default;
};

std::size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<AlignStep> align_words(const std::vector<std::string>& old_words,
                                   const std::vector<std::string>& new_words);

}  // namespace tolvanmere::assistant
