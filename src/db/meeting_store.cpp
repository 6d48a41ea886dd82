/*
 * Runs the queries and updates around jobs, their preps and their speakers on the caller's
 * connection. The three list functions share one pattern: a row's own columns come first, for the
 * row reader to decode, and one computed value follows them. Their errors say whether preparing,
 * querying or decoding failed, and an error midway drops the rows read so far.
 */
#include "db/meeting_store.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"

namespace tolvanmere::db {

// None when no job refers to the prep.
Result<std::optional<std::string>> latest_job_of_prep(Connection& conn, std::string_view prep_id) {
  auto stmt =
      TRY(conn.prepare("SELECT id FROM jobs WHERE prep_id = ?1 ORDER BY created_at DESC LIMIT 1"));
  stmt.bind(1, prep_id);
  auto row = TRY(stmt.step());
  if (!row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt.get_text(0));
}

Result<std::int64_t> count_job_segments(Connection& conn, std::string_view job_id) {
  auto stmt = TRY(conn.prepare("SELECT COUNT(*) FROM segments WHERE job_id = ?1"));
  stmt.bind(1, job_id);
  auto row = TRY(stmt.step());
  return row ? stmt.get_int(0) : 0;
}

// Six values fill seven columns: ?5 serves as both created_at and updated_at, so a new prep starts
// with the two equal.
Status insert_prep_for_job(Connection& conn, const PrepForJob& prep) {
  TRY(execute(conn,
              "INSERT INTO meeting_preps (id, title, planned_at, folder_id, created_at, "
              "updated_at, made_for_job)\nVALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)",
              prep.id, prep.title, prep.planned_at, prep.folder_id, prep.created_at, prep.job_id));
  return {};
}

// False both for a prep whose made_for_job is NULL and for an id without a row; the column is read
// only when a row came.
Result<bool> prep_made_for_job(Connection& conn, std::string_view prep_id) {
  auto stmt = TRY(conn.prepare("SELECT made_for_job IS NOT NULL FROM meeting_preps WHERE id = ?1"));
  stmt.bind(1, prep_id);
  auto row = TRY(stmt.step());
  return row && stmt.get_int(0) != 0;
}

Status set_prep_made_by(Connection& conn, std::string_view prep_id, std::string_view made_by) {
  TRY(execute(conn, "UPDATE meeting_preps SET made_by = ?2 WHERE id = ?1", prep_id, made_by));
  return {};
}

// Replaces the context together with its time and client, so the three always describe the same
// save. The prep's own updated_at is left as it was.
Status save_prep_context(Connection& conn, std::string_view prep_id, std::string_view markdown,
                         std::int64_t at, std::string_view client) {
  TRY(execute(conn,
              "UPDATE meeting_preps SET context_md = ?2, context_updated_at = ?3, "
              "context_updated_by = ?4 WHERE id = ?1",
              prep_id, markdown, at, client));
  return {};
}

Result<std::vector<std::pair<JobRow, std::int64_t>>> list_jobs_with_segment_counts(
    Connection& conn) {
  // Built once, as nothing in it varies between calls. The rowid breaks ties, so of two jobs with
  // the same created_at the one with the higher rowid comes first.
  static const std::string sql = fmt::format(
      "SELECT {}, (SELECT COUNT(*) FROM segments s WHERE s.job_id = jobs.id) FROM jobs "
      "WHERE source_kind <> 'app_doc' ORDER BY created_at DESC, rowid DESC",
      JOB_COLUMNS);
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare list_jobs"));
  std::vector<std::pair<JobRow, std::int64_t>> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error().within("query list_jobs"));
    if (!*more) return rows;
    auto job = read_job_row(*stmt);
    if (!job) return fail(job.error().within("decode list_jobs row"));
    // Columns count from 0, so the segment count, selected right after the job's columns, has the
    // index JOB_COLUMN_COUNT.
    rows.emplace_back(std::move(*job), stmt->get_int(JOB_COLUMN_COUNT));
  }
}

// A prep leaves this list as soon as any job names it. SQLite sorts NULL first, so planned_at IS
// NULL (0 or 1) leads the order: planned times 200, NULL and 100 come out as 100, 200, NULL.
Result<std::vector<std::pair<MeetingPrep, std::uint64_t>>> list_upcoming_preps(Connection& conn) {
  static const std::string sql = fmt::format(
      "SELECT {}, (SELECT COUNT(*) FROM meeting_prep_files f WHERE f.prep_id = meeting_preps.id) "
      "FROM meeting_preps WHERE NOT EXISTS (SELECT 1 FROM jobs j WHERE j.prep_id = "
      "meeting_preps.id) ORDER BY planned_at IS NULL, planned_at, created_at",
      PREP_COLUMNS);
  auto preps = conn.prepare(sql);
  if (!preps) return fail(preps.error().within("prepare list_meetings"));
  std::vector<std::pair<MeetingPrep, std::uint64_t>> out;
  for (;;) {
    auto more = preps->step();
    if (!more) return fail(more.error().within("query list_meetings"));
    if (!*more) return out;
    auto prep = read_prep_row(*preps);
    if (!prep) return fail(prep.error().within("decode list_meetings row"));
    // The file count follows PREP_COLUMNS, so 14 must equal the number of columns in that list; a
    // column added there moves the count.
    out.emplace_back(std::move(*prep), static_cast<std::uint64_t>(preps->get_int(14)));
  }
}

Result<std::vector<std::pair<JobRow, bool>>> list_meeting_jobs(Connection& conn, bool waiting_only,
                                                               std::uint32_t rows) {
  // Built anew on each call, unlike the other lists, because waiting_only changes the text. Only
  // fixed text is put in this way; the row limit is bound.
  std::string sql = fmt::format(
      "SELECT {}, EXISTS(SELECT 1 FROM meeting_notes n WHERE n.job_id = jobs.id AND "
      "trim(n.content_md) <> '') FROM jobs WHERE origin = 'meeting' {} ORDER BY created_at "
      "DESC, rowid DESC LIMIT ?1",
      JOB_COLUMNS, waiting_only ? "AND follow_up = 'waiting'" : "");
  auto jobs = conn.prepare(sql);
  if (!jobs) return fail(jobs.error().within("prepare list_meetings"));
  // Widening from unsigned keeps the limit from turning negative, which SQLite would take as no
  // limit; 0 gives an empty list.
  jobs->bind(1, static_cast<int64_t>(rows));
  std::vector<std::pair<JobRow, bool>> out;
  for (;;) {
    auto more = jobs->step();
    if (!more) return fail(more.error().within("query list_meetings"));
    if (!*more) return out;
    auto job = read_job_row(*jobs);
    if (!job) return fail(job.error().within("decode list_meetings row"));
    out.emplace_back(std::move(*job), jobs->get_int(JOB_COLUMN_COUNT) != 0);
  }
}

// Compares and sets in one statement: the name changes only while it still equals `expected`, so a
// rename made in the meantime is not overwritten. With "Speaker 1" expected and "Anna" stored, no
// row matches.
Result<std::int64_t> rename_speaker_if(Connection& conn, std::string_view job_id,
                                       std::string_view speaker_key, std::string_view expected,
                                       std::string_view new_name) {
  return execute(conn,
                 "UPDATE speakers SET display_name = ?4 WHERE job_id = ?1 AND "
                 "speaker_key = ?2 AND display_name = ?3",
                 job_id, speaker_key, expected, new_name);
}

}  // namespace tolvanmere::db
