/*
 * Saves a job's registry in one transaction and opens it again, building it from older redaction
 * rows when none is stored. load_or_import_pii_registry passes a converted registry through the
 * same save_pii_registry as other callers, so an import gets its rev in the same way. An import
 * therefore opens a transaction of its own.
 */
#include "pii/store.hpp"

#include <fmt/format.h>

#include "db/pii_rows.hpp"
#include "db/transaction.hpp"
#include "pii/normalize.hpp"
#include "pii/profile.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

// Turns the registry into rows and writes them. It opens no transaction, so the caller has to hold
// one around it.
Result<std::int64_t> save_in_transaction(db::Connection& conn, std::string_view job_id,
                                         const Profile& profile, const PiiRegistry& registry,
                                         const std::optional<std::string>& run_json,
                                         std::optional<std::int64_t> last_run_at) {
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const auto& [key, value] : registry.counters) counters[key] = value;
  std::vector<db::PiiEntityRow> entities;
  entities.reserve(registry.entities.size());
  for (const PiiEntity& e : registry.entities) {
    // Filled by position: the order here has to follow the fields of PiiEntityRow.
    entities.push_back({e.id, e.code, e.label, std::string(exports::category_name(e.category)),
                        e.canonical, write_variants_json(e.variants),
                        std::string(status_name(e.status)), e.is_participant, e.source,
                        e.created_at, e.first_position});
  }
  // The rev in the row is passed as 0; the one that counts is the return value of the write.
  return db::write_pii_rows(
      conn, job_id,
      {exports::write_profile(profile).dump(), counters.dump(), run_json, last_run_at, 0},
      entities);
}

// Matches exact lower-case names. An unknown type, or one such as "Person" with a capital, becomes
// OTHER, so no redaction is lost for its type.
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
  if (!tx) return std::unexpected(tx.error().within("begin save pii"));
  // A failed write returns here, before the commit, with its error passed on unchanged.
  auto rev = TRY(save_in_transaction(conn, job_id, profile, registry, run_json, last_run_at));
  if (auto done = tx->commit(); !done)
    return std::unexpected(done.error().within("commit save pii"));
  return rev;
}

Result<std::optional<StoredRegistry>> load_or_import_pii_registry(db::Connection& conn,
                                                                  std::string_view job_id,
                                                                  const Profile& settings_profile) {
  auto stored = load_pii_registry(conn, job_id);
  // Both a load error and a registry that was found go back as they are; only a successful load
  // that found nothing goes on to the import.
  if (!stored || *stored) return stored;
  auto rows = TRY(db::load_legacy_redactions(conn, job_id));
  StoredRegistry imported;
  imported.profile = normalize_pii_profile(settings_profile);
  // Read once, so all imported entities share one created_at.
  const std::int64_t now = util::now_unix_ms();
  for (const db::LegacyRedactionRow& row : rows) {
    // Negative offsets are raised to 0 before the cast, since -1 as an unsigned value would be
    // 18446744073709551615.
    const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.start_char));
    const auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.end_char));
    // The offsets count UTF-16 units, not bytes, so a plain substr would cut in the wrong place
    // after non-ASCII text. The slice needs a name of its own because surface is a view into it.
    const std::string cut = utf16_slice(row.text, start, end);
    const std::string_view surface = util::trim_unicode_space(cut);
    if (surface.empty()) continue;
    NewSurfaces legacy{category_of_redaction(row.entity_type),
                       std::string(surface),
                       {},
                       PiiSource::legacy,
                       EntityStatus::coded,
                       false,
                       row.position,
                       now};
    // Called for its effect on imported.registry, which is filled here; the return value is not
    // needed.
    find_variant_owner(imported.registry, legacy, imported.profile.categories);
  }
  // When no row gave a usable surface nothing is saved, so the next opening looks at the redaction
  // rows again.
  if (imported.registry.entities.empty()) return std::optional<StoredRegistry>{};
  auto rev = TRY(save_pii_registry(conn, job_id, imported.profile, imported.registry, std::nullopt,
                                   std::nullopt));
  // The result is returned from memory with the new rev, not read back from the database.
  imported.rev = rev;
  return std::optional<StoredRegistry>(std::move(imported));
}

}  // namespace tolvanmere::pii
