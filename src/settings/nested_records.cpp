/*
 * Converts the nested settings records between strict JSON values and C++ structs. Reading goes
 * through static field tables handed to read_record, with enum_reader turning names into enum
 * values; writing builds ordered objects by hand, with name_of doing the reverse. Both directions
 * share the name arrays in the header, so an array's order must match its enum's. A field added to
 * a struct needs an entry in its table and a line in its serializer, or it will not survive a save
 * and reload.
 */
#include "settings/nested_records.hpp"

namespace tolvanmere::settings {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  // The reader outlives this call inside a static field table and holds `names` by reference, so
  // the array must have static storage, as the header's constants do.
  return [&names](const js::Value& value) -> js::Decoded<E> {
    // The index found is the enum value: "ORG" stands at 1, which is PiiCategory::ORG. An unknown
    // name returns the error from here, before the cast.
    auto index = TRY(js::read_enum(value, names));
    return static_cast<E>(index);
  };
}

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
  // No range check: the value must be a declared enumerator with an entry in `names`.
  return names[static_cast<std::size_t>(value)];
}

js::Decoded<CategoryConfig> deserialize_category_config(const js::Value& value) {
  using R = CategoryConfig;
  static const std::vector<js::Field<R>> fields = {
      js::field("category", &R::category, enum_reader<PiiCategory>(kPiiCategoryNames), true),
      js::field("enabled", &R::enabled, js::read_bool, true),
      js::field("prefix", &R::prefix, js::read_string, true),
  };
  return js::read_record<R>(value, {"struct CategoryConfig"}, fields, R{});
}

}  // namespace

PiiProfileSettings default_category_configs() {
  // One prefix per PiiCategory in declaration order; the loop casts the index to the category, so
  // reordering either side pairs them wrongly.
  constexpr std::array<std::string_view, 11> prefixes = {"P",   "ORG", "LOC",  "E",   "T", "ID",
                                                         "ACC", "D",   "ROLE", "AGE", "X"};
  PiiProfileSettings profile;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    // The first seven, PERSON to ACCOUNT, start enabled and the last four disabled: i = 2 gives
    // LOCATION, "LOC", on; i = 7 gives DATE, "D", off.
    profile.categories.push_back({static_cast<PiiCategory>(i), i < 7, std::string(prefixes[i])});
  }
  return profile;
}

js::Decoded<AnalyzeSettings> deserialize_analyze_settings(const js::Value& value) {
  using R = AnalyzeSettings;
  static const std::vector<js::Field<R>> fields = {
      js::field("auto_short_jobs", &R::auto_short_jobs, js::read_bool),
      js::field("auto_long_jobs", &R::auto_long_jobs, js::read_bool),
      js::field("vocab_extraction", &R::vocab_extraction, js::read_bool),
      js::field("speaker_auto_labeling", &R::speaker_auto_labeling, js::read_bool),
      js::field("remote_consent", &R::remote_consent, deserialize_remote_consent),
      js::field("min_vocab_confidence", &R::min_vocab_confidence, js::read_f32),
      js::field("min_speaker_confidence", &R::min_speaker_confidence, js::read_f32),
      js::field("auto_add_corrections_to_vocab", &R::auto_add_corrections_to_vocab, js::read_bool),
  };
  return js::read_record<R>(value, {"struct AnalyzeSettings"}, fields, R{});
}

js::Decoded<std::map<std::string, bool>> deserialize_remote_consent(const js::Value& value) {
  return js::read_map<bool>(value, js::read_bool);
}

// R{} has an empty category list; the eleven standard entries come from default_category_configs,
// not from here.
js::Decoded<PiiProfileSettings> deserialize_pii_profile_settings(const js::Value& value) {
  using R = PiiProfileSettings;
  static const std::vector<js::Field<R>> fields = {
      js::field("policy", &R::policy, enum_reader<PiiPolicy>(kPiiPolicyNames)),
      js::field("categories", &R::categories, deserialize_category_configs),
  };
  return js::read_record<R>(value, {"struct PiiProfileSettings"}, fields, R{});
}

// Stops at the first entry that fails and puts its position in the error, "[2]" for the third. An
// empty array gives an empty list, and repeated categories are kept as they stand.
js::Decoded<std::vector<CategoryConfig>> deserialize_category_configs(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<CategoryConfig> list;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto entry = deserialize_category_config((*items)[i]);
    if (!entry)
      return std::unexpected(std::move(entry.error()).within("[" + std::to_string(i) + "]"));
    list.push_back(std::move(*entry));
  }
  return list;
}

js::Decoded<AssistantAccess> deserialize_assistant_access(const js::Value& value) {
  using R = AssistantAccess;
  static const std::vector<js::Field<R>> fields = {
      js::field("enabled", &R::enabled, js::read_bool),
      js::field("folder_ids", &R::folder_ids, js::read_string_list),
      js::field("all_folders", &R::all_folders, js::read_bool),
      js::field("unfiled", &R::unfiled, js::read_bool),
      js::field("edit_profile", &R::edit_profile, enum_reader<EditProfile>(kEditProfileNames)),
      js::field("meeting_follow_up", &R::meeting_follow_up, js::read_bool),
      js::field("follow_up_command", &R::follow_up_command, js::read_string),
  };
  return js::read_record<R>(value, {"struct AssistantAccess"}, fields, R{});
}

// ordered_json keeps insertion order, so the order of these assignments is the order in the file.
Json serialize_analyze_settings(const AnalyzeSettings& analyze) {
  Json out = Json::object();
  out["auto_short_jobs"] = analyze.auto_short_jobs;
  out["auto_long_jobs"] = analyze.auto_long_jobs;
  out["vocab_extraction"] = analyze.vocab_extraction;
  out["speaker_auto_labeling"] = analyze.speaker_auto_labeling;
  // Set before the loop so that an empty map is still written, as {}. The map iterates by key, so
  // providers come out sorted.
  out["remote_consent"] = Json::object();
  for (const auto& [provider, granted] : analyze.remote_consent) {
    out["remote_consent"][provider] = granted;
  }
  // Assigned directly, 0.6f would be widened to double and written as 0.6000000238418579.
  out["min_vocab_confidence"] = js::f32_number(analyze.min_vocab_confidence);
  out["min_speaker_confidence"] = js::f32_number(analyze.min_speaker_confidence);
  out["auto_add_corrections_to_vocab"] = analyze.auto_add_corrections_to_vocab;
  return out;
}

Json serialize_pii_profile_settings(const PiiProfileSettings& pii) {
  // Starts as an array because a default Json is null, which is what an empty category list would
  // otherwise be written as.
  Json categories = Json::array();
  for (const CategoryConfig& c : pii.categories) {
    Json entry = Json::object();
    entry["category"] = name_of(c.category, kPiiCategoryNames);
    entry["enabled"] = c.enabled;
    entry["prefix"] = c.prefix;
    categories.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["policy"] = name_of(pii.policy, kPiiPolicyNames);
  out["categories"] = std::move(categories);
  return out;
}

Json serialize_assistant_access(const AssistantAccess& access) {
  Json out = Json::object();
  out["enabled"] = access.enabled;
  // Creates the member even when there are no ids, so an empty list is written as [].
  out["folder_ids"] = Json::array();
  for (const std::string& id : access.folder_ids) out["folder_ids"].push_back(id);
  out["all_folders"] = access.all_folders;
  out["unfiled"] = access.unfiled;
  out["edit_profile"] = name_of(access.edit_profile, kEditProfileNames);
  out["meeting_follow_up"] = access.meeting_follow_up;
  out["follow_up_command"] = access.follow_up_command;
  return out;
}

}  // namespace tolvanmere::settings
