/*
 * Stores the assistant's edits in `assistant_edits`, reads them back, and updates their status and
 * word position. Both readers share one column list and one row mapper, and statuses pass through
 * a word table on the way in and out. The update functions report success even when no row
 * matched, because they don't look at the number of changed rows.
 */
#include "db/assistant_edits.hpp"

#include <array>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "db/statements.hpp"

namespace tolvanmere::db {
namespace {

// The words stand in the order of the EditStatus values, because both conversions below use the
// position as the enum value. A new status needs its word at the same position.
constexpr std::array<std::string_view, 7> kStatusWords{"pending",  "applied", "accepted", "kept",
                                                       "rejected", "undone",  "stale"};

// The order must match the arguments of read_columns in read_edit.
constexpr std::string_view kEditColumns =
    "id, job_id, segment_id, word_start, old_text, new_text, class, reason, audio_check, status, "
    "client, batch_id, created_at, resolved_at";

Result<AssistantEditRow> read_edit(const Statement& row) {
  AssistantEditRow e;
  std::string status;
  TRY(read_columns(row, e.id, e.job_id, e.segment_id, e.word_start, e.old_text, e.new_text,
                   e.edit_class, e.reason, e.audio_check, status, e.client, e.batch_id,
                   e.created_at, e.resolved_at));
  e.status = parse_edit_status(status);
  return e;
}

}  // namespace

std::string_view edit_status_name(EditStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

EditStatus parse_edit_status(std::string_view word) {
  // Position 0 is skipped because "pending" is also the fallback. "kept" matches at i = 3, which
  // is EditStatus::kept.
  for (std::size_t i = 1; i < kStatusWords.size(); ++i) {
    if (kStatusWords[i] == word) return static_cast<EditStatus>(i);
  }
  return EditStatus::pending;
}

// The row's id and resolved_at are ignored. The new id is read from the connection, so no other
// insert may run on it in between; the mutex held by the caller ensures that.
Result<std::int64_t> insert_assistant_edit(Connection& conn, const AssistantEditRow& e) {
  TRY(execute(
      conn,
      "INSERT INTO assistant_edits (job_id, segment_id, word_start, old_text, new_text, class, "
      "reason, audio_check, status, client, batch_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10, ?11, ?12)",
      e.job_id, e.segment_id, e.word_start, e.old_text, e.new_text, e.edit_class, e.reason,
      e.audio_check, edit_status_name(e.status), e.client, e.batch_id, e.created_at));
  return conn.last_insert_rowid();
}

// An outer error means that the query or the row failed; an empty optional inside a success means
// that there is no such edit.
Result<std::optional<AssistantEditRow>> load_assistant_edit(Connection& conn, std::int64_t id) {
  auto stmt =
      TRY(conn.prepare(fmt::format("SELECT {} FROM assistant_edits WHERE id = ?1", kEditColumns)));
  stmt.bind(1, id);
  auto has_row = TRY(stmt.step());
  if (!has_row) return std::optional<AssistantEditRow>();
  auto edit = TRY(read_edit(stmt));
  return std::optional<AssistantEditRow>(std::move(edit));
}

Result<std::vector<AssistantEditRow>> list_assistant_edits(Connection& conn,
                                                           std::string_view job_id) {
  auto stmt = conn.prepare(
      fmt::format("SELECT {} FROM assistant_edits WHERE job_id = ?1 ORDER BY id", kEditColumns));
  if (!stmt) return fail(stmt.error().within("prepare list assistant edits"));
  stmt->bind(1, job_id);
  std::vector<AssistantEditRow> edits;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error().within("list assistant edits"));
    if (!*more) return edits;
    auto edit = read_edit(*stmt);
    if (!edit) return fail(edit.error().within("read assistant edit"));
    edits.push_back(std::move(*edit));
  }
}

Status set_assistant_edit_status(Connection& conn, std::int64_t id, EditStatus status,
                                 std::int64_t resolved_at) {
  TRY(execute(conn, "UPDATE assistant_edits SET status = ?2, resolved_at = ?3 WHERE id = ?1", id,
              edit_status_name(status), resolved_at));
  return {};
}

// The comparison is strict and settled edits keep their start. With after = 4 and delta = 2, a
// pending edit at word 7 moves to 9, while one at word 4 stays.
Status shift_assistant_edits(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                             std::int64_t after, std::int64_t delta, std::int64_t except_id) {
  TRY(execute(
      conn,
      "UPDATE assistant_edits SET word_start = word_start + ?4 WHERE job_id = ?1 AND "
      "segment_id = ?2 AND word_start > ?3 AND id != ?5 AND status IN ('pending', 'applied')",
      job_id, segment_id, after, delta, except_id));
  return {};
}

Status set_assistant_edit_start(Connection& conn, std::int64_t id, std::int64_t word_start) {
  TRY(execute(conn, "UPDATE assistant_edits SET word_start = ?2 WHERE id = ?1", id, word_start));
  return {};
}

Result<std::optional<JobLanguages>> read_job_languages(Connection& conn, std::string_view job_id) {
  auto stmt = TRY(conn.prepare("SELECT detected_language, language FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  auto row = TRY(stmt.step());
  if (!row) return std::optional<JobLanguages>();
  // The pair follows the SELECT order: detected language first, chosen language second. An
  // existing job with neither still yields a pair, unlike a missing job.
  JobLanguages languages;
  TRY(read_columns(stmt, languages.first, languages.second));
  return std::optional<JobLanguages>(std::move(languages));
}

}  // namespace tolvanmere::db
