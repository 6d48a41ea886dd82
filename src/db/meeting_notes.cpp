/*
 * Stores and fetches the Markdown texts kept for jobs and recordings, and deletes drafts that have
 * grown old. Notes and drafts share one reader and one writer, which take the SQL, the key and a
 * label for the error text. Enhanced notes are a column of the job row, so they are set by an
 * update that needs the job to exist. Saving a draft renews the updated_at by which the aging
 * later judges it.
 */
#include "db/meeting_notes.hpp"

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {
namespace {

// The SQL must select the text as its only needed column, 0, and take the key as ?1.
Result<std::optional<std::string>> read_text(Connection& conn, std::string_view sql,
                                             std::string_view key, std::string_view label) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("{} {}", label, key)));
  };
  auto stmt = conn.prepare(sql);
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return failed(row.error());
  // No row gives none, while a row holding an empty text gives an empty string, so callers can
  // tell the two apart.
  if (!*row) return std::optional<std::string>();
  // Checked before get_text, since SQLite would convert a number or blob to text on reading; a
  // NULL fails here too.
  if (stmt->column_type(0) != SQLITE_TEXT) return failed(Error("content_md is not text"));
  return std::optional<std::string>(stmt->get_text(0));
}

// Expects ?1 as the key, ?2 as the content and ?3 as the time. Both upserts use ?3 for created_at
// and updated_at on insert, but on conflict only for updated_at.
Status write_text(Connection& conn, std::string_view sql, std::string_view key,
                  std::string_view content, std::string_view label) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("{} {}", label, key)));
  };
  auto stmt = conn.prepare(sql);
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, key).bind(2, content).bind(3, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

}  // namespace

Result<std::optional<std::string>> get_notes(Connection& conn, std::string_view job_id) {
  return read_text(conn, "SELECT content_md FROM meeting_notes WHERE job_id = ?1", job_id,
                   "get_notes");
}

Status upsert_notes(Connection& conn, std::string_view job_id, std::string_view content) {
  return write_text(conn,
                    "INSERT INTO meeting_notes (job_id, content_md, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?3) "
                    "ON CONFLICT(job_id) DO UPDATE SET content_md = ?2, updated_at = ?3",
                    job_id, content, "upsert_notes");
}

Result<std::optional<std::string>> get_draft(Connection& conn, std::string_view recording_id) {
  return read_text(conn, "SELECT content_md FROM meeting_note_drafts WHERE recording_id = ?1",
                   recording_id, "get_draft");
}

Status upsert_draft(Connection& conn, std::string_view recording_id, std::string_view content) {
  return write_text(conn,
                    "INSERT INTO meeting_note_drafts (recording_id, content_md, created_at, "
                    "updated_at) VALUES (?1, ?2, ?3, ?3) "
                    "ON CONFLICT(recording_id) DO UPDATE SET content_md = ?2, updated_at = ?3",
                    recording_id, content, "upsert_draft");
}

Status set_enhanced_notes(Connection& conn, std::string_view job_id, std::string_view notes) {
  auto stmt = conn.prepare(
      "UPDATE jobs SET enhanced_notes_md = ?2, enhanced_notes_generated_at = ?3, updated_at = ?3 "
      "WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("set enhanced notes {}", job_id)));
  stmt->bind(1, job_id).bind(3, util::now_unix_ms());
  if (notes.empty()) {
    stmt->bind(2, nullptr);
  } else {
    stmt->bind(2, notes);
  }
  if (auto done = stmt->run(); !done) {
    return fail(done.error().within(fmt::format("set enhanced notes {}", job_id)));
  }
  // SQLite counts a matched row as changed even when its values stay the same, so 0 means that no
  // job has this id.
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  return {};
}

std::string merge_prep_notes(std::string_view prep_notes, std::string_view current) {
  const std::string_view prep = util::trim_unicode_space(prep_notes);
  // Makes a repeated merge harmless: "A" over "B" gives "A\n\n---\n\nB", and merging "A" into that
  // returns it unchanged.
  if (prep.empty() || current.find(prep) != std::string_view::npos) return std::string(current);
  if (util::trim_unicode_space(current).empty()) return std::string(prep);
  return fmt::format("{}\n\n---\n\n{}", prep, util::trim_unicode_space_start(current));
}

// The order matters: young drafts lose their counts, old ones are counted, and only then are
// drafts deleted, so this start's own sighting already weighs. With sightings = 3, a draft found
// old on days 10, 11 and 12 goes on day 12.
Result<std::int64_t> age_drafts(Connection& conn, const DraftAging& rule, std::int64_t now_ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  // With now_ms 1000 and max_age_ms 300 the cutoff is 700: a draft saved at 700 is still young,
  // one saved at 699 is old.
  const std::int64_t cutoff = now_ms - rule.max_age_ms;
  // Rounds down before 1970 too, where plain division would round towards zero: -1 ms falls on day
  // -1, not on day 0.
  const std::int64_t day = now_ms >= 0 ? now_ms / kDayMs : (now_ms - kDayMs + 1) / kDayMs;
  auto tx = TRY(Transaction::begin(conn));
  // A start that finds a draft young again (the clock was wrong, or it was saved since) forgets
  // the starts that saw it old.
  auto young =
      TRY(conn.prepare("DELETE FROM draft_sightings WHERE recording_id IN "
                       "(SELECT recording_id FROM meeting_note_drafts WHERE updated_at >= ?1)"));
  young.bind(1, cutoff);
  TRY(young.run());
  auto seen =
      TRY(conn.prepare("INSERT INTO draft_sightings (recording_id, sightings, last_day) "
                       "SELECT recording_id, 1, ?2 FROM meeting_note_drafts WHERE updated_at < ?1 "
                       "ON CONFLICT(recording_id) DO UPDATE SET sightings = sightings + 1, "
                       "last_day = excluded.last_day WHERE last_day <> excluded.last_day"));
  // A second start on the same day meets an equal last_day, so its update is skipped and the count
  // stays.
  seen.bind(1, cutoff).bind(2, day);
  TRY(seen.run());
  // Old, and either seen old on enough days or holding nothing that is not kept elsewhere.
  auto remove = TRY(conn.prepare(
      "DELETE FROM meeting_note_drafts WHERE updated_at < ?1 AND ("
      "recording_id IN (SELECT recording_id FROM draft_sightings WHERE sightings >= ?2) "
      "OR trim(content_md, ' ' || char(9, 10, 13)) = '' "
      "OR EXISTS (SELECT 1 FROM meeting_notes n WHERE instr(n.content_md, "
      "meeting_note_drafts.content_md) > 0))"));
  remove.bind(1, cutoff).bind(2, static_cast<std::int64_t>(rule.sightings));
  TRY(remove.run());
  // Read before the next DELETE, which would replace the count with its own.
  const std::int64_t deleted = conn.changes();
  // Drafts gone since (deleted here, or moved into a job's notes) leave no count behind.
  TRY(
      conn.exec("DELETE FROM draft_sightings WHERE recording_id NOT IN "
                "(SELECT recording_id FROM meeting_note_drafts)"));
  TRY(tx.commit());
  return deleted;
}

}  // namespace tolvanmere::db
