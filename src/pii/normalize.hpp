#pragma once
// The one normalisation and word segmentation of personal-data surfaces. Every comparison of
// names, every stored variant norm and every occurrence decision goes through these, so two
// spellings that differ only in case, accents, compatibility forms or white space compare equal.
// Positions count UTF-16 code units, as the interface counts them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::pii {

// NFKC, caseless per character without context (lower, upper, lower: ß and ss, ς and σ, ı and i
// meet), per-character NFD, marks and invisible characters dropped, white space collapsed to
// single spaces and trimmed.
std::string normalize_for_matching(std::string_view text);

struct WordToken {
  std::string text;  // as written
  std::string norm;
  std::uint64_t start = 0;  // UTF-16 units
  std::uint64_t end = 0;
};

// Default word boundaries, pieces with a letter or number, parted again at connectors ("_"),
// full stops, colons and white space the word rules join over, elisions (l', d’, dell') split off.
std::vector<WordToken> tokenize_for_matching(std::string_view text);

// The number of code points of a UTF-8 text.
std::size_t code_point_count(std::string_view text);
// The length of a UTF-8 text in UTF-16 code units.
std::uint64_t utf16_length(std::string_view text);
// The UTF-16 units from `start` to `end` decoded, clamped to the text; an unpaired surrogate
// becomes U+FFFD.
std::string utf16_slice(std::string_view text, std::uint64_t start, std::uint64_t end);
// A letter or number: Alphabetic, or General_Category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

}  // namespace tolvanmere::pii
