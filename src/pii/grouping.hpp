#pragma once
// Name grouping: mentions of one identity gathered into one candidate with all its written
// forms; a name reported under two categories settled for one; a bare single-word name tied to
// the one longer name that holds it, or withheld as ambiguous when several do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/pii_types.hpp"

namespace tolvanmere::pii {

// One mention of a name or identifying detail, as the named-entity and vocabulary passes report.
struct LlmMention {
  std::string surface;
  std::string canonical;
  std::uint64_t line = 0;  // position of the segment
  bool speaks = false;
  exports::PiiCategory category = exports::PiiCategory::OTHER;
};

struct NameCandidate {
  std::string label;
  std::vector<std::string> variants;
  std::uint64_t first_line = 0;
  bool speaks = false;
  exports::PiiCategory category = exports::PiiCategory::OTHER;
};

struct Grouping {
  std::vector<NameCandidate> candidates;  // by first line
  std::vector<LlmMention> withheld;       // mentions of ambiguous short names
};

Grouping group_mentions(const std::vector<LlmMention>& mentions);

// The words of a normalised name.
std::vector<std::string> name_words(std::string_view norm);
// The norm keeping only letters and digits.
std::string alphanumeric_key(std::string_view text);

}  // namespace tolvanmere::pii
