/*
 * Runs single SQL statements that add, change or remove highlights and mark single words as
 * checked. The highlight statements match on the job as well as on the row or segment, so an id
 * from another job changes nothing and comes back as an error. That error comes from the count of
 * changed rows, which one_row turns into a Status for the update and delete calls. Word checks
 * ignore the count, so repeating one succeeds.
 */
#include "db/highlight_edits.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {
namespace {

// "{command}: no row for id={id} job_id={job}" when the statement matched nothing.
Status one_row(const Result<std::int64_t>& changed, std::string_view command, std::int64_t id,
               std::string_view job_id) {
  if (!changed) return fail(changed.error().within(fmt::format("{} {}", command, id)));
  // SQLite counts the rows an UPDATE matches even when the new value equals the old one, so zero
  // means that no row has this id and job, not that nothing differed.
  if (*changed == 0)
    return fail(fmt::format("{}: no row for id={} job_id={}", command, id, job_id));
  return {};
}

}  // namespace

Result<std::int64_t> insert_highlight(Connection& conn, std::string_view job_id,
                                      std::int64_t segment_id, std::int64_t start_char,
                                      std::int64_t end_char, std::string_view color,
                                      const std::optional<std::string>& note) {
  // A highlight hangs on one segment of one job; a segment of another job is refused in the
  // same statement that writes the row.
  auto inserted = execute(
      conn,
      "INSERT INTO highlights (job_id, segment_id, start_char, end_char, color, note, created_at) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
      "WHERE EXISTS (SELECT 1 FROM segments WHERE id = ?2 AND job_id = ?1)",
      job_id, segment_id, start_char, end_char, color, note, now_unix_seconds());
  if (!inserted) return fail(inserted.error().within("add_highlight"));
  // Zero rows means the EXISTS test failed: the segment is unknown or belongs to another job.
  if (*inserted == 0) {
    return fail(fmt::format("add_highlight: no segment id={} in job_id={}", segment_id, job_id));
  }
  // Read straight after the insert, since a later insert on this connection would replace the
  // value.
  return conn.last_insert_rowid();
}

Status delete_highlight_row(Connection& conn, std::int64_t highlight_id, std::string_view job_id) {
  auto deleted =
      execute(conn, "DELETE FROM highlights WHERE id = ?1 AND job_id = ?2", highlight_id, job_id);
  return one_row(deleted, "delete_highlight", highlight_id, job_id);
}

Status update_highlight_color_row(Connection& conn, std::int64_t highlight_id,
                                  std::string_view job_id, std::string_view color) {
  auto updated = execute(conn, "UPDATE highlights SET color = ?3 WHERE id = ?1 AND job_id = ?2",
                         highlight_id, job_id, color);
  return one_row(updated, "update_highlight_color", highlight_id, job_id);
}

Status update_highlight_note_row(Connection& conn, std::int64_t highlight_id,
                                 std::string_view job_id, const std::optional<std::string>& note) {
  std::optional<std::string> stored;
  if (note) {
    // A note of "  ab " is stored as "ab", and one of only spaces leaves `stored` empty, which
    // writes NULL.
    std::string_view trimmed = util::trim_unicode_space(*note);
    if (!trimmed.empty()) stored = std::string(trimmed);
  }
  auto updated = execute(conn, "UPDATE highlights SET note = ?3 WHERE id = ?1 AND job_id = ?2",
                         highlight_id, job_id, stored);
  return one_row(updated, "update_highlight_note", highlight_id, job_id);
}

Status set_word_checked_row(Connection& conn, std::string_view job_id, std::int64_t start_ms,
                            std::int64_t end_ms, bool checked) {
  if (checked) {
    // OR IGNORE leaves an existing mark as it is, with its first checked_at.
    auto marked = execute(conn,
                          "INSERT OR IGNORE INTO word_reviews (job_id, start_ms, end_ms, "
                          "checked_at) VALUES (?1, ?2, ?3, ?4)",
                          job_id, start_ms, end_ms, util::now_unix_ms());
    if (!marked) return fail(marked.error().within("mark word checked"));
    return {};
  }
  // Clearing a word that was never marked deletes no row and still succeeds.
  auto cleared =
      execute(conn, "DELETE FROM word_reviews WHERE job_id = ?1 AND start_ms = ?2 AND end_ms = ?3",
              job_id, start_ms, end_ms);
  if (!cleared) return fail(cleared.error().within("clear word check"));
  return {};
}

}  // namespace tolvanmere::db
