#pragma once
// The notes around a meeting: the user's notes of a job, the draft typed for a recording before
// its job exists, the enhanced notes on the job row, and the merge that puts a prep's agenda on
// top of either. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// None without a notes row. "get_notes {job}: {cause}".
Result<std::optional<std::string>> get_notes(Connection& conn, std::string_view job_id);
// Keeps created_at of an existing row. "upsert_notes {job}: {cause}".
Status upsert_notes(Connection& conn, std::string_view job_id, std::string_view content);

// None without a draft row. "get_draft {recording}: {cause}".
Result<std::optional<std::string>> get_draft(Connection& conn, std::string_view recording_id);
// "upsert_draft {recording}: {cause}".
Status upsert_draft(Connection& conn, std::string_view recording_id, std::string_view content);
// When a draft that never became a job is old enough to go. One reading of the clock decides
// nothing: a clock set days ahead at one start would take the user's words with it. A draft
// older than `max_age_ms` is counted at each start on a distinct (UTC) day that finds it old,
// and goes once `sightings` such starts saw it, or at the first when what it holds is blank or
// kept in a job's notes. A start that finds it young sets the count back to 0.
struct DraftAging {
  std::int64_t max_age_ms = 0;
  unsigned sightings = 0;
};
// One start's look at the drafts at `now_ms`, in one transaction, its counts kept in
// draft_sightings; how many drafts were deleted. The error is SQLite's message.
Result<std::int64_t> age_drafts(Connection& conn, const DraftAging& rule, std::int64_t now_ms);

// An empty text stores NULL. "job not found: {job}" or "set enhanced notes {job}: {cause}".
Status set_enhanced_notes(Connection& conn, std::string_view job_id, std::string_view notes);

// The prep's trimmed notes above `current` (separated by a rule), unless they are empty or
// already contained in it.
std::string merge_prep_notes(std::string_view prep_notes, std::string_view current);

}  // namespace tolvanmere::db
