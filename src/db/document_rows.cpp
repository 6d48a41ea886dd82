/*
 * Runs each import clean-up query as a single statement on the caller's connection, opening no
 * transaction, and uses SQLite's C interface for the file path and the checkpoint.
 */
#include "db/document_rows.hpp"

namespace tolvanmere::db {

Result<std::int64_t> delete_last_segments(Connection& conn, std::string_view job_id,
                                          std::int64_t max_rows) {
  // The inner SELECT picks the rows because DELETE takes no ORDER BY or LIMIT in a default SQLite
  // build. With positions 0 to 9 and max_rows 4, rows 9, 8, 7 and 6 go.
  auto stmt = TRY(
      conn.prepare("DELETE FROM segments WHERE id IN (SELECT id FROM segments WHERE job_id = ?1 "
                   "ORDER BY position DESC LIMIT ?2)"));
  stmt.bind(1, job_id).bind(2, max_rows);
  TRY(stmt.run());
  return static_cast<std::int64_t>(conn.changes());
}

Status delete_job_speakers(Connection& conn, std::string_view job_id) {
  auto stmt = TRY(conn.prepare("DELETE FROM speakers WHERE job_id = ?1"));
  stmt.bind(1, job_id);
  return stmt.run();
}

Result<std::vector<std::string>> failed_document_jobs_with_segments(Connection& conn) {
  auto stmt = TRY(conn.prepare(
      "SELECT id FROM jobs WHERE source_kind NOT IN ('audio', 'app_doc') "
      "AND status IN ('error', 'cancelled') "
      "AND EXISTS (SELECT 1 FROM segments WHERE segments.job_id = jobs.id) ORDER BY created_at"));
  std::vector<std::string> ids;
  while (TRY(stmt.step())) ids.push_back(stmt.get_text(0));
  return ids;
}

std::filesystem::path library_file(Connection& conn) {
  // SQLite gives null or an empty name when there is no file; both become an empty path.
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  return file ? std::filesystem::path(file) : std::filesystem::path();
}

// The passive form copies what it can without waiting for readers or writers.
void copy_log_back(Connection& conn, bool empty) {
  (void)sqlite3_wal_checkpoint_v2(conn.handle(), nullptr,
                                  empty ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                  nullptr, nullptr);
}

}  // namespace tolvanmere::db
