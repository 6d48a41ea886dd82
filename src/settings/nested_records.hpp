#pragma once
// The records that stand inside the settings record: transcript analysis, the personal-data
// profile and what outside assistants may reach. Each reads by the strict rules of settings.json
// and writes every field, defaults included, in declaration order.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_strict.hpp"

namespace tolvanmere::settings {

struct AnalyzeSettings {
  bool auto_short_jobs = false;
  bool auto_long_jobs = false;
  bool vocab_extraction = true;
  bool speaker_auto_labeling = true;
  // Per language-model provider id, whether transcript text may be sent to it.
  std::map<std::string, bool> remote_consent;
  float min_vocab_confidence = 0.5f;
  float min_speaker_confidence = 0.6f;
  bool auto_add_corrections_to_vocab = false;
  bool operator==(const AnalyzeSettings&) const = default;
};

// Who receives a pseudonym code.
enum class PiiPolicy { participants, natural_persons, all_persons };
inline constexpr std::array<std::string_view, 3> kPiiPolicyNames = {
    "participants", "natural_persons", "all_persons"};

enum class PiiCategory { PERSON, ORG, LOCATION, EMAIL, PHONE, ID, ACCOUNT, DATE, ROLE, AGE, OTHER };
inline constexpr std::array<std::string_view, 11> kPiiCategoryNames = {
    "PERSON", "ORG", "LOCATION", "EMAIL", "PHONE", "ID", "ACCOUNT", "DATE", "ROLE", "AGE", "OTHER"};

struct CategoryConfig {
  PiiCategory category = PiiCategory::PERSON;
  bool enabled = false;
  std::string prefix;
  bool operator==(const CategoryConfig&) const = default;
};

struct PiiProfileSettings {
  PiiPolicy policy = PiiPolicy::natural_persons;
  std::vector<CategoryConfig> categories;  // stored order; a category may be missing or repeated
  bool operator==(const PiiProfileSettings&) const = default;
};

// Policy "natural_persons" and the eleven categories with their default prefixes.
PiiProfileSettings default_category_configs();

enum class EditProfile { verbatim, clean };
inline constexpr std::array<std::string_view, 2> kEditProfileNames = {"verbatim", "clean"};

struct AssistantAccess {
  bool enabled = false;
  std::vector<std::string> folder_ids;
  bool all_folders = false;
  bool unfiled = false;
  EditProfile edit_profile = EditProfile::verbatim;
  bool meeting_follow_up = false;
  std::string follow_up_command;
  bool operator==(const AssistantAccess&) const = default;
};

util::json_strict::Decoded<AnalyzeSettings> deserialize_analyze_settings(
    const util::json_strict::Value& value);
util::json_strict::Decoded<std::map<std::string, bool>> deserialize_remote_consent(
    const util::json_strict::Value& value);
util::json_strict::Decoded<PiiProfileSettings> deserialize_pii_profile_settings(
    const util::json_strict::Value& value);
util::json_strict::Decoded<std::vector<CategoryConfig>> deserialize_category_configs(
    const util::json_strict::Value& value);
util::json_strict::Decoded<AssistantAccess> deserialize_assistant_access(
    const util::json_strict::Value& value);

// Confidences that are not finite are written as null (only a record built in code can hold one).
nlohmann::ordered_json serialize_analyze_settings(const AnalyzeSettings& analyze);
nlohmann::ordered_json serialize_pii_profile_settings(const PiiProfileSettings& pii);
nlohmann::ordered_json serialize_assistant_access(const AssistantAccess& access);

}  // namespace tolvanmere::settings
