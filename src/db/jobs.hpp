#pragma once
// The job record: one row of `jobs` (every column but `prep_id`), the shared column list that
// every whole-job query selects first, its row mapper and its JSON form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/json_writer.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Where a job is in its life. Stored, and sent in replies, as its word: "queued", "running",
// "done", "error" or "cancelled".
enum class JobStatus { queued, running, done, error, cancelled };
std::string_view job_status_text(JobStatus status);
// The status whose word `text` is, byte for byte; none for any other text.
std::optional<JobStatus> parse_job_status(std::string_view text);

// JSON holds the word, never the enumerator's number; a text that names no status does not read.
template <class BasicJson>
void to_json(BasicJson& j, const JobStatus& status) {
  j = job_status_text(status);
}
template <class BasicJson>
void from_json(const BasicJson& j, JobStatus& status) {
  const auto text = j.template get<std::string>();
  const auto parsed = parse_job_status(text);
  if (!parsed) throw std::invalid_argument("unknown job status '" + text + "'");
  status = *parsed;
}

// Fields in declared order, which is also the key order of the JSON form.
struct JobRow {
  std::string id;
  std::string name;
  std::string original_path;
  std::optional<std::string> local_copy_path;
  std::optional<double> duration_seconds;
  std::string language;
  std::optional<std::string> detected_language;
  bool diarization_enabled = false;
  int64_t max_speakers = 0;
  std::string model_id;
  std::optional<std::string> hotwords_json;
  std::optional<std::string> power_profile;
  JobStatus status = JobStatus::queued;
  std::optional<std::string> stage;
  std::optional<double> progress_pct;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> finished_at;
  std::optional<std::string> txt_path;
  std::optional<std::string> docx_path;
  std::optional<std::string> srt_path;
  std::optional<std::string> vtt_path;
  std::optional<std::string> pipeline_profile_json;
  std::string metadata_json;
  std::optional<std::string> summary_text;
  std::optional<int64_t> summary_generated_at;
  std::optional<std::string> folder_id;
  std::string source_kind;
  std::optional<std::string> source_format;
  std::optional<std::string> redacted_export_path;
  std::optional<int64_t> redacted_export_at;
  std::optional<int64_t> redaction_scanned_at;
  std::string media_kind;
  std::string origin;
  std::optional<std::string> enhanced_notes_md;
  std::optional<int64_t> enhanced_notes_generated_at;
  std::optional<std::string> transcript_digest_md;
  std::optional<std::string> transcript_digest_hash;
  std::optional<double> timecode_offset_seconds;
  bool timecode_offset_enabled = false;
  std::optional<double> timecode_frame_rate;
  bool timecode_drop_frame = false;
  std::optional<std::string> timecode_source;
  std::string paragraph_style;
  std::optional<std::string> enhanced_notes_by;
  std::optional<std::string> follow_up;
  // The code of the failure (util/result.hpp's names) beside error_code, which names the step.
  std::optional<std::string> failure_code;

  bool operator==(const JobRow&) const = default;
};

// Whether the job's transcript has a timeline: media and subtitles do; a document's passages
// have no times (they are stored as 0 to 0).
bool has_timeline(const JobRow& job);

inline constexpr int JOB_COLUMN_COUNT = 49;

// Spliced into every SELECT of whole jobs so that the record occupies result positions 0 to 48;
// a query may select further columns after them.
inline constexpr std::string_view JOB_COLUMNS =
    "id, name, original_path, local_copy_path, duration_seconds, language, diarization_enabled, "
    "max_speakers, model_id, hotwords_json, power_profile, status, stage, progress_pct, "
    "error_code, error_message, created_at, updated_at, finished_at, txt_path, docx_path, "
    "srt_path, vtt_path, pipeline_profile_json, metadata_json, summary_text, "
    "summary_generated_at, folder_id, source_kind, source_format, redacted_export_path, "
    "redacted_export_at, redaction_scanned_at, media_kind, origin, enhanced_notes_md, "
    "enhanced_notes_generated_at, transcript_digest_md, transcript_digest_hash, "
    "timecode_offset_seconds, timecode_offset_enabled, timecode_frame_rate, timecode_drop_frame, "
    "timecode_source, paragraph_style, detected_language, enhanced_notes_by, follow_up, "
    "failure_code";

// Maps result positions 0 to 48; the first value of an unfit storage class fails the row.
Result<JobRow> read_job_row(const Statement& row);
// The status stored at `index`: TEXT holding one of the five words.
Result<JobStatus> column_job_status(const Statement& row, int index);

// None when no job has this id; "get job {id}: {cause}" on any database or decode failure.
// Runs on a connection the caller already holds.
Result<std::optional<JobRow>> get_job_row(Connection& conn, std::string_view id);

// All 49 fields in declared order; absent values and non-finite floats are null.
void to_json(nlohmann::ordered_json& j, const JobRow& job);
// The same members written straight into a reply buffer, then the `engine_family` of the job's
// model, which the views send beside the row.
void write_json(util::JsonWriter& out, const JobRow& job, std::string_view engine_family);
void from_json(const nlohmann::ordered_json& j, JobRow& job);

}  // namespace tolvanmere::db
