/*
 * Converts personal-data categories, policies and profiles between enum values, their names and
 * JSON. The enum values double as indexes into the constant tables, so lookups in either direction
 * depend on the tables and enums sharing one order. Reading a profile descends through its rule
 * list to the single rule and its category name, and errors come back as values rather than
 * exceptions. Writing uses the same name tables, and categories without a rule fall back to the
 * defaults held here.
 */
#include "export/pii_types.hpp"

#include <array>

#include "util/text.hpp"

namespace tolvanmere::exports {
namespace {

namespace js = util::json_strict;

struct CategoryInfo {
  std::string_view name;
  std::string_view prefix;
  bool enabled;
};

// Row order must follow PiiCategory, since rows are found by casting the enum to an index: DATE is
// 7, which gives prefix "D", disabled by default.
constexpr std::array<CategoryInfo, 11> kCategories = {{
    {"PERSON", "P", true},
    {"ORG", "ORG", true},
    {"LOCATION", "LOC", true},
    {"EMAIL", "E", true},
    {"PHONE", "T", true},
    {"ID", "ID", true},
    {"ACCOUNT", "ACC", true},
    {"DATE", "D", false},
    {"ROLE", "ROLE", false},
    {"AGE", "AGE", false},
    {"OTHER", "X", false},
}};

// Must list the same names in the same order as kCategories: this table turns a name into an enum
// value, the other turns it back.
constexpr std::array<std::string_view, 11> kCategoryNames = {
    "PERSON", "ORG", "LOCATION", "EMAIL", "PHONE", "ID", "ACCOUNT", "DATE", "ROLE", "AGE", "OTHER"};
constexpr std::array<std::string_view, 3> kPolicyNames = {"participants", "natural_persons",
                                                          "all_persons"};

CategoryConfig default_rule(PiiCategory category) {
  const CategoryInfo& info = kCategories[static_cast<std::size_t>(category)];
  return {category, info.enabled, std::string(info.prefix)};
}

// Stops at the first bad element and puts its index in the error path, such as "[2]" for the
// third. Duplicates and absent categories pass through unchanged.
js::Decoded<std::vector<CategoryConfig>> read_rules(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<CategoryConfig> rules;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto rule = read_category_config((*items)[i]);
    if (!rule)
      return std::unexpected(std::move(rule.error()).within("[" + std::to_string(i) + "]"));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace

std::string_view category_name(PiiCategory category) {
  return kCategories[static_cast<std::size_t>(category)].name;
}

js::Decoded<PiiCategory> pii_category_from_name(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kCategoryNames, false));
  return static_cast<PiiCategory>(index);
}

std::optional<PiiCategory> parse_pii_category(std::string_view text) {
  std::string name(util::trim_unicode_space(text));
  if (name.empty()) return std::nullopt;
  // Only ASCII letters change, so the result doesn't depend on the locale: " email " becomes
  // "EMAIL", index 3.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<PiiCategory>(i);
  }
  return std::nullopt;
}

CategoryConfig category_rule_or_default(const std::vector<CategoryConfig>& rules,
                                        PiiCategory category) {
  for (const CategoryConfig& rule : rules) {
    // A disabled rule matches too, so switching a category off in the profile overrides an enabled
    // default.
    if (rule.category == category) return rule;
  }
  return default_rule(category);
}

Profile default_category_configs() {
  Profile profile;
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    profile.categories.push_back(default_rule(static_cast<PiiCategory>(i)));
  }
  return profile;
}

js::Decoded<CategoryConfig> read_category_config(const js::Value& value) {
  using C = CategoryConfig;
  static const std::vector<js::Field<C>> fields = {
      js::field("category", &C::category, pii_category_from_name, true),
      js::field("enabled", &C::enabled, js::read_bool, true),
      js::field("prefix", &C::prefix, js::read_string, true),
  };
  return js::read_record<C>(value, {"struct CategoryConfig"}, fields, C{});
}

js::Decoded<PiiPolicy> read_pii_policy(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kPolicyNames, false));
  return static_cast<PiiPolicy>(index);
}

js::Decoded<Profile> read_profile(const js::Value& value) {
  using P = Profile;
  static const std::vector<js::Field<P>> fields = {
      js::field("policy", &P::policy, read_pii_policy),
      js::field("categories", &P::categories, read_rules),
  };
  // The starting value P{} has an empty rule list, not the defaults of default_category_configs.
  return js::read_record<P>(value, {"struct Profile"}, fields, P{});
}

nlohmann::ordered_json write_profile(const Profile& profile) {
  nlohmann::ordered_json out;
  out["policy"] = kPolicyNames[static_cast<std::size_t>(profile.policy)];
  // Set explicitly so that a profile without rules writes [] instead of null.
  out["categories"] = nlohmann::ordered_json::array();
  for (const CategoryConfig& rule : profile.categories) {
    nlohmann::ordered_json r;
    r["category"] = category_name(rule.category);
    r["enabled"] = rule.enabled;
    r["prefix"] = rule.prefix;
    out["categories"].push_back(std::move(r));
  }
  return out;
}

}  // namespace tolvanmere::exports
