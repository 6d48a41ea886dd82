#pragma once
// Single-column writes of a job row made by the modules around a job: export and redacted-export
// paths, the model that ran, metadata and meeting prep, notes author, media source, paragraph
// style, timecode, transcript digest, summary and the privacy scan stamp. Each runs on a
// connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// The export formats whose last file a job row remembers, each in a column of its own.
enum class RememberedExport { txt, srt, vtt, docx };

// "UPDATE jobs SET {column} = ?2, updated_at = ?3 WHERE id = ?1" on the format's column:
// txt_path, srt_path, vtt_path or docx_path. Texts: "set export path {id}/{column}: {cause}",
// "job not found: {id}".
Status set_export_path(Connection& conn, RememberedExport format, std::string_view job_id,
                       std::string_view path);

// redacted_export_path and redacted_export_at = updated_at = now. "mark_redacted_export {id}:
// {cause}", "job not found: {id}".
Status mark_redacted_export(Connection& conn, std::string_view job_id, std::string_view path);

// redaction_scanned_at = now. "mark_redaction_scanned {id}: {cause}", "job not found: {id}".
Status mark_redaction_scanned(Connection& conn, std::string_view job_id);

// "set_model_id {id}: {cause}".
Status set_job_model_id(Connection& conn, std::string_view job_id, std::string_view model_id);

// The error of these is SQLite's message; the caller names the step.
Status set_job_metadata_json(Connection& conn, std::string_view job_id, std::string_view json);
Status set_job_prep(Connection& conn, std::string_view job_id, std::string_view prep_id);

// The key of `metadata_json` that marks media with pictures and no sound: such a job finishes
// without a transcript, and the interface says why.
inline constexpr std::string_view kNoAudioStreamKey = "no_audio_stream";
// Sets that key to true (keeping the object's other keys; a stored text that is no object
// becomes one) and media_kind to 'video'. "mark job without sound {id}: {cause}".
Status mark_job_without_sound(Connection& conn, std::string_view job_id);

// The key of `metadata_json` that holds what the program did about the source file as it read it
// (it was still being written, and was read once it stopped growing): the project keeps telling
// it after the run's own notice is gone.
inline constexpr std::string_view kSourceNoticeKey = "source_notice";
// Sets that key to `notice`, or removes it for none (a later run of a finished file), keeping the
// object's other keys. "set source notice {id}: {cause}".
Status set_job_source_notice(Connection& conn, std::string_view job_id,
                             std::optional<std::string_view> notice);

// media_kind as the media's streams show it, where the name alone guessed otherwise (a phone's
// film in .3gp, sound alone in .mp4). "set media kind {id}: {cause}"; no row is no error.
Status set_job_media_kind(Connection& conn, std::string_view job_id, std::string_view media_kind);

// "set enhanced notes author {job}: {cause}"; no row is no error.
Status set_enhanced_notes_by(Connection& conn, std::string_view job_id,
                             std::optional<std::string_view> author);

// original_path = local_copy_path = `path`, media_kind and updated_at = now; the rows changed.
// The error is SQLite's message.
Result<std::int64_t> set_job_media_source(Connection& conn, std::string_view job_id,
                                          std::string_view path, std::string_view media_kind);

// paragraph_style and updated_at = now; the rows changed. The error is SQLite's message.
Result<std::int64_t> set_paragraph_style(Connection& conn, std::string_view job_id,
                                         std::string_view style);

struct StoredTimecode {
  std::optional<double> offset;
  std::optional<std::string> source;
};

// The stored offset and its provenance; none without such a job. "read timecode {id}: {cause}".
Result<std::optional<StoredTimecode>> read_timecode(Connection& conn, std::string_view job_id);

struct TimecodeWrite {
  double offset_seconds = 0;
  bool enabled = false;
  std::optional<double> frame_rate;  // absent keeps the stored rate
  std::optional<bool> drop_frame;    // absent keeps the stored choice
  std::string source;
};

// The timecode columns and updated_at = now. The error is SQLite's message.
Status write_timecode(Connection& conn, std::string_view job_id, const TimecodeWrite& timecode);

struct CachedDigest {
  std::string digest;
  std::string fingerprint;  // 64 lowercase hex digits
};

// Both columns, or none when either is NULL. "get transcript digest {job}: {cause}".
Result<std::optional<CachedDigest>> load_transcript_digest(Connection& conn,
                                                           std::string_view job_id);
// "job not found: {job}" when no row changes; "set transcript digest {job}: {cause}".
Status save_transcript_digest(Connection& conn, std::string_view job_id, std::string_view digest,
                              std::string_view fingerprint);

// summary_text and summary_generated_at = updated_at = now; the rows changed. The error is
// SQLite's message.
Result<std::int64_t> set_job_summary(Connection& conn, std::string_view job_id,
                                     std::string_view summary);

// The job row of a built-in help document: created 'done' with the fixed columns of an app
// document, or renamed with its metadata refreshed. The error is SQLite's message.
Status upsert_app_doc_job(Connection& conn, std::string_view job_id, std::string_view title,
                          std::string_view original_path, std::int64_t now,
                          std::string_view metadata_json);

}  // namespace tolvanmere::db
