/*
 * Builds the rank tables of common words and answers how common a word is. Each list text becomes
 * a map from word to line number, built on the first call for the tables and not changed
 * afterwards. A lookup tries the whole word in the given language and in English, and only then
 * the pieces of a compound.
 */
#include <algorithm>

#include "ingest/word_lists.hpp"

namespace tolvanmere::ingest {
namespace {

std::optional<std::uint32_t> find(const WordRanks& ranks, std::string_view word) {
  auto found = ranks.find(std::string(word));
  if (found == ranks.end()) return std::nullopt;
  return found->second;
}

}  // namespace

WordRanks parse_word_ranks(std::string_view text) {
  WordRanks ranks;
  std::uint32_t rank = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The rank rises for a repeated word too, so it stays the line number: "de", "het", "de", "en"
    // give de 1, het 2, en 4.
    ranks.try_emplace(std::string(line), ++rank);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return ranks;
}

const std::unordered_map<std::string, WordRanks>& common_word_ranks() {
  static const std::unordered_map<std::string, WordRanks> table = [] {
    std::unordered_map<std::string, WordRanks> built;
    built.reserve(4);
    for (std::string_view code : {"nl", "fr", "en", "de"}) {
      built.emplace(std::string(code), parse_word_ranks(embedded_word_list(code)));
    }
    return built;
  }();
  return table;
}

std::optional<std::uint32_t> common_rank_exact(const WordRanks& english, const WordRanks* language,
                                               std::string_view word) {
  std::optional<std::uint32_t> in_language;
  if (language && !language->empty()) in_language = find(*language, word);
  std::optional<std::uint32_t> in_english = find(english, word);
  if (in_language && in_english) return std::min(*in_language, *in_english);
  return in_language ? in_language : in_english;
}

std::optional<std::uint32_t> common_rank(const WordRanks& english, const WordRanks* language,
                                         std::string_view word) {
  std::string text;
  text.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word.substr(i).starts_with("\u2019")) {
      text.push_back('\'');
      // U+2019 takes three bytes in UTF-8: two are skipped here, one by the loop.
      i += 2;
    } else {
      text.push_back(word[i]);
    }
  }
  if (auto whole = common_rank_exact(english, language, text)) return whole;
  if (text.find_first_of("-'") == std::string::npos) return std::nullopt;
  std::optional<std::uint32_t> largest;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t cut = text.find_first_of("-'", start);
    std::string_view piece = std::string_view(text).substr(
        start, cut == std::string::npos ? std::string::npos : cut - start);
    // Empty pieces, as from a leading hyphen or a doubled one, are passed over; a word of
    // separators alone ends without a rank.
    if (!piece.empty()) {
      auto rank = common_rank_exact(english, language, piece);
      if (!rank) return std::nullopt;
      // Pieces ranked 12 and 340 give 340, so the rarest one decides. Ranks start at 1, so the 0
      // cannot win.
      largest = std::max(largest.value_or(0), *rank);
    }
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return largest;
}

}  // namespace tolvanmere::ingest
