/*
 * Reads a job's speakers, highlights and redactions into typed rows. Each public reader hands its
 * SQL, a step name and a lambda to one template, which prepares the statement, binds the job id,
 * steps through the result and collects the rows. The lambda lists its fields in the order of the
 * SELECT columns, so the two must be changed together. A failure at any stage returns only the
 * error and drops the rows read so far, while a job without rows gives an empty vector.
 */
#include "db/annotations.hpp"

#include "db/columns.hpp"

namespace tolvanmere::db {
namespace {

// Runs `sql` bound to the job id and maps every row with `read`; `name` names the step in texts.
template <class Row, class Read>
Result<std::vector<Row>> load_rows(Connection& conn, std::string_view name, std::string_view sql,
                                   std::string_view job_id, Read read) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare " + std::string(name)));
  stmt->bind(1, job_id);
  std::vector<Row> rows;
  // The flag only chooses the error text: a failed first step is named "query list_speakers", a
  // failure on the second or a later one "decode list_speakers row".
  for (bool first = true;; first = false) {
    auto has_row = stmt->step();
    if (!has_row) {
      return fail(has_row.error().within((first ? "query " : "decode ") + std::string(name) +
                                         (first ? "" : " row")));
    }
    if (!*has_row) return rows;
    // A fresh row for each pass keeps optional fields of the previous row from carrying over.
    Row row;
    if (auto ok = read(*stmt, row); !ok) {
      return fail(ok.error().within("decode " + std::string(name) + " row"));
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace

Result<std::vector<SpeakerRow>> load_job_speakers(Connection& conn, std::string_view job_id) {
  return load_rows<SpeakerRow>(
      conn, "list_speakers",
      "SELECT job_id, speaker_key, display_name, color FROM speakers WHERE job_id = ?1 "
      "ORDER BY speaker_key ASC",
      job_id, [](const Statement& row, SpeakerRow& out) {
        return read_columns(row, out.job_id, out.speaker_key, out.display_name, out.color);
      });
}

Result<std::vector<HighlightRow>> load_job_highlights(Connection& conn, std::string_view job_id) {
  // Highlights that share both segment and start have no further sort key, so their relative order
  // is left to SQLite.
  return load_rows<HighlightRow>(
      conn, "list_highlights",
      "SELECT id, job_id, segment_id, start_char, end_char, color, note, created_at "
      "FROM highlights WHERE job_id = ?1 ORDER BY segment_id ASC, start_char ASC",
      job_id, [](const Statement& row, HighlightRow& out) {
        return read_columns(row, out.id, out.job_id, out.segment_id, out.start_char, out.end_char,
                            out.color, out.note, out.created_at);
      });
}

Result<std::vector<RedactionRow>> load_job_redactions(Connection& conn, std::string_view job_id) {
  return load_rows<RedactionRow>(
      conn, "list_redactions",
      "SELECT id, job_id, segment_id, start_char, end_char, start_ms, end_ms, entity_type, "
      "user_confirmed FROM redactions WHERE job_id = ?1 ORDER BY segment_id ASC, start_char ASC",
      job_id, [](const Statement& row, RedactionRow& out) {
        return read_columns(row, out.id, out.job_id, out.segment_id, out.start_char, out.end_char,
                            out.start_ms, out.end_ms, out.entity_type, out.user_confirmed);
      });
}

}  // namespace tolvanmere::db
