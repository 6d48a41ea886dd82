/*
 * Settles one rule per category by walking the categories in enum order. A category's requested
 * prefix is checked first, then it, the default and the category name are tried against the
 * prefixes already taken, so the earlier category wins a clash. The profile passed in stays
 * unchanged.
 */
#include "pii/profile.hpp"

#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "pii/normalize.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

// The loop casts 0 to 10 to PiiCategory, so this count must grow with the enum or a new category
// gets no rule.
constexpr std::size_t kCategoryCount = 11;
constexpr std::size_t kMaxPrefixChars = 8;

// Case is ignored for ASCII letters only: "Per" clashes with "PER", while other characters compare
// byte by byte.
bool prefixes_clash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool clashes_with_any(std::string_view prefix, const std::vector<std::string>& chosen) {
  for (const std::string& taken : chosen) {
    if (prefixes_clash(prefix, taken)) return true;
  }
  return false;
}

}  // namespace

bool is_valid_prefix(std::string_view trimmed) {
  const auto length = static_cast<int32_t>(trimmed.size());
  std::size_t chars = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Decoding UTF-8 makes the limit count characters, not bytes: eight two-byte letters pass.
    // Malformed input gives a negative value and is refused.
    U8_NEXT(trimmed.data(), i, length, c);
    if (c < 0) return false;
    const bool allowed = c == '-' || c == '_' || is_alphanumeric(static_cast<char32_t>(c));
    if (!allowed || ++chars > kMaxPrefixChars) return false;
  }
  return chars >= 1;
}

namespace {

// The category's rule as asked for: its first entry, trimmed, with a usable prefix or the default.
CategoryConfig requested_rule(const Profile& profile, PiiCategory category) {
  CategoryConfig rule = exports::category_rule_or_default({}, category);
  for (const CategoryConfig& entry : profile.categories) {
    if (entry.category != category) continue;
    // The switch is taken even if the prefix is refused, so a disabled category stays disabled.
    rule.enabled = entry.enabled;
    const std::string_view trimmed = util::trim_unicode_space(entry.prefix);
    if (is_valid_prefix(trimmed)) rule.prefix = std::string(trimmed);
    break;
  }
  return rule;
}

}  // namespace

Profile normalize_pii_profile(const Profile& profile) {
  Profile result;
  result.policy = profile.policy;
  std::vector<std::string> chosen;
  for (std::size_t index = 0; index < kCategoryCount; ++index) {
    const auto category = static_cast<PiiCategory>(index);
    const CategoryConfig fallback = exports::category_rule_or_default({}, category);
    const CategoryConfig asked = requested_rule(profile, category);
    const bool enabled = asked.enabled;
    const std::string first = asked.prefix;
    const std::string name(exports::category_name(category));
    std::string prefix = name + "_";
    // If two categories ask for "X", the first keeps it and the second moves on to its default,
    // then to its name.
    for (const std::string& candidate : {first, fallback.prefix, name}) {
      if (!clashes_with_any(candidate, chosen)) {
        prefix = candidate;
        break;
      }
    }
    // Disabled categories reserve their prefix too.
    chosen.push_back(prefix);
    result.categories.push_back({category, enabled, prefix});
  }
  return result;
}

}  // namespace tolvanmere::pii
