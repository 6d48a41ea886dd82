/*
 * Stores detected spans in the redactions table, then lets them be counted, confirmed, deleted or
 * read back joined with their segments. Storing opens its own transaction, so the connection must
 * not be inside one already. Both review calls go through one helper that takes a statement
 * touching no row as an error. Failures come back as results whose text gains the name of the
 * failing step.
 */
#include "db/redaction_rows.hpp"

#include <fmt/format.h>

namespace tolvanmere::db {
namespace {

// A span counts as stored when job, segment, both offsets and entity type agree; the times are not
// compared. A span found again therefore keeps its row, its times and its user_confirmed value.
constexpr std::string_view kInsert =
    "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
    "entity_type, user_confirmed)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, 0\n"
    "WHERE NOT EXISTS (SELECT 1 FROM redactions WHERE job_id = ?1 AND segment_id = ?2 AND "
    "start_char = ?3 AND end_char = ?4 AND entity_type = ?7)";

// `sql` must take the redaction id as ?1 and the job id as ?2.
Status review(Connection& conn, std::string_view label, std::string_view sql,
              std::int64_t redaction_id, std::string_view job_id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within(fmt::format("{} {}", label, redaction_id)));
  if (auto done = stmt->bind(1, redaction_id).bind(2, job_id).run(); !done) {
    return fail(done.error().within(fmt::format("{} {}", label, redaction_id)));
  }
  // SQLite counts matched rows, not altered values: confirming a confirmed row succeeds, while
  // rejecting the same row twice fails the second time.
  if (conn.changes() == 0) {
    return fail(fmt::format("{}: no row for id={} job_id={}", label, redaction_id, job_id));
  }
  return {};
}

}  // namespace

Status ensure_redaction_index(Connection& conn) {
  // The existence check of every insert looks a span up by job and segment; without this index
  // each insert would scan the whole table.
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS redactions_job_segment_range "
      "ON redactions(job_id, segment_id, start_char, end_char)");
}

Result<std::uint64_t> insert_redaction_batches(
    Connection& conn, const std::vector<std::vector<NewRedactionRow>>& batches) {
  if (auto indexed = ensure_redaction_index(conn); !indexed) {
    return fail(indexed.error().within("create redactions index"));
  }
  // One outer transaction with a savepoint per segment: a failing segment is rolled back alone
  // and the segments stored before it stay, without a commit to disk per segment.
  if (auto begun = conn.exec("BEGIN"); !begun)
    return fail(begun.error().within("begin insert_redactions tx"));
  // Commits on the error paths too, which is what keeps the batches before a failing one. A failed
  // commit replaces whatever result was passed in.
  auto finish = [&conn](Result<std::uint64_t> result) -> Result<std::uint64_t> {
    if (auto committed = conn.exec("COMMIT"); !committed) {
      (void)conn.exec("ROLLBACK");
      return fail(committed.error().within("commit insert_redactions tx"));
    }
    return result;
  };
  std::uint64_t total = 0;
  for (const std::vector<NewRedactionRow>& rows : batches) {
    if (rows.empty()) continue;
    if (auto begun = conn.exec("SAVEPOINT redact_segment"); !begun) {
      return finish(fail(begun.error().within("begin insert_redactions tx")));
    }
    // ROLLBACK TO undoes the batch but leaves the savepoint open, so RELEASE must follow.
    // Returning through `finish` also ends the loop: later batches are not tried.
    auto rollback = [&](Error text) -> Result<std::uint64_t> {
      (void)conn.exec("ROLLBACK TO redact_segment");
      (void)conn.exec("RELEASE redact_segment");
      return finish(fail(std::move(text)));
    };
    std::uint64_t count = 0;
    {
      auto stmt = conn.prepare(kInsert);
      if (!stmt) return rollback(stmt.error().within("prepare insert_redactions"));
      for (const NewRedactionRow& row : rows) {
        // A statement that has run must be reset before it takes new values; all seven are bound
        // again, so none carries over from the previous row.
        stmt->reset();
        auto done = stmt->bind(1, row.job_id)
                        .bind(2, row.segment_id)
                        .bind(3, row.start_char)
                        .bind(4, row.end_char)
                        .bind(5, row.start_ms)
                        .bind(6, row.end_ms)
                        .bind(7, row.entity_type)
                        .run();
        if (!done) return rollback(done.error().within("insert redaction"));
        // Adds 0 for a span already stored. With batches of 3 and 2 spans, one of the first three
        // known, the total is 2 + 2 = 4; if the second batch fails, the 2 rows stay stored but the
        // caller gets the error.
        count += static_cast<std::uint64_t>(conn.changes());
      }
    }
    if (auto released = conn.exec("RELEASE redact_segment"); !released) {
      return rollback(released.error().within("commit insert_redactions tx"));
    }
    total += count;
  }
  return finish(total);
}

Result<std::uint64_t> count_redactions(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM redactions WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within("prepare count_redactions"));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("query count_redactions"));
  return static_cast<std::uint64_t>(*row ? stmt->get_int(0) : 0);
}

Status confirm_redaction(Connection& conn, std::int64_t redaction_id, std::string_view job_id) {
  return review(conn, "confirm_redaction",
                "UPDATE redactions SET user_confirmed = 1 WHERE id = ?1 AND job_id = ?2",
                redaction_id, job_id);
}

Status reject_redaction(Connection& conn, std::int64_t redaction_id, std::string_view job_id) {
  return review(conn, "reject_redaction", "DELETE FROM redactions WHERE id = ?1 AND job_id = ?2",
                redaction_id, job_id);
}

// The inner join needs the segment to exist; the left join keeps spans whose segment has no
// document chunk, with both chunk bytes empty. document_chunks is keyed by segment, so a redaction
// appears at most once. An error midway discards the rows already read.
Result<std::vector<ExportJoinRow>> load_redaction_join_rows(Connection& conn,
                                                            std::string_view job_id,
                                                            std::string_view label) {
  auto stmt = conn.prepare(
      "SELECT r.id, r.start_char, r.end_char, r.entity_type, r.user_confirmed, s.text, "
      "dc.byte_start, dc.byte_end, s.position\n"
      "FROM redactions r\n"
      "JOIN segments s ON s.id = r.segment_id\n"
      "LEFT JOIN document_chunks dc ON dc.segment_id = r.segment_id\n"
      "WHERE r.job_id = ?1\n"
      "ORDER BY s.position ASC, r.start_char ASC");
  if (!stmt) return fail(stmt.error().within(fmt::format("prepare {} join", label)));
  stmt->bind(1, job_id);
  std::vector<ExportJoinRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within(fmt::format("decode {} row", label)));
    if (!*row) return rows;
    ExportJoinRow r;
    r.redaction_id = stmt->get_int(0);
    r.start_char = stmt->get_int(1);
    r.end_char = stmt->get_int(2);
    r.entity_type = stmt->get_text(3);
    r.user_confirmed = stmt->get_int(4) != 0;
    r.segment_text = stmt->get_text(5);
    r.chunk_byte_start = stmt->get_opt_int(6);
    r.chunk_byte_end = stmt->get_opt_int(7);
    rows.push_back(std::move(r));
  }
}

}  // namespace tolvanmere::db
