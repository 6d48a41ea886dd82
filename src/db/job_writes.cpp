/*
 * Writes single facts onto a job's row, such as export paths, metadata, media source, timecode,
 * digest and summary, and reads back the timecode and the digest. The functions differ in how they
 * treat an unknown id: some check the changed-row count and fail with not_found, some hand a
 * number back to the caller, and the rest succeed without a word. They also differ in whether
 * updated_at moves, so check the SQL before swapping one for another. The metadata writers share
 * one JSON column: two of them edit a single key, while set_job_metadata_json replaces the whole
 * text.
 */
#include "db/job_writes.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"
#include "util/ids.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::db {

namespace {

// The result is pasted into SQL text, so it must remain one of these fixed column names and never
// come from input. docx leaves the switch and shares the final return, which also gives a value
// outside the enum a column.
std::string_view export_path_column(RememberedExport format) {
  switch (format) {
    case RememberedExport::txt:
      return "txt_path";
    case RememberedExport::srt:
      return "srt_path";
    case RememberedExport::vtt:
      return "vtt_path";
    case RememberedExport::docx:
      break;
  }
  return "docx_path";
}

}  // namespace

Status set_export_path(Connection& conn, RememberedExport format, std::string_view job_id,
                       std::string_view path) {
  // A column name cannot be a bound parameter, hence the formatting into the statement; the path
  // and the id are still bound.
  const std::string_view column = export_path_column(format);
  auto stmt =
      conn.prepare(fmt::format("UPDATE jobs SET {} = ?2, updated_at = ?3 WHERE id = ?1", column));
  if (!stmt) return fail(stmt.error().within(fmt::format("set export path {}/{}", job_id, column)));
  stmt->bind(1, job_id).bind(2, util::path_as_text(path)).bind(3, util::now_unix_ms());
  if (auto ran = stmt->run(); !ran) {
    return fail(ran.error().within(fmt::format("set export path {}/{}", job_id, column)));
  }
  // An UPDATE that matches no row is a success for SQLite, so the missing job has to be found
  // through the count. SQLite counts matched rows even when the values are equal, so storing the
  // same path twice is not taken for a missing job.
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  return {};
}

Status mark_redacted_export(Connection& conn, std::string_view job_id, std::string_view path) {
  // One reading of the clock serves both columns, so redacted_export_at and updated_at are equal
  // after this write.
  const std::int64_t now = util::now_unix_ms();
  auto stmt = conn.prepare(
      "UPDATE jobs SET redacted_export_path = ?2, redacted_export_at = ?3, updated_at = ?3 "
      "WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("mark_redacted_export {}", job_id)));
  if (auto done = stmt->bind(1, job_id).bind(2, util::path_as_text(path)).bind(3, now).run();
      !done) {
    return fail(done.error().within(fmt::format("mark_redacted_export {}", job_id)));
  }
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  return {};
}

// Leaves updated_at alone, unlike the export writes above: a scan does not count as a change of
// the job.
Status mark_redaction_scanned(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("UPDATE jobs SET redaction_scanned_at = ?2 WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("mark_redaction_scanned {}", job_id)));
  if (auto done = stmt->bind(1, job_id).bind(2, util::now_unix_ms()).run(); !done) {
    return fail(done.error().within(fmt::format("mark_redaction_scanned {}", job_id)));
  }
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  return {};
}

Status set_job_model_id(Connection& conn, std::string_view job_id, std::string_view model_id) {
  return run_update(conn, "UPDATE jobs SET model_id = ?2 WHERE id = ?1",
                    fmt::format("set_model_id {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, model_id); });
}

// Replaces the whole column, so keys put there by mark_job_without_sound or set_job_source_notice
// are lost unless the given text carries them. The text is not checked for being valid JSON here.
Status set_job_metadata_json(Connection& conn, std::string_view job_id, std::string_view json) {
  TRY(execute(conn, "UPDATE jobs SET metadata_json = ?2 WHERE id = ?1", job_id, json));
  return {};
}

Status set_job_prep(Connection& conn, std::string_view job_id, std::string_view prep_id) {
  TRY(execute(conn, "UPDATE jobs SET prep_id = ?2 WHERE id = ?1", job_id, prep_id));
  return {};
}

Status mark_job_without_sound(Connection& conn, std::string_view job_id) {
  // json_valid is tested first because json_type raises an error on malformed text. Anything but
  // an object, NULL included, starts again from an empty one: {"a":1} keeps a and gains the key,
  // while [1] becomes an object with the key alone. The doubled braces are fmt's escape for a
  // literal pair, and json('true') stores a boolean where a plain 'true' would store a string.
  const std::string sql = fmt::format(
      "UPDATE jobs SET media_kind = 'video', metadata_json = json_set(CASE WHEN "
      "json_valid(metadata_json) AND json_type(metadata_json) = 'object' THEN metadata_json "
      "ELSE '{{}}' END, '$.{}', json('true')) WHERE id = ?1",
      kNoAudioStreamKey);
  return run_update(conn, sql, fmt::format("mark job without sound {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id); });
}

Status set_job_source_notice(Connection& conn, std::string_view job_id,
                             std::optional<std::string_view> notice) {
  // Setting repairs unusable metadata as above, while removing touches only rows that hold the
  // key. json_type gives SQL NULL for an absent key but the text 'null' for a stored JSON null, so
  // a null notice is removed too. The CASE keeps json_type away from malformed text, which would
  // fail the statement.
  const std::string sql =
      notice ? fmt::format(
                   "UPDATE jobs SET metadata_json = json_set(CASE WHEN json_valid(metadata_json) "
                   "AND json_type(metadata_json) = 'object' THEN metadata_json ELSE '{{}}' END, "
                   "'$.{}', ?2) WHERE id = ?1",
                   kSourceNoticeKey)
             : fmt::format(
                   "UPDATE jobs SET metadata_json = json_remove(metadata_json, '$.{0}') WHERE id "
                   "= ?1 AND CASE WHEN json_valid(metadata_json) THEN json_type(metadata_json, "
                   "'$.{0}') IS NOT NULL ELSE 0 END",
                   kSourceNoticeKey);
  return run_update(conn, sql, fmt::format("set source notice {}", job_id), [&](Statement& stmt) {
    stmt.bind(1, job_id);
    // The removal statement has no ?2, so binding one there would be out of range.
    if (notice) stmt.bind(2, *notice);
  });
}

Status set_job_media_kind(Connection& conn, std::string_view job_id, std::string_view media_kind) {
  // The second condition skips the write when the kind is already stored.
  return run_update(conn, "UPDATE jobs SET media_kind = ?2 WHERE id = ?1 AND media_kind <> ?2",
                    fmt::format("set media kind {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, media_kind); });
}

// An absent author is bound as NULL and clears the stored one.
Status set_enhanced_notes_by(Connection& conn, std::string_view job_id,
                             std::optional<std::string_view> author) {
  return run_update(conn, "UPDATE jobs SET enhanced_notes_by = ?2 WHERE id = ?1",
                    fmt::format("set enhanced notes author {}", job_id),
                    [&](Statement& stmt) { stmt.bind(1, job_id).bind(2, author); });
}

// Both path columns get the same value, so after this call the original and the local copy are one
// file.
Result<std::int64_t> set_job_media_source(Connection& conn, std::string_view job_id,
                                          std::string_view path, std::string_view media_kind) {
  return execute(conn,
                 "UPDATE jobs\n             SET original_path = ?2, local_copy_path = ?2, "
                 "media_kind = ?3, updated_at = ?4\n             WHERE id = ?1",
                 job_id, util::path_as_text(path), media_kind, util::now_unix_ms());
}

Result<std::int64_t> set_paragraph_style(Connection& conn, std::string_view job_id,
                                         std::string_view style) {
  return execute(conn, "UPDATE jobs SET paragraph_style = ?2, updated_at = ?3 WHERE id = ?1",
                 job_id, style, util::now_unix_ms());
}

Result<std::optional<StoredTimecode>> read_timecode(Connection& conn, std::string_view job_id) {
  auto stmt =
      conn.prepare("SELECT timecode_offset_seconds, timecode_source FROM jobs WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("read timecode {}", job_id)));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within(fmt::format("read timecode {}", job_id)));
  // No such job gives an empty optional; a job without a timecode gives a StoredTimecode whose
  // members are empty.
  if (!*row) return std::optional<StoredTimecode>();
  return StoredTimecode{stmt->get_opt_double(0), stmt->get_opt_text(1)};
}

Status write_timecode(Connection& conn, std::string_view job_id, const TimecodeWrite& timecode) {
  // Keeps three cases apart: absent stays NULL and COALESCE retains the stored flag, false becomes
  // 0 and true becomes 1, both of which are written. The offset and the source have no COALESCE,
  // so they are overwritten on every call.
  std::optional<std::int64_t> drop_frame;
  if (timecode.drop_frame) drop_frame = *timecode.drop_frame ? 1 : 0;
  TRY(execute(conn,
              "UPDATE jobs SET timecode_offset_seconds = ?2, timecode_offset_enabled = "
              "?3, timecode_frame_rate = COALESCE(?4, timecode_frame_rate), "
              "timecode_drop_frame = COALESCE(?5, timecode_drop_frame), "
              "timecode_source = ?6, updated_at = ?7 WHERE id = ?1",
              job_id, timecode.offset_seconds, static_cast<std::int64_t>(timecode.enabled ? 1 : 0),
              timecode.frame_rate, drop_frame, timecode.source, util::now_unix_ms()));
  return {};
}

Result<std::optional<CachedDigest>> load_transcript_digest(Connection& conn,
                                                           std::string_view job_id) {
  auto failure = [&](const Error& cause) {
    return fail(cause.within("get transcript digest " + std::string(job_id)));
  };
  auto stmt =
      conn.prepare("SELECT transcript_digest_md, transcript_digest_hash FROM jobs WHERE id = ?1");
  if (!stmt) return failure(stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return failure(row.error());
  // Digest and fingerprint count only as a pair: with either one NULL the answer is the same as
  // for an unknown job, nothing cached.
  if (!*row || stmt->is_null(0) || stmt->is_null(1)) return std::optional<CachedDigest>();
  return std::optional<CachedDigest>(CachedDigest{stmt->get_text(0), stmt->get_text(1)});
}

Status save_transcript_digest(Connection& conn, std::string_view job_id, std::string_view digest,
                              std::string_view fingerprint) {
  // Both halves go into one UPDATE, so a digest is never stored beside the fingerprint of another.
  auto stmt = conn.prepare(
      "UPDATE jobs SET transcript_digest_md = ?2, transcript_digest_hash = ?3, updated_at = ?4 "
      "WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within("set transcript digest " + std::string(job_id)));
  stmt->bind(1, job_id).bind(2, digest).bind(3, fingerprint).bind(4, util::now_unix_ms());
  if (auto done = stmt->run(); !done) {
    return fail(done.error().within("set transcript digest " + std::string(job_id)));
  }
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, "job not found: " + std::string(job_id));
  return {};
}

Result<std::int64_t> set_job_summary(Connection& conn, std::string_view job_id,
                                     std::string_view summary) {
  return execute(conn,
                 "UPDATE jobs SET summary_text = ?2, summary_generated_at = ?3, "
                 "updated_at = ?3 WHERE id = ?1",
                 job_id, summary, util::now_unix_ms());
}

Status upsert_app_doc_job(Connection& conn, std::string_view job_id, std::string_view title,
                          std::string_view original_path, std::int64_t now,
                          std::string_view metadata_json) {
  // The first call inserts the row and later ones refresh only the name, the metadata and
  // updated_at. Called with now = 1000 and again with 5000, the row keeps created_at 1000 and gets
  // updated_at 5000; a changed original_path is ignored on the second call. The status is 'done'
  // from the start, so list_queued_jobs does not return the row and claim_queued_job does not take
  // it.
  TRY(execute(
      conn,
      "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
      "max_speakers, model_id, status, created_at, updated_at, metadata_json, source_kind, "
      "source_format, media_kind) VALUES (?1, ?2, ?3, 'na', 0, 0, 'n/a', 'done', ?4, ?4, ?5, "
      "'app_doc', 'text/markdown', 'audio') ON CONFLICT(id) DO UPDATE SET name = "
      "excluded.name, metadata_json = excluded.metadata_json, updated_at = excluded.updated_at",
      job_id, title, original_path, now, metadata_json));
  return {};
}

}  // namespace tolvanmere::db
