#pragma once
// Personal data with a fixed written shape: e-mail addresses, identity and account numbers,
// telephone numbers. Unicode-aware expressions (\d, \s and \b cover every script), checksums
// where the shape carries one, hits ordered and freed of overlaps.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/pii_types.hpp"

namespace tolvanmere::pii {

struct PatternHit {
  std::string surface;      // as written
  std::uint64_t start = 0;  // UTF-16 units
  std::uint64_t end = 0;
  bool generic = false;  // only the long-number detector's hits: registered as suggestions
  exports::PiiCategory category = exports::PiiCategory::ID;
};

struct TextSpan {
  std::uint64_t start = 0;  // UTF-16 units
  std::uint64_t end = 0;
  std::string entity_type;
  double confidence = 1.0;
};

// Social-security-number shapes (ddd-dd-dddd, area not 000, 666 or 900 and up).
std::vector<TextSpan> find_ssn_spans(std::string_view text);
// Runs of 13 to 19 ASCII digits, single spaces or hyphens between them, passing the Luhn check.
std::vector<TextSpan> find_credit_card_spans(std::string_view text);

// The values of the ASCII digits of `text`, in order.
std::vector<int> digit_values(std::string_view text);

bool iban_check(std::string_view match);
bool national_register_check(std::string_view match);
bool eleven_check(std::string_view match);
// A UK National Insurance number whose two letters are a prefix that is issued.
bool insurance_number_check(std::string_view match);

// Every detector over one segment text; sorted by start, longer first, and without overlaps.
std::vector<PatternHit> find_pattern_hits(std::string_view text);

}  // namespace tolvanmere::pii
