#pragma once
// The shared types of personal-data handling: the category of an entity, the profile with its
// per-category rules and policy, and the registry records that the exports read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_strict.hpp"

namespace tolvanmere::exports {

enum class PiiCategory { PERSON, ORG, LOCATION, EMAIL, PHONE, ID, ACCOUNT, DATE, ROLE, AGE, OTHER };
enum class PiiPolicy { participants, natural_persons, all_persons };

struct CategoryConfig {
  PiiCategory category = PiiCategory::PERSON;
  bool enabled = false;
  std::string prefix;

  bool operator==(const CategoryConfig&) const = default;
};

struct Profile {
  PiiPolicy policy = PiiPolicy::natural_persons;
  std::vector<CategoryConfig> categories;

  bool operator==(const Profile&) const = default;
};

std::string_view category_name(PiiCategory category);  // "PERSON", "ORG", ...
// Strict: the exact name; otherwise the reader's unknown-variant error listing the eleven.
util::json_strict::Decoded<PiiCategory> pii_category_from_name(const util::json_strict::Value& v);
// Lenient, for stored text: trimmed, ASCII letters upper-cased, then the exact name; else none.
std::optional<PiiCategory> parse_pii_category(std::string_view text);
// The first rule for the category in `rules`, else its default (prefix, enabled).
CategoryConfig category_rule_or_default(const std::vector<CategoryConfig>& rules,
                                        PiiCategory category);
// Policy natural_persons and one default rule per category, in category order.
Profile default_category_configs();

util::json_strict::Decoded<CategoryConfig> read_category_config(const util::json_strict::Value& v);
util::json_strict::Decoded<PiiPolicy> read_pii_policy(const util::json_strict::Value& v);
util::json_strict::Decoded<Profile> read_profile(const util::json_strict::Value& v);
nlohmann::ordered_json write_profile(const Profile& profile);

// One surface form of an entity.
struct Variant {
  std::string text;
  std::string norm;  // its normalised form
  bool sweep_safe = false;
  std::string source;
};

enum class EntityStatus { suggested, coded, excluded };

// One entity of a job's personal-data registry.
struct PiiEntity {
  std::string id;
  std::string code;  // the pseudonym code, P1, ORG2 ...
  std::optional<std::string> label;
  PiiCategory category = PiiCategory::OTHER;
  std::string canonical;
  std::vector<Variant> variants;
  EntityStatus status = EntityStatus::suggested;
  bool is_participant = false;
  std::string source;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> first_position;
};

// A user's decision on one occurrence found by the sweep.
struct OccurrenceOverride {
  std::int64_t segment_id = 0;
  std::string entity_id;
  std::string surface_norm;
  std::int64_t ordinal = 0;
  bool include = false;  // include makes the occurrence sure; exclude removes it
};

// One occurrence found by the sweep in a text.
struct EntityMention {
  std::string entity_id;
  std::string surface;  // as written in the text
  std::string norm;
  std::int64_t start = 0;  // UTF-16 units, end exclusive
  std::int64_t end = 0;
  std::int64_t ordinal = 0;
  int tier = 0;  // 0 sure; 1 inflected; 2 not sweep-safe; 3 capitalised form found lower-case
};

}  // namespace tolvanmere::exports
