#include "pii/registry.hpp"

#include <array>

#include <fmt/format.h>

#include "pii/normalize.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

namespace js = util::json_strict;

constexpr std::array<std::string_view, 6> kSourceNames = {"seed",    "ner",    "llm",
                                                          "pattern", "manual", "legacy"};
constexpr std::array<std::string_view, 3> kStatusNames = {"suggested", "coded", "excluded"};

js::Decoded<std::string> read_source(const js::Value& value) {
  auto index = js::read_enum(value, kSourceNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::string(kSourceNames[*index]);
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

EntityStatus status_from_text(std::string_view text) {
  if (text == "excluded") return EntityStatus::excluded;
  if (text == "coded") return EntityStatus::coded;
  return EntityStatus::suggested;
}

PiiEntity read_entity_row(const db::Statement& row) {
  PiiEntity entity;
  entity.id = row.get_text(0);
  entity.code = row.get_text(1);
  entity.label = row.get_opt_text(2);
  entity.category = exports::parse_pii_category(row.get_text(3)).value_or(PiiCategory::OTHER);
  entity.canonical = row.get_text(4);
  entity.variants = read_stored_variants(row.get_text(5));
  entity.status = status_from_text(row.get_text(6));
  entity.is_participant = row.get_int(7) != 0;
  const std::string source = row.get_text(8);
  entity.source = source_from_name(source) ? source : "legacy";
  entity.created_at = row.get_int(9);
  entity.first_position = row.get_opt_int(10);
  return entity;
}

// Non-null columns must hold their declared storage class; anything else is a decoding fault.
std::optional<std::string> entity_row_fault(const db::Statement& row) {
  for (const int column : {0, 1, 3, 4, 5, 6, 8}) {
    if (row.column_type(column) != SQLITE_TEXT) return fmt::format("column {} is not text", column);
  }
  for (const int column : {7, 9}) {
    if (row.column_type(column) != SQLITE_INTEGER) {
      return fmt::format("column {} is not an integer", column);
    }
  }
  const int label = row.column_type(2);
  const int first = row.column_type(10);
  if (label != SQLITE_NULL && label != SQLITE_TEXT) return "column 2 is not text";
  if (first != SQLITE_NULL && first != SQLITE_INTEGER) return "column 10 is not an integer";
  return std::nullopt;
}

Result<std::vector<PiiEntity>> load_entities(db::Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT id, code, label, category, canonical, variants_json, status,\n"
      "  is_participant, source, created_at, first_position\n"
      "FROM pii_entities WHERE job_id = ?1 ORDER BY created_at ASC, id ASC");
  if (!stmt) return std::unexpected("prepare pii_entities: " + stmt.error());
  stmt->bind(1, job_id);
  std::vector<PiiEntity> entities;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query pii_entities: " : "decode pii_entity: ") +
                             more.error());
    }
    first = false;
    if (!*more) break;
    if (auto fault = entity_row_fault(*stmt)) {
      return std::unexpected("decode pii_entity: " + *fault);
    }
    entities.push_back(read_entity_row(*stmt));
  }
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
  if (!parsed) return {};
  const js::Value::Array* items = parsed->array();
  if (!items) return {};
  // One damaged form is dropped on its own; the entity keeps every form that still reads.
  std::vector<Variant> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto variant = read_variant((*items)[i]);
    if (!variant) {
      log::warn("tolvanmere::pii::registry",
                fmt::format("stored variant {} dropped: {}", i, variant.error().text()));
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
    v["text"] = variant.text;
    v["norm"] = variant.norm;
    v["sweep_safe"] = variant.sweep_safe;
    v["source"] = variant.source;
    out.push_back(std::move(v));
  }
  return out.dump();
}

Result<std::optional<StoredRegistry>> load_pii_registry(db::Connection& conn,
                                                        std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT profile_json, counters_json, run_json, last_run_at, rev\n"
      "FROM pii_registry WHERE job_id = ?1");
  if (!stmt) return std::unexpected("load pii_registry: " + stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("load pii_registry: " + row.error());
  if (!*row) return std::optional<StoredRegistry>{};
  if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT ||
      stmt->column_type(4) != SQLITE_INTEGER) {
    return std::unexpected(std::string("load pii_registry: a column holds the wrong type"));
  }
  StoredRegistry stored;
  stored.profile = read_stored_profile(stmt->get_text(0));
  stored.registry.counters = read_stored_counters(stmt->get_text(1));
  stored.run_json = stmt->get_opt_text(2);
  stored.last_run_at = stmt->get_opt_int(3);
  stored.rev = stmt->get_int(4);
  auto entities = load_entities(conn, job_id);
  if (!entities) return std::unexpected(entities.error());
  stored.registry.entities = std::move(*entities);
  return std::optional<StoredRegistry>(std::move(stored));
}

Result<std::vector<OccurrenceOverride>> load_occurrence_overrides(db::Connection& conn,
                                                                  std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT segment_id, entity_id, surface_norm, ordinal, decision\n"
      "FROM pii_occurrence_overrides WHERE job_id = ?1\n"
      "ORDER BY segment_id, entity_id, surface_norm, ordinal");
  if (!stmt) return std::unexpected("prepare pii overrides: " + stmt.error());
  stmt->bind(1, job_id);
  std::vector<OccurrenceOverride> overrides;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query pii overrides: " : "decode pii override: ") +
                             more.error());
    }
    first = false;
    if (!*more) break;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(3) != SQLITE_INTEGER) {
      return std::unexpected(std::string("decode pii override: a column is not an integer"));
    }
    OccurrenceOverride decision;
    decision.segment_id = stmt->get_int(0);
    decision.entity_id = stmt->get_text(1);
    decision.surface_norm = stmt->get_text(2);
    decision.ordinal = std::max<std::int64_t>(0, stmt->get_int(3));
    decision.include = stmt->get_text(4) == "include";
    overrides.push_back(std::move(decision));
  }
  return overrides;
}

std::optional<Variant> make_variant(std::string_view surface, PiiSource source) {
  const std::string_view trimmed = util::trim_unicode_space(surface);
  const std::size_t chars = code_point_count(trimmed);
  if (chars == 0 || chars > kMaxVariantChars) return std::nullopt;
  Variant variant;
  variant.text = std::string(trimmed);
  variant.norm = normalize_for_matching(trimmed);
  if (variant.norm.empty()) return std::nullopt;
  variant.sweep_safe =
      variant.norm.find(' ') != std::string::npos || code_point_count(variant.norm) > 3;
  variant.source = std::string(source_name(source));
  return variant;
}

EntityCode assign_entity_code(PiiRegistry& registry, PiiCategory category,
                              const std::vector<CategoryConfig>& rules) {
  const std::string name(exports::category_name(category));
  std::uint32_t& counter = registry.counters[name];
  counter += 1;
  const CategoryConfig rule = exports::category_rule_or_default(rules, category);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  return {fmt::format("{}{}", rule.prefix, counter), fmt::format("{}-{}", lower, counter)};
}

OwnerResult find_variant_owner(PiiRegistry& registry, const NewSurfaces& surfaces,
                               const std::vector<CategoryConfig>& rules) {
  std::vector<Variant> built;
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
  if (built.empty()) return {};

  auto holds = [](const PiiEntity& entity, std::string_view norm) {
    for (const Variant& v : entity.variants) {
      if (v.norm == norm) return true;
    }
    return false;
  };
  PiiEntity* owner = nullptr;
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
      if (owner->variants.size() >= kMaxVariants) break;
      if (!holds(*owner, variant.norm)) owner->variants.push_back(std::move(variant));
    }
    if (surfaces.is_participant) owner->is_participant = true;
    if (!owner->first_position) owner->first_position = surfaces.first_position;
    return {OwnerOutcome::merged, owner->id};
  }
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
