/*
 * Loads, replaces and deletes the rows kept per job in pii_registry, pii_entities,
 * pii_occurrence_overrides and the older redactions table. write_pii_rows is the main write: it
 * upserts the registry row, replaces the entities, prunes overrides whose entity is gone, and
 * returns the new rev. Overrides and the control text are also written on their own, without
 * touching rev. clear_pii_rows opens its own transaction; the other writers open none, so a caller
 * that needs several statements to succeed or fail together must bracket them.
 */
#include "db/pii_rows.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"
#include "db/transaction.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::db {
namespace {

// Non-null columns must hold their declared storage class; anything else is a decoding fault.
std::optional<std::string> entity_row_fault(const Statement& row) {
  // The numbers are positions in the SELECT of load_pii_entity_rows, so a change to its column
  // list must be carried over here and to read_entity_row. NULL fails these checks too, since it
  // has a storage class of its own. Without them SQLite would convert quietly, for example turning
  // the text "abc" into the integer 0.
  for (const int column : {0, 1, 3, 4, 5, 6, 8}) {
    if (row.column_type(column) != SQLITE_TEXT) return fmt::format("column {} is not text", column);
  }
  for (const int column : {7, 9}) {
    if (row.column_type(column) != SQLITE_INTEGER) {
      return fmt::format("column {} is not an integer", column);
    }
  }
  // label and first_position may be NULL, so they are checked apart from the rest.
  const int label = row.column_type(2);
  const int first = row.column_type(10);
  if (label != SQLITE_NULL && label != SQLITE_TEXT) return "column 2 is not text";
  if (first != SQLITE_NULL && first != SQLITE_INTEGER) return "column 10 is not an integer";
  return std::nullopt;
}

// The values fill PiiEntityRow by position, so their order must match its fields. Call it only
// after entity_row_fault found nothing: SQLite's column type is dependable only before a value has
// been converted.
PiiEntityRow read_entity_row(const Statement& row) {
  return {row.get_text(0), row.get_text(1), row.get_opt_text(2), row.get_text(3),
          row.get_text(4), row.get_text(5), row.get_text(6),     row.get_int(7) != 0,
          row.get_text(8), row.get_int(9),  row.get_opt_int(10)};
}

// Replaces the job's whole set: what is not in the list is gone afterwards, and an empty list
// leaves the job without entities. The delete comes first, so a failed insert leaves a partial set
// unless the caller's transaction is rolled back.
Status write_entities(Connection& conn, std::string_view job_id,
                      const std::vector<PiiEntityRow>& entities) {
  auto clear = conn.prepare("DELETE FROM pii_entities WHERE job_id = ?1");
  if (!clear) return fail(clear.error().within("clear pii_entities"));
  if (auto done = clear->bind(1, job_id).run(); !done) {
    return fail(done.error().within("clear pii_entities"));
  }
  auto insert = conn.prepare(
      "INSERT INTO pii_entities (job_id, id, code, label, category, canonical, variants_json, "
      "status, is_participant, source, created_at, first_position) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!insert) return fail(insert.error().within("prepare insert pii_entity"));
  for (const PiiEntityRow& e : entities) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. All twelve
    // parameters are bound again in each round, so no value of the previous entity carries over.
    insert->reset();
    insert->bind(1, job_id)
        .bind(2, e.id)
        .bind(3, e.code)
        .bind(4, e.label)
        .bind(5, e.category)
        .bind(6, e.canonical)
        .bind(7, e.variants_json)
        .bind(8, e.status)
        .bind(9, e.is_participant)
        .bind(10, e.source)
        .bind(11, e.created_at)
        .bind(12, e.first_position);
    if (auto done = insert->run(); !done) return fail(done.error().within("insert pii_entity"));
  }
  return {};
}

}  // namespace

Result<std::optional<PiiRegistryRow>> load_pii_registry_row(Connection& conn,
                                                            std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT profile_json, counters_json, run_json, last_run_at, rev\n"
      "FROM pii_registry WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within("load pii_registry"));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("load pii_registry"));
  // A job without a registry row is not an error; the caller gets an empty optional.
  if (!*row) return std::optional<PiiRegistryRow>{};
  // Checks the three columns that are read as plain values. run_json and last_run_at go through
  // the optional getters, so NULL becomes an empty optional.
  if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT ||
      stmt->column_type(4) != SQLITE_INTEGER) {
    return fail(std::string("load pii_registry: a column holds the wrong type"));
  }
  return std::optional<PiiRegistryRow>(PiiRegistryRow{stmt->get_text(0), stmt->get_text(1),
                                                      stmt->get_opt_text(2), stmt->get_opt_int(3),
                                                      stmt->get_int(4)});
}

// Entities come oldest first, with the id deciding between equal times, so repeated loads give the
// same order. One bad row fails the whole load; no partial list is returned.
Result<std::vector<PiiEntityRow>> load_pii_entity_rows(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT id, code, label, category, canonical, variants_json, status,\n"
      "  is_participant, source, created_at, first_position\n"
      "FROM pii_entities WHERE job_id = ?1 ORDER BY created_at ASC, id ASC");
  if (!stmt) return fail(stmt.error().within("prepare pii_entities"));
  stmt->bind(1, job_id);
  std::vector<PiiEntityRow> entities;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      // SQLite runs the query in steps, so a failure on the first step is reported as the query's
      // and a later one as a row's.
      return fail(more.error().within(first ? "query pii_entities" : "decode pii_entity"));
    }
    first = false;
    if (!*more) break;
    if (auto fault = entity_row_fault(*stmt)) return fail("decode pii_entity: " + *fault);
    entities.push_back(read_entity_row(*stmt));
  }
  return entities;
}

// The order follows the rest of the key within a job, so the list does not depend on the order in
// which decisions were made.
Result<std::vector<PiiOverrideRow>> load_pii_override_rows(Connection& conn,
                                                           std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT segment_id, entity_id, surface_norm, ordinal, decision\n"
      "FROM pii_occurrence_overrides WHERE job_id = ?1\n"
      "ORDER BY segment_id, entity_id, surface_norm, ordinal");
  if (!stmt) return fail(stmt.error().within("prepare pii overrides"));
  stmt->bind(1, job_id);
  std::vector<PiiOverrideRow> overrides;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return fail(more.error().within(first ? "query pii overrides" : "decode pii override"));
    }
    first = false;
    if (!*more) break;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(3) != SQLITE_INTEGER) {
      return fail(std::string("decode pii override: a column is not an integer"));
    }
    overrides.push_back({stmt->get_int(0), stmt->get_text(1), stmt->get_text(2), stmt->get_int(3),
                         stmt->get_text(4)});
  }
  return overrides;
}

// Runs several statements without a transaction of its own; bracket it, or a failure part-way
// keeps the earlier writes. The returned rev is 1 for a job's first write and one more than the
// stored value after that, so 4 becomes 5.
Result<std::int64_t> write_pii_rows(Connection& conn, std::string_view job_id,
                                    const PiiRegistryRow& registry,
                                    const std::vector<PiiEntityRow>& entities) {
  // profile_json and counters_json are always replaced. An empty run_json or last_run_at keeps the
  // stored value through COALESCE, so this call cannot clear them. control_json is not named, so
  // an existing control text survives the update.
  auto upsert = conn.prepare(
      "INSERT INTO pii_registry (job_id, profile_json, counters_json, run_json, last_run_at, rev) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(job_id) DO UPDATE SET "
      "profile_json = excluded.profile_json, counters_json = excluded.counters_json, "
      "run_json = COALESCE(excluded.run_json, run_json), "
      "last_run_at = COALESCE(excluded.last_run_at, last_run_at), rev = rev + 1");
  if (!upsert) return fail(upsert.error().within("upsert pii_registry"));
  upsert->bind(1, job_id)
      .bind(2, registry.profile_json)
      .bind(3, registry.counters_json)
      .bind(4, registry.run_json)
      .bind(5, registry.last_run_at);
  if (auto done = upsert->run(); !done) return fail(done.error().within("upsert pii_registry"));
  TRY(write_entities(conn, job_id, entities));
  // Has to follow write_entities, because it compares with the new set. If the job had entities a
  // and b and the new list holds b and c, this removes the overrides of a and leaves those of b.
  // With an empty list, NOT IN is true for each row and all of the job's overrides go.
  auto prune = conn.prepare(
      "DELETE FROM pii_occurrence_overrides WHERE job_id = ?1 AND entity_id NOT IN "
      "(SELECT id FROM pii_entities WHERE job_id = ?1)");
  if (!prune) return fail(prune.error().within("prune pii overrides"));
  if (auto done = prune->bind(1, job_id).run(); !done) {
    return fail(done.error().within("prune pii overrides"));
  }
  auto rev = conn.prepare("SELECT rev FROM pii_registry WHERE job_id = ?1");
  if (!rev) return fail(rev.error().within("read pii rev"));
  rev->bind(1, job_id);
  auto row = rev->step();
  // A missing row is treated as a failure too, since the upsert above has just written it; step
  // then has no error to pass on, so the connection's last message is used.
  if (!row || !*row)
    return fail((row ? Error(conn.last_error()) : row.error()).within("read pii rev"));
  return rev->get_int(0);
}

// The inner join puts each segment's text beside the character range, and leaves out a redaction
// whose segment no longer exists. Rows follow the transcript: by segment position, then by start
// within the segment.
Result<std::vector<LegacyRedactionRow>> load_legacy_redactions(Connection& conn,
                                                               std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT s.text, r.start_char, r.end_char, r.entity_type, r.user_confirmed, s.position\n"
      "  FROM redactions r JOIN segments s ON s.id = r.segment_id\n"
      "  WHERE r.job_id = ?1\n"
      "  ORDER BY s.position ASC, r.start_char ASC");
  if (!stmt) return fail(stmt.error().within("prepare legacy redactions"));
  stmt->bind(1, job_id);
  std::vector<LegacyRedactionRow> rows;
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return fail(
          more.error().within(first ? "query legacy redactions" : "decode legacy redaction"));
    }
    first = false;
    if (!*more) return rows;
    rows.push_back({stmt->get_text(0), stmt->get_int(1), stmt->get_int(2), stmt->get_text(3),
                    stmt->get_int(5)});
  }
}

Result<std::optional<std::string>> load_pii_control_json(Connection& conn,
                                                         std::string_view job_id) {
  auto stmt = conn.prepare("SELECT control_json FROM pii_registry WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within("load pii control"));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("load pii control"));
  // No registry row and a NULL column give the same empty result, so the caller cannot tell the
  // two apart.
  if (!*row || stmt->is_null(0)) return std::optional<std::string>{};
  if (stmt->column_type(0) != SQLITE_TEXT) {
    return fail(std::string("load pii control: the column is not text"));
  }
  std::string text = stmt->get_text(0);
  // SQLite does not check the encoding of stored text, so it is checked here before the text is
  // handed on. Whether it is well-formed JSON is not examined.
  if (!util::json_strict::valid_utf8(text)) {
    return fail(std::string("load pii control: the column is not valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::string>> load_pii_registry_job_ids(Connection& conn) {
  auto stmt = conn.prepare("SELECT job_id FROM pii_registry ORDER BY job_id");
  if (!stmt) return fail(stmt.error().within("list pii registries"));
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("list pii registries"));
    if (!*row) return ids;
    ids.push_back(stmt->get_text(0));
  }
}

// Only updates: for a job without a registry row it changes nothing and still succeeds, so
// write_pii_rows has to have run first. rev stays as it is.
Status save_pii_control_json(Connection& conn, std::string_view job_id, std::string_view json) {
  auto stmt = conn.prepare("UPDATE pii_registry SET control_json = ?2 WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within("save pii control"));
  if (auto done = stmt->bind(1, job_id).bind(2, json).run(); !done) {
    return fail(done.error().within("save pii control"));
  }
  return {};
}

// An id counts only within its job; the same id under another job gives false. Errors pass on
// without a step name, so the caller adds one.
Result<bool> pii_entity_exists(Connection& conn, std::string_view job_id,
                               std::string_view entity_id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM pii_entities WHERE job_id = ?1 AND id = ?2"));
  stmt.bind(1, job_id).bind(2, entity_id);
  return stmt.step();
}

// Deleting an override that does not exist succeeds, so the call can be repeated.
Status clear_pii_override(Connection& conn, const PiiOverrideKey& key) {
  TRY(execute(conn,
              "DELETE FROM pii_occurrence_overrides\n"
              "         WHERE job_id = ?1 AND segment_id = ?2 AND entity_id = ?3 AND "
              "surface_norm = ?4 AND ordinal = ?5",
              key.job_id, key.segment_id, key.entity_id, key.surface_norm, key.ordinal));
  return {};
}

// The five key columns identify one occurrence. A second decision for the same key replaces the
// first instead of adding a row. The decision text is stored as given, without a check here.
Status set_pii_override(Connection& conn, const PiiOverrideKey& key, std::string_view decision) {
  TRY(execute(conn,
              "INSERT INTO pii_occurrence_overrides (job_id, segment_id, entity_id, "
              "surface_norm, ordinal, decision)\n"
              "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
              "         ON CONFLICT(job_id, segment_id, entity_id, surface_norm, ordinal)\n"
              "         DO UPDATE SET decision = excluded.decision",
              key.job_id, key.segment_id, key.entity_id, key.surface_norm, key.ordinal, decision));
  return {};
}

// Deletes the job's rows from all four tables or from none, as an early return leaves the
// transaction uncommitted. Overrides go before the entities they name. The registry row takes the
// control text and rev with it, so the next write_pii_rows starts again at 1.
Status clear_pii_rows(Connection& conn, std::string_view job_id) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(tx.error().within("delete pii"));
  for (const char* sql : {"DELETE FROM pii_occurrence_overrides WHERE job_id = ?1",
                          "DELETE FROM pii_entities WHERE job_id = ?1",
                          "DELETE FROM pii_registry WHERE job_id = ?1"}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error().within("delete pii"));
    if (auto done = stmt->bind(1, job_id).run(); !done)
      return fail(done.error().within("delete pii"));
  }
  // The older rows go in the same transaction; otherwise load_legacy_redactions would still return
  // them for a job whose registry is gone.
  auto legacy = conn.prepare("DELETE FROM redactions WHERE job_id = ?1");
  if (!legacy) return fail(legacy.error().within("clear legacy redactions"));
  if (auto done = legacy->bind(1, job_id).run(); !done) {
    return fail(done.error().within("clear legacy redactions"));
  }
  if (auto done = tx->commit(); !done) return fail(done.error().within("delete pii"));
  return {};
}

}  // namespace tolvanmere::db
