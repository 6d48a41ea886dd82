/*
 * Keeps translation rows in segment_translations, picked by segment and target language; where a
 * job is given, its rows are found through the segments table. A run's results enter with edited 0
 * and edit_version 0, a correction by hand sets edited and raises the version, and the listing
 * returns both kinds in transcript order. A later replacement deletes corrected rows together with
 * the rest, so their versions start over.
 */
#include "db/translations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/statements.hpp"
#include "util/ids.hpp"

namespace tolvanmere::db {

Result<std::uint64_t> replace_translations(
    Connection& conn, const std::vector<std::pair<std::int64_t, std::string>>& results,
    std::string_view job_id, std::string_view target_lang) {
  // A clock set before 1970 would give a negative time; it is stored as 0 instead. One value
  // serves the whole run, so its rows share created_at and updated_at.
  const std::int64_t now = std::max<std::int64_t>(util::now_unix_ms(), 0);
  auto tx = TRY(begin(conn, "replace_translations tx"));
  // The delete comes before the inserts and covers the whole language, not just the segments in
  // `results`: with rows for segments 1, 2 and 3 and results for 1 and 2, segment 3 ends without a
  // translation.
  auto deleted = execute(conn,
                         "DELETE FROM segment_translations\n"
                         "WHERE target_lang = ?2\n"
                         "AND segment_id IN (SELECT id FROM segments WHERE job_id = ?1)",
                         job_id, target_lang);
  if (!deleted) return fail(deleted.error().within("delete old translations"));
  // Only segments still in the job: one deleted while the model worked is passed over.
  auto insert = conn.prepare(
      "INSERT INTO segment_translations\n"
      "(segment_id, target_lang, text, edited, edit_version, created_at, updated_at)\n"
      "SELECT ?1, ?2, ?3, 0, 0, ?4, ?4\n"
      "WHERE EXISTS (SELECT 1 FROM segments WHERE id = ?1 AND job_id = ?5)");
  if (!insert) return fail(insert.error().within("prepare insert translation"));
  std::uint64_t stored = 0;
  for (const auto& [segment_id, text] : results) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the binds on each pass.
    insert->reset();
    insert->bind(1, segment_id).bind(2, target_lang).bind(3, text).bind(4, now).bind(5, job_id);
    if (auto done = insert->run(); !done) {
      return fail(done.error().within(fmt::format("insert translation seg {}", segment_id)));
    }
    // Adds 1 for a stored row and 0 when the EXISTS test found no such segment in the job, so
    // three results with one segment gone return 2.
    stored += static_cast<std::uint64_t>(conn.changes());
  }
  TRY(commit(tx, "commit replace_translations tx"));
  return stored;
}

Result<std::vector<TranslationRow>> list_translations(Connection& conn, std::string_view job_id,
                                                      std::string_view target_lang) {
  auto stmt = conn.prepare(
      "SELECT t.segment_id, t.target_lang, t.text, t.edited, t.edit_version,\n"
      "t.created_at, t.updated_at\n"
      "FROM segment_translations t\n"
      "JOIN segments s ON s.id = t.segment_id\n"
      "WHERE s.job_id = ?1 AND t.target_lang = ?2\n"
      "ORDER BY s.position ASC");
  if (!stmt) return fail(stmt.error().within("prepare list_translations_for_job"));
  stmt->bind(1, job_id).bind(2, target_lang);
  std::vector<TranslationRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("decode translation"));
    if (!*row) return rows;
    // SQLite columns can hold values of another type than declared, and its getters convert
    // silently. Checking first turns a NULL or mistyped value into an error instead of an empty
    // text or a 0. Columns 1 and 2 are the language and the text; the other five are integers.
    for (int i = 0; i < 7; ++i) {
      const int expected = (i == 1 || i == 2) ? SQLITE_TEXT : SQLITE_INTEGER;
      if (stmt->column_type(i) != expected) {
        return fail(fmt::format("decode translation: column {} has the wrong type", i));
      }
    }
    rows.push_back({stmt->get_int(0), stmt->get_text(1), stmt->get_text(2), stmt->get_int(3) != 0,
                    stmt->get_int(4), stmt->get_int(5), stmt->get_int(6)});
  }
}

// Tries the update first and inserts only when no row matched, then reads the version back because
// the UPDATE computes it inside SQL. Both paths count alike: a row from a run goes from 0 to 1 at
// its first correction, and a row created here starts at 1.
Result<std::int64_t> update_segment_translation(Connection& conn, std::int64_t segment_id,
                                                std::string_view target_lang,
                                                std::string_view text) {
  const std::int64_t now = std::max<std::int64_t>(util::now_unix_ms(), 0);
  auto changed =
      execute(conn,
              "UPDATE segment_translations\n"
              "SET text = ?3, edited = 1, edit_version = edit_version + 1, updated_at = ?4\n"
              "WHERE segment_id = ?1 AND target_lang = ?2",
              segment_id, target_lang, text, now);
  if (!changed) return fail(changed.error().within("update translation"));
  if (*changed == 0) {
    // A segment the run left untranslated (or one split off since) is translated by hand: the
    // row starts as an edited one.
    auto inserted = execute(conn,
                            "INSERT INTO segment_translations\n"
                            "(segment_id, target_lang, text, edited, edit_version, "
                            "created_at, updated_at)\n"
                            "SELECT ?1, ?2, ?3, 1, 1, ?4, ?4\n"
                            "WHERE EXISTS (SELECT 1 FROM segments WHERE id = ?1)",
                            segment_id, target_lang, text, now);
    if (!inserted) return fail(inserted.error().within("insert translation"));
    // Nothing inserted means the EXISTS test failed, so the segment itself is missing; this is the
    // one case reported as not_found.
    if (*inserted == 0) {
      return fail(ErrorCode::not_found,
                  fmt::format("segment not found: segment_id={}", segment_id));
    }
  }
  auto version = query_int(conn,
                           "SELECT edit_version FROM segment_translations\n"
                           "WHERE segment_id = ?1 AND target_lang = ?2",
                           segment_id, target_lang);
  if (!version) return fail(version.error().within("read edit_version"));
  return version;
}

Status delete_translations(Connection& conn, std::string_view job_id,
                           std::string_view target_lang) {
  // Rows of the job in other languages stay. Finding nothing to delete is a success too, so a
  // repeated call does no harm.
  auto done = execute(conn,
                      "DELETE FROM segment_translations\n"
                      "WHERE target_lang = ?2\n"
                      "AND segment_id IN (SELECT id FROM segments WHERE job_id = ?1)",
                      job_id, target_lang);
  if (!done) return fail(done.error().within("delete_translations"));
  return {};
}

}  // namespace tolvanmere::db
