#pragma once
// A job's privacy registry as its tables keep it: the registry row (profile, counters, last run,
// revision, control result), its entities, the per-occurrence decisions, and the older
// redaction rows a registry is first built from. The JSON columns are texts here; the privacy
// module reads and writes them. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct PiiRegistryRow {
  std::string profile_json;
  std::string counters_json;
  std::optional<std::string> run_json;
  std::optional<std::int64_t> last_run_at;
  std::int64_t rev = 0;
  bool operator==(const PiiRegistryRow&) const = default;
};
TOLVANMERE_JSON_RECORD(PiiRegistryRow, profile_json, counters_json, run_json, last_run_at, rev)

struct PiiEntityRow {
  std::string id;
  std::string code;
  std::optional<std::string> label;
  std::string category;
  std::string canonical;
  std::string variants_json;
  std::string status;
  bool is_participant = false;
  std::string source;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> first_position;
  bool operator==(const PiiEntityRow&) const = default;
};
TOLVANMERE_JSON_RECORD(PiiEntityRow, id, code, label, category, canonical, variants_json, status,
                       is_participant, source, created_at, first_position)

struct PiiOverrideRow {
  std::int64_t segment_id = 0;
  std::string entity_id;
  std::string surface_norm;
  std::int64_t ordinal = 0;
  std::string decision;
  bool operator==(const PiiOverrideRow&) const = default;
};
TOLVANMERE_JSON_RECORD(PiiOverrideRow, segment_id, entity_id, surface_norm, ordinal, decision)

// None without a registry. "load pii_registry: {cause}", also when a column holds the wrong
// type.
Result<std::optional<PiiRegistryRow>> load_pii_registry_row(Connection& conn,
                                                            std::string_view job_id);

// Oldest first. Texts: "prepare pii_entities: ", "query pii_entities: ", "decode pii_entity: "
// (also for a column of the wrong storage class).
Result<std::vector<PiiEntityRow>> load_pii_entity_rows(Connection& conn, std::string_view job_id);

// Ordered by segment, entity, surface and ordinal. Texts: "prepare pii overrides: ", "query pii
// overrides: ", "decode pii override: ".
Result<std::vector<PiiOverrideRow>> load_pii_override_rows(Connection& conn,
                                                           std::string_view job_id);

// Inside the caller's transaction: the registry row (run and last run kept when absent, revision
// raised), the entities replaced, decisions of entities gone pruned; the new revision. Texts:
// "upsert pii_registry: ", "clear pii_entities: ", "prepare insert pii_entity: ", "insert
// pii_entity: ", "prune pii overrides: ", "read pii rev: ".
Result<std::int64_t> write_pii_rows(Connection& conn, std::string_view job_id,
                                    const PiiRegistryRow& registry,
                                    const std::vector<PiiEntityRow>& entities);

struct LegacyRedactionRow {
  std::string text;  // the segment's
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string entity_type;
  std::int64_t position = 0;  // the segment's
};
// In segment and offset order. Texts: "prepare legacy redactions: ", "query legacy redactions: ",
// "decode legacy redaction: ".
Result<std::vector<LegacyRedactionRow>> load_legacy_redactions(Connection& conn,
                                                               std::string_view job_id);

// The stored control result; none without a registry or result. "load pii control: {cause}",
// also for a value that is not valid UTF-8 text.
Result<std::optional<std::string>> load_pii_control_json(Connection& conn, std::string_view job_id);
// "save pii control: {cause}".
Status save_pii_control_json(Connection& conn, std::string_view job_id, std::string_view json);

// The jobs that hold a registry, in id order. "list pii registries: {cause}".
Result<std::vector<std::string>> load_pii_registry_job_ids(Connection& conn);

// The error of these three is SQLite's message.
Result<bool> pii_entity_exists(Connection& conn, std::string_view job_id,
                               std::string_view entity_id);
struct PiiOverrideKey {
  std::string_view job_id;
  std::int64_t segment_id = 0;
  std::string_view entity_id;
  std::string_view surface_norm;
  std::int64_t ordinal = 0;
};
Status clear_pii_override(Connection& conn, const PiiOverrideKey& key);
Status set_pii_override(Connection& conn, const PiiOverrideKey& key, std::string_view decision);

// The registry, its entities and decisions and the older redaction rows, together. Texts:
// "delete pii: {cause}", "clear legacy redactions: {cause}".
Status clear_pii_rows(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
