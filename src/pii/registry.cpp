/*
 * Turns a job's database rows into an in-memory registry and lets detection add surfaces to it.
 * Loading tolerates damaged columns and unknown names, but a failed query ends it with an error.
 * Norms link the two halves: make_variant computes them, and find_variant_owner compares them to
 * choose between extending an entity and creating one. New codes are numbered from the registry's
 * counters, so entities and counters must be kept together.
 */
#include "pii/registry.hpp"

#include <array>

#include <fmt/format.h>

#include "db/pii_rows.hpp"
#include "pii/normalize.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

namespace js = util::json_strict;

// The order must match PiiSource, because source_name indexes this table by enumerator and
// source_from_name casts a position back.
constexpr std::array<std::string_view, 6> kSourceNames = {"seed",    "ner",    "llm",
                                                          "pattern", "manual", "legacy"};
// Indexed by the numeric value of EntityStatus, so the order must follow that enum.
constexpr std::array<std::string_view, 3> kStatusNames = {"suggested", "coded", "excluded"};

js::Decoded<std::string> read_source(const js::Value& value) {
  // A name that is refused here fails the whole variant, whereas an entity row with an unknown
  // source is kept as legacy.
  auto index = TRY(js::read_enum(value, kSourceNames));
  return std::string(kSourceNames[index]);
}

js::Decoded<Variant> read_variant(const js::Value& value) {
  static const std::vector<js::Field<Variant>> fields = {
      js::field("text", &Variant::text, js::read_string, true),
      js::field("norm", &Variant::norm, js::read_string, true),
      js::field("sweep_safe", &Variant::sweep_safe, js::read_bool, true),
      js::field("source", &Variant::source, read_source, true),
  };
  return js::read_record<Variant>(value, {"struct Variant"}, fields, Variant{});
}

// Unknown text reads as suggested, so a row counts as coded or excluded only when it says exactly
// that.
EntityStatus status_from_text(std::string_view text) {
  if (text == "excluded") return EntityStatus::excluded;
  if (text == "coded") return EntityStatus::coded;
  return EntityStatus::suggested;
}

PiiEntity read_entity_row(db::PiiEntityRow row) {
  PiiEntity entity;
  entity.id = std::move(row.id);
  entity.code = std::move(row.code);
  entity.label = std::move(row.label);
  // An unknown category does not lose the entity; it is filed under OTHER.
  entity.category = exports::parse_pii_category(row.category).value_or(PiiCategory::OTHER);
  entity.canonical = std::move(row.canonical);
  entity.variants = read_stored_variants(row.variants_json);
  entity.status = status_from_text(row.status);
  entity.is_participant = row.is_participant;
  // The fallback keeps the field readable by source_from_name for every loaded entity.
  entity.source = source_from_name(row.source) ? std::move(row.source) : "legacy";
  entity.created_at = row.created_at;
  entity.first_position = row.first_position;
  return entity;
}

Result<std::vector<PiiEntity>> load_entities(db::Connection& conn, std::string_view job_id) {
  auto rows = TRY(db::load_pii_entity_rows(conn, job_id));
  std::vector<PiiEntity> entities;
  entities.reserve(rows.size());
  for (db::PiiEntityRow& row : rows) entities.push_back(read_entity_row(std::move(row)));
  return entities;
}

}  // namespace

std::string_view source_name(PiiSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}

std::optional<PiiSource> source_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    if (kSourceNames[i] == name) return static_cast<PiiSource>(i);
  }
  return std::nullopt;
}

std::string_view status_name(EntityStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

Profile read_stored_profile(std::string_view json) {
  auto profile = js::decode_text(json, exports::read_profile);
  // A profile that fails to decode is replaced as a whole; none of its rules are carried over.
  return profile ? std::move(*profile) : exports::default_category_configs();
}

std::map<std::string, std::uint32_t> read_stored_counters(std::string_view json) {
  auto counters = js::decode_text(json, [](const js::Value& value) {
    return js::read_map<std::uint32_t>(value, js::read_u32);
  });
  return counters ? std::move(*counters) : std::map<std::string, std::uint32_t>{};
}

std::vector<Variant> read_stored_variants(std::string_view json) {
  auto parsed = js::parse(json);
  // Text that does not parse, or that holds something other than an array, gives an empty list
  // without a log line. Only single damaged elements are logged.
  if (!parsed) return {};
  const js::Value::Array* items = parsed->array();
  if (!items) return {};
  // One damaged form is dropped on its own; the entity keeps every form that still reads.
  std::vector<Variant> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto variant = read_variant((*items)[i]);
    if (!variant) {
      log::warn("tolvanmere::pii::registry",
                fmt::format("stored variant {} dropped: {}", i, variant.error().to_error().text()));
      continue;
    }
    out.push_back(std::move(*variant));
  }
  return out;
}

std::string write_variants_json(const std::vector<Variant>& variants) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Variant& variant : variants) {
    nlohmann::ordered_json v;
    // These keys must stay the ones read_variant looks up, or stored forms would no longer read
    // back.
    v["text"] = variant.text;
    v["norm"] = variant.norm;
    v["sweep_safe"] = variant.sweep_safe;
    v["source"] = variant.source;
    out.push_back(std::move(v));
  }
  // By default dump throws on a string that is not valid UTF-8.
  return out.dump();
}

Result<std::optional<StoredRegistry>> load_pii_registry(db::Connection& conn,
                                                        std::string_view job_id) {
  auto row = TRY(db::load_pii_registry_row(conn, job_id));
  if (!row) return std::optional<StoredRegistry>{};
  StoredRegistry stored;
  stored.profile = read_stored_profile(row->profile_json);
  stored.registry.counters = read_stored_counters(row->counters_json);
  stored.run_json = std::move(row->run_json);
  stored.last_run_at = row->last_run_at;
  stored.rev = row->rev;
  // Entities have rows of their own. If this query fails the whole load fails, unlike a damaged
  // JSON column, which only falls back.
  auto entities = TRY(load_entities(conn, job_id));
  stored.registry.entities = std::move(entities);
  return std::optional<StoredRegistry>(std::move(stored));
}

Result<std::vector<OccurrenceOverride>> load_occurrence_overrides(db::Connection& conn,
                                                                  std::string_view job_id) {
  auto rows = TRY(db::load_pii_override_rows(conn, job_id));
  std::vector<OccurrenceOverride> overrides;
  overrides.reserve(rows.size());
  for (db::PiiOverrideRow& row : rows) {
    OccurrenceOverride decision;
    decision.segment_id = row.segment_id;
    decision.entity_id = std::move(row.entity_id);
    decision.surface_norm = std::move(row.surface_norm);
    // A negative stored ordinal is raised to 0, the lowest value an override can carry after
    // loading.
    decision.ordinal = std::max<std::int64_t>(0, row.ordinal);
    // Only the exact word gives true; any other stored text reads as false.
    decision.include = row.decision == "include";
    overrides.push_back(std::move(decision));
  }
  return overrides;
}

std::optional<Variant> make_variant(std::string_view surface, PiiSource source) {
  const std::string_view trimmed = util::trim_unicode_space(surface);
  // Length is counted in code points after trimming, so 200 two-byte letters still fit and 201 do
  // not.
  const std::size_t chars = code_point_count(trimmed);
  if (chars == 0 || chars > kMaxVariantChars) return std::nullopt;
  Variant variant;
  variant.text = std::string(trimmed);
  variant.norm = normalize_for_matching(trimmed);
  // Normalising may leave nothing of a visible surface. Such variants would all share the empty
  // norm and match each other in find_variant_owner.
  if (variant.norm.empty()) return std::nullopt;
  // A norm qualifies by containing a space or by having at least four characters: "li" fails,
  // "anna" passes by length and "j p" passes by its space.
  variant.sweep_safe =
      variant.norm.find(' ') != std::string::npos || code_point_count(variant.norm) > 3;
  variant.source = std::string(source_name(source));
  return variant;
}

EntityCode assign_entity_code(PiiRegistry& registry, PiiCategory category,
                              const std::vector<CategoryConfig>& rules) {
  const std::string name(exports::category_name(category));
  // The map creates a missing counter at 0, so the first number is 1. With the counter at 2 and
  // the prefix "P", a person gets the code P3 and the id person-3. The id is built from the
  // category name, so it does not depend on the chosen prefix.
  std::uint32_t& counter = registry.counters[name];
  counter += 1;
  const CategoryConfig rule = exports::category_rule_or_default(rules, category);
  std::string lower = name;
  // The shift fits the capitals A to Z only; any other character in a category name would come out
  // changed.
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  return {fmt::format("{}{}", rule.prefix, counter), fmt::format("{}-{}", lower, counter)};
}

OwnerResult find_variant_owner(PiiRegistry& registry, const NewSurfaces& surfaces,
                               const std::vector<CategoryConfig>& rules) {
  std::vector<Variant> built;
  // Unusable surfaces are skipped, and of several with the same norm the first one stays. The main
  // surface is added first, so it leads the list whenever it is usable.
  auto add = [&](std::string_view text) {
    auto variant = make_variant(text, surfaces.source);
    if (!variant) return;
    for (const Variant& earlier : built) {
      if (earlier.norm == variant->norm) return;
    }
    built.push_back(std::move(*variant));
  };
  add(surfaces.surface);
  for (const std::string& text : surfaces.further) add(text);
  // Nothing usable means the outcome is nothing, with registry and counters untouched.
  if (built.empty()) return {};

  auto holds = [](const PiiEntity& entity, std::string_view norm) {
    for (const Variant& v : entity.variants) {
      if (v.norm == norm) return true;
    }
    return false;
  };
  PiiEntity* owner = nullptr;
  // Surfaces form the outer loop, so the main one decides before the further ones. If the second
  // entity holds "anna berg" and the first holds only "anna", then surface "Anna Berg" with
  // further form "Anna" goes to the second.
  for (const Variant& variant : built) {
    for (PiiEntity& entity : registry.entities) {
      if (entity.category == surfaces.category && holds(entity, variant.norm)) {
        owner = &entity;
        break;
      }
    }
    if (owner) break;
  }
  if (owner) {
    for (Variant& variant : built) {
      // A full owner takes no more forms, yet the result is still merged, since the surfaces do
      // belong to it.
      if (owner->variants.size() >= kMaxVariants) break;
      if (!holds(*owner, variant.norm)) owner->variants.push_back(std::move(variant));
    }
    // Merging can set the participant flag but never clears it. A known first position is kept,
    // and status, code and canonical name stay as they were.
    if (surfaces.is_participant) owner->is_participant = true;
    if (!owner->first_position) owner->first_position = surfaces.first_position;
    return {OwnerOutcome::merged, owner->id};
  }
  // The limit is checked before a code is assigned, so a refused entity does not use up a number.
  if (registry.entities.size() >= kMaxEntities) return {};
  const EntityCode code = assign_entity_code(registry, surfaces.category, rules);
  PiiEntity entity;
  entity.id = code.id;
  entity.code = code.code;
  entity.category = surfaces.category;
  entity.canonical = std::string(util::trim_unicode_space(surfaces.surface));
  entity.variants = std::move(built);
  entity.status = surfaces.status;
  entity.is_participant = surfaces.is_participant;
  entity.source = std::string(source_name(surfaces.source));
  entity.created_at = surfaces.created_at;
  entity.first_position = surfaces.first_position;
  registry.entities.push_back(std::move(entity));
  return {OwnerOutcome::created, code.id};
}

}  // namespace tolvanmere::pii
