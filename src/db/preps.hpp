#pragma once
// The meeting prep as jobs see it: its read form and hotwords, and the two steps with which the
// meeting hand-over links a finished recording's job to its prep and puts it on an assistant's
// follow-up list. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/folders.hpp"
#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct PrepTerm {
  std::string term;
  std::string source;
  bool ticked = false;
  std::optional<std::string> kind;
  std::optional<std::uint32_t> count;
  bool chosen = false;
  bool operator==(const PrepTerm&) const = default;
};
TOLVANMERE_JSON_RECORD(PrepTerm, term, source, ticked, (kind, util::json_omit_empty),
                       (count, util::json_omit_empty),
                       (chosen, util::json_omit_empty, util::json_flag_if_set))

struct MeetingPrep {
  std::string id;
  std::string title;
  std::optional<std::int64_t> planned_at;
  std::string notes_md;
  std::optional<std::string> language;
  std::optional<std::string> folder_id;
  std::vector<std::string> people;
  std::vector<PrepTerm> vocabulary;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string context_md;
  std::optional<std::int64_t> context_updated_at;
  std::optional<std::string> context_updated_by;
  std::optional<std::string> made_by;
  bool operator==(const MeetingPrep&) const = default;
};
TOLVANMERE_JSON_RECORD(MeetingPrep, id, title, planned_at, notes_md, language, folder_id, people,
                       vocabulary, created_at, updated_at, context_md, context_updated_at,
                       context_updated_by, made_by)

// Spliced into every SELECT of whole preps so that they occupy result positions 0 to 13.
inline constexpr std::string_view PREP_COLUMNS =
    "id, title, planned_at, notes_md, language, folder_id, people_json, vocabulary_json, "
    "created_at, updated_at, context_md, context_updated_at, context_updated_by, made_by";

// A people or vocabulary list that does not parse reads as empty; the row still reads.
Result<MeetingPrep> read_prep_row(const Statement& row);
std::vector<std::string> parse_prep_people(std::string_view json);
std::vector<PrepTerm> parse_prep_vocabulary(std::string_view json);

// The first row of `sql` (one ?1 parameter) or none; the database's error otherwise.
Result<std::optional<MeetingPrep>> query_prep_row(Connection& conn, std::string_view sql,
                                                  std::string_view param);

// None when the job, its link or its prep is missing. "prep for job {id}: {cause}".
Result<std::optional<MeetingPrep>> prep_for_job(Connection& conn, std::string_view job_id);

// People, then ticked terms: trimmed, without empty ones or ones holding a comma, each once
// regardless of letter case (the first written form wins).
std::vector<std::string> prep_hotwords(const MeetingPrep& prep);

// "set follow-up {id}: {cause}". An unknown job changes nothing and succeeds.
Status set_follow_up(Connection& conn, std::string_view job_id,
                     const std::optional<std::string>& value);

// Moves the recording's prep link onto the job (one transaction), then marks an unfiled job of
// an assistant-made prep as that assistant's.
Status promote_recording_link(Connection& conn, std::string_view recording_id,
                              std::string_view job_id);

// What the follow-up decision needs of the assistant access settings.
struct FollowUpAccess {
  bool enabled = false;
  bool meeting_follow_up = false;
  FolderSharing sharing;
};

// Puts the job on the follow-up list ("waiting") when the assistant may follow it up.
Status mark_for_follow_up(Connection& conn, const FollowUpAccess& access, std::string_view job_id);

}  // namespace tolvanmere::db
