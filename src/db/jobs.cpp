/*
 * Maps a `jobs` row to a JobRow, and the record to and from JSON, from one table that pairs column
 * names with member pointers. Reading a row walks that table in column order, while the JSON
 * functions walk a rearranged copy in declared order. In both, std::visit recovers the member's
 * type, and overload resolution then picks how the value is read or written. Path columns pass
 * through path_from_text on the way in and path_as_text on the way to JSON.
 */
#include "db/jobs.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <type_traits>
#include <variant>

#include "db/columns.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::db {

namespace {

using FieldPtr = std::variant<std::string JobRow::*, std::optional<std::string> JobRow::*,
                              int64_t JobRow::*, std::optional<int64_t> JobRow::*,
                              std::optional<double> JobRow::*, bool JobRow::*, JobStatus JobRow::*>;

// In the order of JobStatus.
constexpr std::array<std::string_view, 5> kStatusWords{"queued", "running", "done", "error",
                                                       "cancelled"};

// `name` serves as the JSON key; reading a row goes by position alone. The table must therefore
// match JOB_COLUMNS entry for entry: two swapped entries of the same type would exchange their
// values without an error.
struct JobField {
  std::string_view name;
  FieldPtr member;
};

// One table drives the row mapper and both JSON directions, in result-column order.
constexpr std::array<JobField, JOB_COLUMN_COUNT> FIELDS_BY_COLUMN{{
    {"id", &JobRow::id},
    {"name", &JobRow::name},
    {"original_path", &JobRow::original_path},
    {"local_copy_path", &JobRow::local_copy_path},
    {"duration_seconds", &JobRow::duration_seconds},
    {"language", &JobRow::language},
    {"diarization_enabled", &JobRow::diarization_enabled},
    {"max_speakers", &JobRow::max_speakers},
    {"model_id", &JobRow::model_id},
    {"hotwords_json", &JobRow::hotwords_json},
    {"power_profile", &JobRow::power_profile},
    {"status", &JobRow::status},
    {"stage", &JobRow::stage},
    {"progress_pct", &JobRow::progress_pct},
    {"error_code", &JobRow::error_code},
    {"error_message", &JobRow::error_message},
    {"created_at", &JobRow::created_at},
    {"updated_at", &JobRow::updated_at},
    {"finished_at", &JobRow::finished_at},
    {"txt_path", &JobRow::txt_path},
    {"docx_path", &JobRow::docx_path},
    {"srt_path", &JobRow::srt_path},
    {"vtt_path", &JobRow::vtt_path},
    {"pipeline_profile_json", &JobRow::pipeline_profile_json},
    {"metadata_json", &JobRow::metadata_json},
    {"summary_text", &JobRow::summary_text},
    {"summary_generated_at", &JobRow::summary_generated_at},
    {"folder_id", &JobRow::folder_id},
    {"source_kind", &JobRow::source_kind},
    {"source_format", &JobRow::source_format},
    {"redacted_export_path", &JobRow::redacted_export_path},
    {"redacted_export_at", &JobRow::redacted_export_at},
    {"redaction_scanned_at", &JobRow::redaction_scanned_at},
    {"media_kind", &JobRow::media_kind},
    {"origin", &JobRow::origin},
    {"enhanced_notes_md", &JobRow::enhanced_notes_md},
    {"enhanced_notes_generated_at", &JobRow::enhanced_notes_generated_at},
    {"transcript_digest_md", &JobRow::transcript_digest_md},
    {"transcript_digest_hash", &JobRow::transcript_digest_hash},
    {"timecode_offset_seconds", &JobRow::timecode_offset_seconds},
    {"timecode_offset_enabled", &JobRow::timecode_offset_enabled},
    {"timecode_frame_rate", &JobRow::timecode_frame_rate},
    {"timecode_drop_frame", &JobRow::timecode_drop_frame},
    {"timecode_source", &JobRow::timecode_source},
    {"paragraph_style", &JobRow::paragraph_style},
    {"detected_language", &JobRow::detected_language},
    {"enhanced_notes_by", &JobRow::enhanced_notes_by},
    {"follow_up", &JobRow::follow_up},
    {"failure_code", &JobRow::failure_code},
}};

// `detected_language` came to the table late: it is selected 46th but declared (and written to
// JSON) right after `language`.
constexpr int DETECTED_LANGUAGE_COLUMN = 45;
constexpr int DETECTED_LANGUAGE_DECLARED = 6;

// Moves one entry forward and keeps the order of the rest. Columns 0 to 5 stay in place, slot 6
// takes column 45, columns 6 to 44 shift to slots 7 to 45, and columns 46 to 48 keep their own
// positions.
constexpr std::array<JobField, JOB_COLUMN_COUNT> declared_order() {
  std::array<JobField, JOB_COLUMN_COUNT> fields{};
  int out = 0;
  for (int column = 0; column < JOB_COLUMN_COUNT; ++column) {
    // Tested before the current column is copied, so the moved entry lands between `language` and
    // `diarization_enabled`. `out` then passes 6 for good, and the entry is inserted once.
    if (out == DETECTED_LANGUAGE_DECLARED)
      fields[out++] = FIELDS_BY_COLUMN[DETECTED_LANGUAGE_COLUMN];
    // Skipping the column at its old place keeps the entries written at exactly JOB_COLUMN_COUNT;
    // a second copy would run past the array.
    if (column != DETECTED_LANGUAGE_COLUMN) fields[out++] = FIELDS_BY_COLUMN[column];
  }
  return fields;
}

constexpr std::array<JobField, JOB_COLUMN_COUNT> FIELDS_DECLARED = declared_order();

// Gives the status the same call shape as the other column types, so that the visitor in
// read_job_row needs no special case.
Status read_column(const Statement& row, int index, JobStatus& out) {
  out = TRY(column_job_status(row, index));
  return {};
}

// Preferred over the templates below because it is an exact match and no template. JSON has no NaN
// or infinity, so those become null just as an absent value does.
nlohmann::ordered_json json_value(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

template <class T>
nlohmann::ordered_json json_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// Takes the members that are not optional. A JobStatus becomes its word here through the to_json
// template in the header.
template <class T>
nlohmann::ordered_json json_value(const T& value) {
  return value;
}

// Paths cross to the page losslessly, also those that are no valid text (util/path_text.hpp).
bool is_path_field(std::string_view name) {
  return name.ends_with("_path");
}

// The first two overloads convert paths; as exact non-template matches they win over the template
// below, which passes the other types through.
std::string for_page(std::string_view name, const std::string& value) {
  return is_path_field(name) ? util::path_as_text(value) : value;
}

std::optional<std::string> for_page(std::string_view name,
                                    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return for_page(name, *value);
}

// Returns a reference to the argument without copying it, so the result lives only as long as the
// job it was taken from.
template <class T>
const T& for_page(std::string_view, const T& value) {
  return value;
}

template <class T>
void read_json_value(const nlohmann::ordered_json& j, T& out) {
  // Detects an optional by its `value_type`. std::string has a `value_type` too, its character
  // type, so it must be excluded or a string would be read as a single character.
  if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    if (j.is_null())
      out.reset();
    else
      out = j.get<typename T::value_type>();
  } else {
    // A null or a value of the wrong JSON type throws here, as these members have no absent state.
    out = j.get<T>();
  }
}

}  // namespace

// Decided by exclusion: a `source_kind` other than these two, even an empty one, counts as having
// a timeline.
bool has_timeline(const JobRow& job) {
  return job.source_kind != "document" && job.source_kind != "app_doc";
}

// Indexes the words by the enumerator's number, so a new status needs its word at the same
// position in kStatusWords. The view refers to static storage and stays valid.
std::string_view job_status_text(JobStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

std::optional<JobStatus> parse_job_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
    if (kStatusWords[i] == text) return static_cast<JobStatus>(i);
  }
  return std::nullopt;
}

Result<JobStatus> column_job_status(const Statement& row, int index) {
  const auto text = TRY(column_text(row, index));
  const auto status = parse_job_status(text);
  // A stored word outside the five fails the read and does not fall back to a default. With
  // 'paused' in column 11 the text is "column 11 `status`: expected a job status, found 'paused'".
  if (!status) {
    return fail(fmt::format("column {} `{}`: expected a job status, found '{}'", index,
                            row.column_name(index), text));
  }
  return *status;
}

Result<JobRow> read_job_row(const Statement& row) {
  JobRow job;
  // Positions start at 0 and must be the first columns of the SELECT; further columns of the query
  // are left unread. The first column that fails ends the loop, and no partial job is returned.
  for (int column = 0; column < JOB_COLUMN_COUNT; ++column) {
    TRY(std::visit([&](auto member) { return read_column(row, column, job.*member); },
                   FIELDS_BY_COLUMN[column].member));
  }
  // The library's text columns hold a path in its text form (util/path_text.hpp).
  job.original_path = util::path_from_text(job.original_path);
  if (job.local_copy_path) job.local_copy_path = util::path_from_text(*job.local_copy_path);
  return job;
}

Result<std::optional<JobRow>> get_job_row(Connection& conn, std::string_view id) {
  // Puts the job's id before the cause, so the prepare, step and decode failures below read alike.
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("get job {}", id)));
  };
  auto stmt = conn.prepare(fmt::format("SELECT {} FROM jobs WHERE id = ?1", JOB_COLUMNS));
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, id);
  auto has_row = stmt->step();
  if (!has_row) return failed(has_row.error());
  // No row is a successful answer with an empty optional, distinct from the error returned when
  // the step itself fails.
  if (!*has_row) return std::nullopt;
  auto job = read_job_row(*stmt);
  if (!job) return failed(job.error());
  return std::move(*job);
}

// From the column table, which also reads the row back and streams it: no list of its own.
void to_json(nlohmann::ordered_json& j, const JobRow& job) {
  j = nlohmann::ordered_json::object();
  for (const auto& field : FIELDS_DECLARED) {
    j[field.name] = std::visit(
        [&](auto member) { return json_value(for_page(field.name, job.*member)); }, field.member);
  }
}

void write_json(util::JsonWriter& out, const JobRow& job, std::string_view engine_family) {
  out.begin_object();
  for (const auto& field : FIELDS_DECLARED) {
    out.key(field.name);
    std::visit(
        [&](auto member) {
          // Status is the one type turned into its word by hand here, since this path does not go
          // through the nlohmann conversions that to_json relies on.
          if constexpr (std::is_same_v<decltype(member), JobStatus JobRow::*>)
            out.value(job_status_text(job.*member));
          else
            out.value(for_page(field.name, job.*member));
        },
        field.member);
  }
  out.key("engine_family").value(engine_family);
  out.end_object();
}

void from_json(const nlohmann::ordered_json& j, JobRow& job) {
  for (const auto& field : FIELDS_DECLARED) {
    // Each key must be present, even for an absent value, which is sent as null: at() throws on a
    // missing one. Extra keys such as `engine_family` are ignored. Fields read before a throw stay
    // changed in `job`.
    const auto& value = j.at(field.name);
    std::visit(
        [&](auto member) {
          read_json_value(value, job.*member);
          // Undoes for_page for the path fields, so a path that went out through to_json comes
          // back through the matching conversion. An absent optional path is left alone.
          if constexpr (std::is_same_v<decltype(member), std::string JobRow::*>) {
            if (is_path_field(field.name)) job.*member = util::path_from_text(job.*member);
          } else if constexpr (std::is_same_v<decltype(member),
                                              std::optional<std::string> JobRow::*>) {
            if (is_path_field(field.name) && job.*member)
              job.*member = util::path_from_text(*(job.*member));
          }
        },
        field.member);
  }
}

}  // namespace tolvanmere::db
