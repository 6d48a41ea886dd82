/*
 * Prepares and runs the statements that create a job and fill in what belongs to it. create_job
 * looks for the path first when asked and then inserts; the timecode, origin and note draft are
 * written by separate calls that need the job's id. Paths go through the same conversion when
 * stored and when looked up, so that equal paths compare equal. Errors carry the name of the step
 * that failed, and only promote_draft opens a transaction of its own.
 */
#include "db/job_enqueue.hpp"

#include <cmath>

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "util/ids.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::db {

// One parameter is compared with both path columns. When several jobs hold the path, the one with
// the lowest created_at wins; no match is an empty optional, not an error.
Result<std::optional<std::string>> job_id_for_path(Connection& conn, std::string_view path) {
  auto failed = [](const Error& cause) { return fail(cause.within("job_id_for_path")); };
  auto stmt = conn.prepare(
      "SELECT id FROM jobs WHERE original_path = ?1 OR local_copy_path = ?1 "
      "ORDER BY created_at ASC LIMIT 1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, util::path_as_text(path));
  auto row = stmt->step();
  if (!row) return failed(row.error());
  if (!*row) return std::nullopt;
  // SQLite columns can hold a value of another type than declared, so the id is checked before it
  // is read as text.
  if (stmt->column_type(0) != SQLITE_TEXT) return failed(Error("id is not text"));
  return stmt->get_text(0);
}

Status insert_job(Connection& conn, const NewJob& job) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("insert job {}", job.id)));
  };
  // Seventeen columns take fourteen parameters: status and metadata are literals, and ?10 fills
  // both created_at and updated_at, so the two times of a new job are exactly equal.
  auto stmt = conn.prepare(
      "INSERT INTO jobs (id, name, original_path, local_copy_path, language, "
      "diarization_enabled, max_speakers, model_id, hotwords_json, status, created_at, "
      "updated_at, metadata_json, folder_id, source_kind, source_format, media_kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'queued', ?10, ?10, '{}', ?11, ?12, ?13, ?14)");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job.id)
      .bind(2, job.name)
      .bind(3, util::path_as_text(job.original_path))
      .bind(4, job.local_copy_path ? std::optional(util::path_as_text(*job.local_copy_path))
                                   : std::nullopt)
      .bind(5, job.language)
      .bind(6, job.diarization_enabled)
      .bind(7, job.max_speakers)
      .bind(8, job.model_id)
      .bind(9, job.hotwords_json)
      .bind(10, util::now_unix_ms())
      .bind(11, job.folder_id)
      .bind(12, job.source_kind)
      .bind(13, job.source_format)
      .bind(14, job.media_kind);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<std::optional<std::string>> create_job(Connection& conn, const NewJob& job,
                                              std::string_view path, bool dedupe_by_path) {
  // A returned id means the job was already there, and an empty result means the new row is in.
  // The lookup uses `path`, which the caller gives apart from the paths in `job`.
  if (dedupe_by_path) {
    auto existing = TRY(job_id_for_path(conn, path));
    if (existing) return existing;
  }
  TRY(insert_job(conn, job));
  return std::nullopt;
}

Status set_detected_timecode(Connection& conn, std::string_view job_id,
                             const TimecodeValues& timecode) {
  double offset = timecode.offset_seconds;
  // The finite test is needed for NaN, which would pass both comparisons. An offset of 0 is
  // accepted and 86400, a full day in seconds, is refused.
  if (!std::isfinite(offset) || offset < 0 || offset >= 86400) {
    return fail(fmt::format("timecode offset out of range: {}", offset));
  }
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("set detected timecode {}", job_id)));
  };
  auto stmt = conn.prepare(
      "UPDATE jobs SET timecode_offset_seconds = ?2, timecode_offset_enabled = ?3, "
      "timecode_frame_rate = ?4, timecode_drop_frame = ?5, timecode_source = ?6 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  // A negative zero is stored as zero.
  stmt->bind(1, job_id)
      .bind(2, offset == 0 ? 0.0 : offset)
      .bind(3, offset > 0)
      .bind(4, timecode.frame_rate)
      .bind(5, timecode.drop_frame)
      .bind(6, timecode.source);
  // Unlike set_job_origin this leaves updated_at alone. An unknown job id matches no row and still
  // returns success.
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Status set_job_origin(Connection& conn, std::string_view job_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("set_job_origin {}", job_id)));
  };
  auto stmt = conn.prepare("UPDATE jobs SET origin = ?1, updated_at = ?2 WHERE id = ?3");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, "meeting").bind(2, util::now_unix_ms()).bind(3, job_id);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Status promote_draft(Connection& conn, std::string_view job_id, std::string_view recording_id) {
  // Deferred, so no write lock is taken while only the draft is being looked up.
  auto tx = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("promote txn begin"));
  auto read = conn.prepare("SELECT content_md FROM meeting_note_drafts WHERE recording_id = ?1");
  if (!read) return fail(read.error().within("promote read draft"));
  read->bind(1, recording_id);
  auto row = read->step();
  if (!row) return fail(row.error().within("promote read draft"));
  // Without a draft the block is skipped and the transaction commits with nothing changed.
  if (*row) {
    if (read->column_type(0) != SQLITE_TEXT) return fail("promote read draft: content is not text");
    // Copied into a string of its own before the reset, because SQLite's column memory does not
    // outlast it.
    std::string content = read->get_text(0);
    read->reset();
    // Notes the job already has were saved through the recording after the job's insert, so
    // they are newer than the draft: they stay, and the draft goes.
    auto insert = conn.prepare(
        "INSERT INTO meeting_notes (job_id, content_md, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?3) ON CONFLICT(job_id) DO NOTHING");
    if (!insert) return fail(insert.error().within("promote insert notes"));
    insert->bind(1, job_id).bind(2, content).bind(3, util::now_unix_ms());
    if (auto done = insert->run(); !done) return fail(done.error().within("promote insert notes"));
    auto remove = conn.prepare("DELETE FROM meeting_note_drafts WHERE recording_id = ?1");
    if (!remove) return fail(remove.error().within("promote delete draft"));
    remove->bind(1, recording_id);
    if (auto done = remove->run(); !done) return fail(done.error().within("promote delete draft"));
  }
  // The insert and the delete take effect together here, so the notes are not left in both places
  // or in neither.
  if (auto committed = tx->commit(); !committed)
    return fail(committed.error().within("promote commit"));
  return {};
}

Result<std::vector<VocabularyTerm>> load_job_vocabulary(Connection& conn, std::string_view job_id,
                                                        const std::optional<std::string>& folder_id,
                                                        bool global_vocab_resolved) {
  auto terms = TRY(vocabulary_for_job(conn, job_id, folder_id));
  // Only global terms are dropped; terms of other scopes stay in the order they were loaded.
  if (global_vocab_resolved) {
    std::erase_if(terms,
                  [](const VocabularyTerm& t) { return t.scope_kind == VocabularyScope::Global; });
  }
  return terms;
}

}  // namespace tolvanmere::db
