#pragma once
// The assistant's reads and writes around a meeting: the newest job of a prep, the segments a
// job has, the prep made for a job and who made it, and a prep's context notes. The error of each
// is SQLite's message; the caller names the step. Each runs on a connection whose mutex the
// caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/jobs.hpp"
#include "db/preps.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// The id of the prep's most recently created job; none when it has none.
Result<std::optional<std::string>> latest_job_of_prep(Connection& conn, std::string_view prep_id);

// How many segments the job has.
Result<std::int64_t> count_job_segments(Connection& conn, std::string_view job_id);

struct PrepForJob {
  std::string id;
  std::string title;
  std::int64_t planned_at = 0;
  std::optional<std::string> folder_id;
  std::int64_t created_at = 0;
  std::string job_id;
};
// A prep made for the job (created_at = updated_at).
Status insert_prep_for_job(Connection& conn, const PrepForJob& prep);

// True when the prep exists and was made for a job.
Result<bool> prep_made_for_job(Connection& conn, std::string_view prep_id);

Status set_prep_made_by(Connection& conn, std::string_view prep_id, std::string_view made_by);

// context_md with the time and client of the change.
Status save_prep_context(Connection& conn, std::string_view prep_id, std::string_view markdown,
                         std::int64_t at, std::string_view client);

// Every job but the built-in documents, newest first, with its number of segments. Texts:
// "prepare list_jobs: ", "query list_jobs: ", "decode list_jobs row: ".
Result<std::vector<std::pair<JobRow, std::int64_t>>> list_jobs_with_segment_counts(
    Connection& conn);

// Preps no job was recorded for, by planned time (unplanned last), with their number of files;
// and meeting jobs (those waiting for a follow-up when `waiting_only`), newest first and at most
// `rows`, with whether they have notes. Texts: "prepare list_meetings: ", "query list_meetings:
// ", "decode list_meetings row: ".
Result<std::vector<std::pair<MeetingPrep, std::uint64_t>>> list_upcoming_preps(Connection& conn);
Result<std::vector<std::pair<JobRow, bool>>> list_meeting_jobs(Connection& conn, bool waiting_only,
                                                               std::uint32_t rows);

// The speaker's display name, only while it is still `expected`; the rows changed. The error is
// SQLite's message.
Result<std::int64_t> rename_speaker_if(Connection& conn, std::string_view job_id,
                                       std::string_view speaker_key, std::string_view expected,
                                       std::string_view new_name);

}  // namespace tolvanmere::db
