#pragma once
// Frequency-ranked common words of Dutch, French, English and German, embedded at build time,
// and the lookups that tell ordinary words from terms worth proposing. A word's rank is its line
// number in its list, 1 for the most frequent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvanmere::ingest {

using WordRanks = std::unordered_map<std::string, std::uint32_t>;

// The embedded text of the list of "nl", "fr", "en" or "de"; empty for any other code.
std::string_view embedded_word_list(std::string_view code);

// Ranks from a list text: one word per line (a carriage return before the line feed is
// dropped), kept as written; a repeated word keeps its first rank.
WordRanks parse_word_ranks(std::string_view text);

// The four lists by code, built once on first use and shared read-only afterwards.
const std::unordered_map<std::string, WordRanks>& common_word_ranks();

// The smaller rank of `word` in the language list (when present and not empty) and the English
// list; none when neither holds it. Byte-for-byte lookups of a lower-cased word.
std::optional<std::uint32_t> common_rank_exact(const WordRanks& english, const WordRanks* language,
                                               std::string_view word);

// The same after writing U+2019 as an apostrophe; a word that no list holds whole but whose
// pieces between hyphens and apostrophes all are common is common with its largest piece rank.
std::optional<std::uint32_t> common_rank(const WordRanks& english, const WordRanks* language,
                                         std::string_view word);

}  // namespace tolvanmere::ingest
