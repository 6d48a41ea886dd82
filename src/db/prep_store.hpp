#pragma once
// Meeting preps as the prep editor sees them: their JSON forms, their attached files, the
// upcoming list, saving, deleting and the context note, and the links from jobs and recordings.
// Each function runs on a connection whose mutex the caller holds and takes no lock of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/preps.hpp"
#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct FileTerm {
  std::string term;
  std::string kind;
  std::uint32_t count = 0;
  bool operator==(const FileTerm&) const = default;
};
TOLVANMERE_JSON_RECORD(FileTerm, term, kind, count)

struct PrepFileRow {
  std::string path;
  std::string display_name;
  std::vector<FileTerm> terms;
  std::optional<std::string> library_job_id;
  std::int64_t added_at = 0;
};

struct PrepFile {
  PrepFileRow row;
  bool exists = false;
};

struct PrepWithFiles {
  MeetingPrep prep;
  std::vector<PrepFile> files;
};

struct UpcomingPrep {
  std::string id;
  std::string title;
  std::optional<std::int64_t> planned_at;
  std::size_t term_count = 0;
};
TOLVANMERE_JSON_RECORD(UpcomingPrep, id, title, planned_at, term_count)

// One save of a whole prep; an absent id creates the prep under a new one.
struct SavePrep {
  std::optional<std::string> id;
  std::string title;
  std::optional<std::int64_t> planned_at;
  std::string notes_md;
  std::optional<std::string> language;
  std::optional<std::string> folder_id;
  std::vector<std::string> people;
  std::vector<PrepTerm> vocabulary;
  std::optional<std::string> context_md;
};

// ---- JSON forms (compact, keys in a fixed order) ----
nlohmann::ordered_json to_json(const PrepFile& file);
nlohmann::ordered_json to_json(const PrepWithFiles& prep);
std::string compact(const nlohmann::ordered_json& json);

// A stored list of file terms; anything that breaks a rule reads as empty.
std::vector<FileTerm> parse_file_terms(std::string_view json);
// The path names something that is not a directory (links followed); never fails.
bool prep_file_exists(const std::string& path);
PrepFile to_prep_file(PrepFileRow row);

// ---- Reads ----
// "prep for recording {id}: {cause}"; none when the recording has no (live) link.
Result<std::optional<MeetingPrep>> prep_for_recording(Connection& conn,
                                                      std::string_view recording_id);
// Oldest first. "prepare list_files: ", "query list_files: ", "decode prep file: ".
Result<std::vector<PrepFileRow>> list_files(Connection& conn, std::string_view prep_id);
Result<PrepWithFiles> prep_with_files(Connection& conn, MeetingPrep prep);
// "get prep {id}: {cause}"; none when no prep has the id.
Result<std::optional<MeetingPrep>> get_prep(Connection& conn, std::string_view prep_id);
// Preps no job names yet: dated ones by time, then undated ones, ties by creation.
Result<std::vector<UpcomingPrep>> list_upcoming(Connection& conn);
// The stored texts of the prep's files in listing order.
Result<std::vector<std::string>> prep_file_texts(Connection& conn, std::string_view prep_id);

// ---- Writes ----
// One upsert, the context note on creation, the row read back. No transaction of its own.
Result<MeetingPrep> save_prep(Connection& conn, const SavePrep& request);
// Replaces the context note, authored by "user". "prep {id} not found" when none has the id.
Status save_prep_context(Connection& conn, std::string_view prep_id, std::string_view content);
// The schema's rules drop the files and clear the links. "delete prep {id}: {cause}".
Status delete_prep(Connection& conn, std::string_view prep_id);
Status touch_prep(Connection& conn, std::string_view prep_id);
// Inserts or refreshes one attached file (keeping added_at and library_job_id), then touches
// the prep.
Status upsert_prep_file(Connection& conn, std::string_view prep_id, std::string_view path,
                        std::string_view display_name, std::string_view text,
                        const std::vector<FileTerm>& terms);
Status detach_prep_file(Connection& conn, std::string_view prep_id, std::string_view path);
Status set_prep_file_library_job(Connection& conn, std::string_view prep_id, std::string_view path,
                                 std::string_view job_id);

// ---- Links ----
// Sets the job's prep, hotwords and (when it has none) folder, and merges the prep's notes into
// the job's notes, all in one transaction.
Status link_job_to_prep(Connection& conn, std::string_view job_id, std::string_view prep_id);
// Writes or (without a prep) removes the recording's link. "link recording {id}: {cause}".
Status link_recording(Connection& conn, std::string_view recording_id,
                      const std::optional<std::string>& prep_id);
// Merges the prep's notes into the recording's draft; the draft afterwards.
Result<std::optional<std::string>> merge_prep_into_draft(Connection& conn,
                                                         std::string_view recording_id,
                                                         std::string_view prep_id);

}  // namespace tolvanmere::db
