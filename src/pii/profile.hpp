#pragma once
// A personal-data profile made complete: one rule per category in category order, each with a
// usable code prefix that no earlier category already holds.
#include <optional>
#include <string>
#include <string_view>

#include "export/pii_types.hpp"

namespace tolvanmere::pii {

using exports::CategoryConfig;
using exports::PiiCategory;
using exports::PiiPolicy;
using exports::Profile;

// 1 to 8 letters, numbers, hyphens or underscores once trimmed of white space.
bool is_valid_prefix(std::string_view trimmed);

// Never fails: missing categories get their defaults, bad or clashing prefixes are replaced.
Profile normalize_pii_profile(const Profile& profile);

}  // namespace tolvanmere::pii
