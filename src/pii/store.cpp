#include "pii/store.hpp"

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "pii/normalize.hpp"
#include "pii/profile.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

Status write_entities(db::Connection& conn, std::string_view job_id, const PiiRegistry& registry) {
  auto clear = conn.prepare("DELETE FROM pii_entities WHERE job_id = ?1");
  if (!clear) return std::unexpected("clear pii_entities: " + clear.error());
  if (auto done = clear->bind(1, job_id).run(); !done) {
    return std::unexpected("clear pii_entities: " + done.error());
  }
  auto insert = conn.prepare(
      "INSERT INTO pii_entities (job_id, id, code, label, category, canonical, variants_json, "
      "status, is_participant, source, created_at, first_position) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!insert) return std::unexpected("prepare insert pii_entity: " + insert.error());
  for (const PiiEntity& e : registry.entities) {
    insert->reset();
    insert->bind(1, job_id)
        .bind(2, e.id)
        .bind(3, e.code)
        .bind(4, e.label)
        .bind(5, exports::category_name(e.category))
        .bind(6, e.canonical)
        .bind(7, write_variants_json(e.variants))
        .bind(8, status_name(e.status))
        .bind(9, e.is_participant)
        .bind(10, e.source)
        .bind(11, e.created_at)
        .bind(12, e.first_position);
    if (auto done = insert->run(); !done)
      return std::unexpected("insert pii_entity: " + done.error());
  }
  return {};
}

Result<std::int64_t> save_in_transaction(db::Connection& conn, std::string_view job_id,
                                         const Profile& profile, const PiiRegistry& registry,
                                         const std::optional<std::string>& run_json,
                                         std::optional<std::int64_t> last_run_at) {
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const auto& [key, value] : registry.counters) counters[key] = value;
  auto upsert = conn.prepare(
      "INSERT INTO pii_registry (job_id, profile_json, counters_json, run_json, last_run_at, rev) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(job_id) DO UPDATE SET "
      "profile_json = excluded.profile_json, counters_json = excluded.counters_json, "
      "run_json = COALESCE(excluded.run_json, run_json), "
      "last_run_at = COALESCE(excluded.last_run_at, last_run_at), rev = rev + 1");
  if (!upsert) return std::unexpected("upsert pii_registry: " + upsert.error());
  upsert->bind(1, job_id)
      .bind(2, exports::write_profile(profile).dump())
      .bind(3, counters.dump())
      .bind(4, run_json)
      .bind(5, last_run_at);
  if (auto done = upsert->run(); !done)
    return std::unexpected("upsert pii_registry: " + done.error());
  if (auto done = write_entities(conn, job_id, registry); !done)
    return std::unexpected(done.error());
  auto prune = conn.prepare(
      "DELETE FROM pii_occurrence_overrides WHERE job_id = ?1 AND entity_id NOT IN "
      "(SELECT id FROM pii_entities WHERE job_id = ?1)");
  if (!prune) return std::unexpected("prune pii overrides: " + prune.error());
  if (auto done = prune->bind(1, job_id).run(); !done) {
    return std::unexpected("prune pii overrides: " + done.error());
  }
  auto rev = conn.prepare("SELECT rev FROM pii_registry WHERE job_id = ?1");
  if (!rev) return std::unexpected("read pii rev: " + rev.error());
  rev->bind(1, job_id);
  auto row = rev->step();
  if (!row || !*row)
    return std::unexpected("read pii rev: " + (row ? conn.last_error() : row.error()));
  return rev->get_int(0);
}

PiiCategory category_of_redaction(std::string_view type) {
  if (type == "ssn") return PiiCategory::ID;
  if (type == "email") return PiiCategory::EMAIL;
  if (type == "phone") return PiiCategory::PHONE;
  if (type == "person") return PiiCategory::PERSON;
  if (type == "address") return PiiCategory::LOCATION;
  if (type == "credit_card") return PiiCategory::ACCOUNT;
  if (type == "organization") return PiiCategory::ORG;
  return PiiCategory::OTHER;
}

}  // namespace

Result<std::int64_t> save_pii_registry(db::Connection& conn, std::string_view job_id,
                                       const Profile& profile, const PiiRegistry& registry,
                                       const std::optional<std::string>& run_json,
                                       std::optional<std::int64_t> last_run_at) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected("begin save pii: " + tx.error());
  auto rev = save_in_transaction(conn, job_id, profile, registry, run_json, last_run_at);
  if (!rev) return rev;
  if (auto done = tx->commit(); !done) return std::unexpected("commit save pii: " + done.error());
  return rev;
}

Result<std::optional<StoredRegistry>> load_or_import_pii_registry(db::Connection& conn,
                                                                  std::string_view job_id,
                                                                  const Profile& settings_profile) {
  auto stored = load_pii_registry(conn, job_id);
  if (!stored || *stored) return stored;
  auto stmt = conn.prepare(
      "SELECT s.text, r.start_char, r.end_char, r.entity_type, r.user_confirmed, s.position\n"
      "  FROM redactions r JOIN segments s ON s.id = r.segment_id\n"
      "  WHERE r.job_id = ?1\n"
      "  ORDER BY s.position ASC, r.start_char ASC");
  if (!stmt) return std::unexpected("prepare legacy redactions: " + stmt.error());
  stmt->bind(1, job_id);
  StoredRegistry imported;
  imported.profile = normalize_pii_profile(settings_profile);
  const std::int64_t now = util::now_unix_ms();
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return std::unexpected((first ? "query legacy redactions: " : "decode legacy redaction: ") +
                             more.error());
    }
    first = false;
    if (!*more) break;
    const std::string text = stmt->get_text(0);
    const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->get_int(1)));
    const auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->get_int(2)));
    const std::string cut = utf16_slice(text, start, end);
    const std::string_view surface = util::trim_unicode_space(cut);
    if (surface.empty()) continue;
    NewSurfaces legacy{category_of_redaction(stmt->get_text(3)),
                       std::string(surface),
                       {},
                       PiiSource::legacy,
                       EntityStatus::coded,
                       false,
                       stmt->get_int(5),
                       now};
    find_variant_owner(imported.registry, legacy, imported.profile.categories);
  }
  if (imported.registry.entities.empty()) return std::optional<StoredRegistry>{};
  auto rev = save_pii_registry(conn, job_id, imported.profile, imported.registry, std::nullopt,
                               std::nullopt);
  if (!rev) return std::unexpected(rev.error());
  imported.rev = *rev;
  return std::optional<StoredRegistry>(std::move(imported));
}

Status mark_redaction_scanned(db::Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("UPDATE jobs SET redaction_scanned_at = ?2 WHERE id = ?1");
  if (!stmt)
    return std::unexpected(fmt::format("mark_redaction_scanned {}: {}", job_id, stmt.error()));
  if (auto done = stmt->bind(1, job_id).bind(2, util::now_unix_ms()).run(); !done) {
    return std::unexpected(fmt::format("mark_redaction_scanned {}: {}", job_id, done.error()));
  }
  if (conn.changes() == 0) return std::unexpected(fmt::format("job not found: {}", job_id));
  return {};
}

}  // namespace tolvanmere::pii
