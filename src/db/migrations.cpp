/*
 * Brings a library from the schema version it holds up to a target version by running numbered
 * steps in ascending order. migrate_to creates the schema when the version table is absent, reads
 * MAX(version) once, refuses a newer library, and passes that one reading to run_step for each
 * step. run_step then picks a route: init, a plain script, a code step, or added columns followed
 * by a script. A step's change and its schema_version row are committed together, so a later run
 * can resume from the recorded version. Step 9 and the marking of incomplete answers look at the
 * tables themselves, not just at that number.
 */
#include "db/migrations.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "db/schema_scripts.hpp"
#include "db/transaction.hpp"
#include "util/log.hpp"

namespace tolvanmere::db {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::db";

// The index is the step number, and slot 0 is empty because steps start at 1. A new step needs its
// name at the end together with a higher kSchemaVersion. A forgotten name would still compile and
// leave an empty string in the last slot, while one name too many would not compile.
constexpr std::array<std::string_view, kSchemaVersion + 1> kStepNames = {
    "",
    "init",
    "editor",
    "summary",
    "translations",
    "folders",
    "embeddings",
    "embeddings bge-m3",
    "documents",
    "redacted export",
    "llm polish",
    "redaction_scanned_at",
    "media_kind",
    "friendly speaker names",
    "segment source",
    "job_origin",
    "meeting_notes",
    "enhanced_notes",
    "chat_threads",
    "library_chat",
    "transcript_digest",
    "timecode_and_paragraphs",
    "pii_registry",
    "pii_control",
    "detected_language",
    "meeting_preps",
    "word_reviews",
    "orphan_job_rows",
    "assistant_edits",
    "meeting_follow_up",
    "prep_made_by",
    "failure_code",
    "foreign_key_indexes",
    "cjk_words",
    "untimed_redactions",
    "cjk_characters",
    "composed_words",
    "draft_sightings",
};

constexpr int kLibraryChatStep = 19;

// For step 29 the added words are "run meeting_follow_up migration".
Error script_failure(int step, const Error& cause) {
  return cause.within(fmt::format("run {} migration", step_name(step)));
}

// A script step and its version row (the script's last statement) commit together, so a step
// that fails part-way leaves nothing behind and runs whole at the next start.
Status run_script_in_transaction(Connection& conn, int step) {
  auto tx = TRY(Transaction::begin(conn));
  TRY(conn.exec(schema::script(step)));
  return tx.commit();
}

// Script 19 brackets itself, with the foreign-key pragmas outside its transaction. A failure
// rolls back what the bracket began and switches foreign keys on again.
Status run_library_chat(Connection& conn) {
  auto ran = conn.exec(schema::script(kLibraryChatStep));
  if (ran) return {};
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  (void)conn.exec("PRAGMA foreign_keys=ON");
  return ran;
}

Status run_init(Connection& conn) {
  TRY(conn.exec(schema::kInitPragmas));
  return run_script_in_transaction(conn, 1);
}

Status run_script_step(Connection& conn, int step) {
  Status ran =
      step == kLibraryChatStep ? run_library_chat(conn) : run_script_in_transaction(conn, step);
  if (!ran) return fail(script_failure(step, ran.error()));
  return {};
}

// A code-side step inside one transaction with its version row. Its own texts pass unchanged.
template <class F>
Status run_code_step(Connection& conn, int step, F body) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(tx.error().within(fmt::format("begin schema step {}", step)));
  // An error here returns before the commit, so neither the body's changes nor its version row are
  // committed.
  TRY(body());
  if (auto done = tx->commit(); !done) {
    return fail(done.error().within(fmt::format("commit schema step {}", step)));
  }
  return {};
}

// Steps 29 and 30: columns added in code when missing, then the script with the version row.
Status run_columns_then_script(Connection& conn, int step, Status (*add_columns)(Connection&)) {
  // The script comes last because it writes the version row: if a column cannot be added, the step
  // ends before the library is marked as having it.
  return run_code_step(conn, step, [&]() -> Status {
    TRY(add_columns(conn));
    if (auto ran = conn.exec(schema::script(step)); !ran) {
      return fail(script_failure(step, ran.error()));
    }
    return {};
  });
}

// SQLite has no ADD COLUMN IF NOT EXISTS, so the lookup is what makes a repeated call harmless.
// Identifiers cannot be bound as parameters; they are formatted into the SQL, so pass only fixed
// names from the code, not data.
Status add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                             std::string_view declaration) {
  auto exists = TRY(column_exists(conn, table, column));
  if (exists) return {};
  auto added =
      conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, declaration));
  if (!added) return fail(added.error().within(fmt::format("add {}.{}", table, column)));
  return {};
}

// Step 9 runs on every start; it writes only when a column or its row is missing.
Result<bool> redacted_export_work_needed(Connection& conn, int64_t version_read) {
  // Below version 9 the step's row is still due even when both columns exist, so the columns
  // decide only from version 9 on.
  if (version_read < 9) return true;
  for (auto column : {"redacted_export_path", "redacted_export_at"}) {
    auto exists = TRY(column_exists(conn, "jobs", column));
    if (!exists) return true;
  }
  return false;
}

// Work that no numbered step records, run once the library is at the current schema: a chat
// answer that ended early carries its mark in a column of its own, and one stored by an earlier
// build under a role of its own (which no other reader of threads knows) becomes an "assistant"
// message with that mark. True when it wrote something.
Result<bool> mark_incomplete_answers(Connection& conn) {
  auto exists = TRY(column_exists(conn, "chat_thread_messages", "incomplete"));
  bool relabel = false;
  {
    // The inner block ends the life of the counting statement before the transaction below alters
    // the same table.
    auto old_rows = conn.prepare(
        "SELECT COUNT(*) FROM chat_thread_messages WHERE role = 'assistant_incomplete'");
    if (!old_rows) return fail(old_rows.error().within("count incomplete answers"));
    auto row = old_rows->step();
    if (!row) return fail(row.error().within("count incomplete answers"));
    relabel = *row && old_rows->get_int(0) > 0;
  }
  // Either reason alone is enough to write. With the column missing and no old rows, only the
  // column is added; with the column present and old rows left, only the rows change.
  if (exists && !relabel) return false;
  TRY(with_transaction(conn, "mark incomplete answers", [&]() -> Status {
    // The column must exist before the UPDATE, which sets it. Its default of 0 leaves the answers
    // already stored unmarked.
    TRY(add_column_if_missing(conn, "chat_thread_messages", "incomplete",
                              "INTEGER NOT NULL DEFAULT 0"));
    auto moved = conn.exec(
        "UPDATE chat_thread_messages SET role = 'assistant', incomplete = 1 "
        "WHERE role = 'assistant_incomplete'");
    if (!moved) return fail(moved.error().within("relabel incomplete answers"));
    return {};
  }));
  return true;
}

void log_step(int step) {
  log::debug(kLogTarget, "schema step applied",
             {{"step", std::to_string(step)}, {"name", std::string(step_name(step))}});
}

void log_run(int64_t version_read, const std::vector<int>& applied) {
  if (applied.empty()) return;
  std::string steps;
  for (int step : applied) steps += (steps.empty() ? "" : ",") + std::to_string(step);
  log::info(kLogTarget, "schema steps applied",
            {{"from", std::to_string(version_read)}, {"steps", steps}});
}

// Runs step `step` for a library at `version_read`; true when it wrote something.
Result<bool> run_step(Connection& conn, int step, int64_t version_read) {
  // Step 9 is tested before the version comparison below, which would otherwise skip it for a
  // library already at 9 or later.
  if (step == 9) {
    auto needed = TRY(redacted_export_work_needed(conn, version_read));
    if (!needed) return false;
    TRY(run_code_step(conn, 9, [&] { return add_redacted_export_columns(conn, version_read); }));
    return true;
  }
  if (version_read >= step) return false;
  Status done;
  // Reached only when the version table exists but its highest version is below 1; a file without
  // the table has had its init in migrate_to.
  if (step == 1) {
    done = run_init(conn);
    if (!done) done = fail(done.error().within("re-run init migration"));
  } else if (step == 29) {
    done = run_columns_then_script(conn, 29, add_meeting_follow_up_columns);
  } else if (step == 30) {
    done = run_columns_then_script(conn, 30, add_prep_made_by_column);
  } else {
    done = run_script_step(conn, step);
  }
  TRY(std::move(done));
  return true;
}

}  // namespace

bool version_table_exists(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version' LIMIT 1");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row;
}

std::string newer_library_text(int64_t version) {
  return fmt::format(
      "This library was made by a newer version of Tolvanmere (library version {}; this version "
      "reads up to version {}). To keep it safe, this version does not open it and has changed "
      "nothing in it. Install the newer version of Tolvanmere to open it.",
      version, kSchemaVersion);
}

std::string_view step_name(int step) {
  if (step < 1 || step > kSchemaVersion) return {};
  return kStepNames[step];
}

Result<int64_t> read_schema_version(Connection& conn) {
  auto stmt = conn.prepare("SELECT MAX(version) FROM schema_version");
  if (!stmt) return fail(stmt.error().within("read schema version"));
  auto row = stmt->step();
  if (!row) return fail(row.error().within("read schema version"));
  // MAX without GROUP BY yields one row even for an empty table, so NULL is the sign that no
  // version is recorded.
  if (!*row || stmt->is_null(0)) {
    Error empty("read schema version: MAX(version) is NULL, schema_version holds no row");
    empty.detail = LibraryFailure::damaged;
    return fail(std::move(empty));
  }
  // SQLite can store text in an integer column and ranks text above numbers in MAX. Read as an
  // integer, such text could become 0 and make every step look due.
  if (stmt->column_type(0) != SQLITE_INTEGER) {
    return fail("read schema version: MAX(version) is not an integer");
  }
  return stmt->get_int(0);
}

Result<std::vector<int>> migrate_to(Connection& conn, int target) {
  std::vector<int> applied;
  if (!version_table_exists(conn)) {
    if (auto init = run_init(conn); !init) return fail(init.error().within("run init migration"));
    applied.push_back(1);
    log_step(1);
  }
  auto version = TRY(read_schema_version(conn));
  // A library from a newer build: nothing of ours may write to it, not even step 9.
  if (version > kSchemaVersion) {
    log::warn(
        kLogTarget, "library schema is newer than this program; not opened",
        {{"version", std::to_string(version)}, {"supported", std::to_string(kSchemaVersion)}});
    Error refused(ErrorCode::unavailable, newer_library_text(version));
    refused.detail = LibraryFailure::newer_schema;
    return fail(std::move(refused));
  }
  // The version is not read again between steps, so each step is judged by where the library stood
  // at the start. A library at 28 runs 29 to 37, and also 9 if one of its columns is missing.
  for (int step = 1; step <= std::min(target, kSchemaVersion); ++step) {
    auto wrote = TRY(run_step(conn, step, version));
    if (wrote) {
      applied.push_back(step);
      log_step(step);
    }
  }
  // A run that stops at an older version skips this, so it adds no column that a library of that
  // version would lack.
  if (target >= kSchemaVersion) {
    auto marked = TRY(mark_incomplete_answers(conn));
    if (marked) log::debug(kLogTarget, "chat answers that ended early carry their mark");
  }
  // When init ran, the version read afterwards already counts it, so the log gives 0 as the
  // starting point.
  log_run(applied.empty() || applied.front() != 1 ? version : 0, applied);
  return applied;
}

Result<std::vector<int>> run_migrations(Connection& conn) {
  return migrate_to(conn, kSchemaVersion);
}

Status add_redacted_export_columns(Connection& conn, int64_t version_read) {
  for (auto [column, declaration] :
       {std::pair{"redacted_export_path", "TEXT"}, std::pair{"redacted_export_at", "INTEGER"}}) {
    auto exists = TRY(column_exists(conn, "jobs", column));
    if (exists) continue;
    auto added = conn.exec(fmt::format("ALTER TABLE jobs ADD COLUMN {} {}", column, declaration));
    if (!added) return fail(added.error().within(fmt::format("add jobs.{}", column)));
  }
  // A library at version 20 that lacks a column gets the column but no second row for 9.
  if (version_read < 9) {
    auto bumped = conn.exec("INSERT INTO schema_version(version) VALUES (9)");
    if (!bumped) return fail(bumped.error().within("bump schema_version to 9"));
  }
  return {};
}

Status add_meeting_follow_up_columns(Connection& conn) {
  struct Column {
    std::string_view table, column, declaration;
  };
  // SQLite adds a NOT NULL column only with a non-null default, hence the empty string for
  // context_md. With foreign keys on, an added REFERENCES column must default to NULL, so existing
  // preps have no job in made_for_job. Its cascade deletes a prep together with the job it was
  // made for.
  static constexpr std::array<Column, 6> kColumns = {{
      {"meeting_preps", "context_md", "TEXT NOT NULL DEFAULT ''"},
      {"meeting_preps", "context_updated_at", "INTEGER"},
      {"meeting_preps", "context_updated_by", "TEXT"},
      {"meeting_preps", "made_for_job", "TEXT REFERENCES jobs(id) ON DELETE CASCADE"},
      {"jobs", "enhanced_notes_by", "TEXT"},
      {"jobs", "follow_up", "TEXT"},
  }};
  for (const auto& c : kColumns) {
    TRY(add_column_if_missing(conn, c.table, c.column, c.declaration));
  }
  return {};
}

Status add_prep_made_by_column(Connection& conn) {
  return add_column_if_missing(conn, "meeting_preps", "made_by", "TEXT");
}

}  // namespace tolvanmere::db
