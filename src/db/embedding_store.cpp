/*
 * Keeps a segment's vector in vec_segments in step with its hash and model version in
 * segment_embedding_meta. The scan returns the stored hash and version beside each text and leaves
 * it to the caller to decide what is stale; the store step then writes one segment per
 * transaction. Marking a job as indexed is a separate statement outside that transaction.
 */
#include "db/embedding_store.hpp"

#include "db/run_bound.hpp"

namespace tolvanmere::db {
namespace {

// The LEFT JOIN keeps segments that have no bookkeeping row; their hash and version come back
// NULL.
constexpr std::string_view kScanSql =
    "SELECT s.id, s.job_id, s.text, m.text_hash, m.model_version\n"
    "  FROM segments s\n"
    "  LEFT JOIN segment_embedding_meta m ON m.segment_id = s.id\n";

Result<bool> segment_exists(Connection& conn, std::int64_t id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM segments WHERE id = ?1"));
  stmt.bind(1, id);
  return stmt.step();
}

// Must run inside the transaction that store_segment_embedding opens: a failure after the delete
// would otherwise leave the segment without its old vector.
Status write_one(Connection& conn, std::int64_t segment_id, std::span<const float> vector,
                 std::span<const std::uint8_t> text_hash, std::string_view version,
                 std::int64_t encoded_at) {
  if (auto done = run_bound(conn, "DELETE FROM vec_segments WHERE rowid = ?1",
                            [&](Statement& s) { s.bind(1, segment_id); });
      !done) {
    return fail(done.error().within("delete prior vec row"));
  }
  if (auto done = run_bound(conn, "INSERT INTO vec_segments(rowid, embedding) VALUES (?1, ?2)",
                            [&](Statement& s) {
                              s.bind(1, segment_id);
                              // The vector is stored as raw floats and its length is given in
                              // bytes, so 3 floats make 12.
                              s.bind_blob(2, vector.data(), vector.size_bytes());
                            });
      !done) {
    return fail(done.error().within("insert vec row"));
  }
  if (auto done = run_bound(
          conn,
          "INSERT INTO segment_embedding_meta(segment_id, text_hash, model_version, encoded_at)\n"
          "  VALUES (?1, ?2, ?3, ?4)\n"
          "  ON CONFLICT(segment_id) DO UPDATE SET\n"
          "    text_hash = excluded.text_hash,\n"
          "    model_version = excluded.model_version,\n"
          "    encoded_at = excluded.encoded_at",
          [&](Statement& s) {
            s.bind(1, segment_id);
            s.bind_blob(2, text_hash.data(), text_hash.size());
            s.bind(3, version);
            s.bind(4, encoded_at);
          });
      !done) {
    return fail(done.error().within("upsert meta"));
  }
  return {};
}

}  // namespace

Result<std::vector<EmbeddingScanRow>> scan_embedding_rows(Connection& conn,
                                                          std::optional<std::string_view> job) {
  std::string sql(kScanSql);
  if (job) sql += "  WHERE s.job_id = ?1\n";
  sql += "  ORDER BY s.id ASC";
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare dirty scan"));
  if (job) stmt->bind(1, *job);
  std::vector<EmbeddingScanRow> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error().within("collect dirty scan"));
    if (!*more) return rows;
    // A NULL here fails the whole scan, and the rows gathered so far are dropped.
    if (stmt->is_null(1) || stmt->is_null(2)) return fail("collect dirty scan: NULL text column");
    // NULL means a segment without a stored hash; a type other than BLOB is refused rather than
    // converted.
    const int hash_type = stmt->column_type(3);
    if (hash_type != SQLITE_NULL && hash_type != SQLITE_BLOB) {
      return fail("collect dirty scan: text_hash is not a BLOB");
    }
    EmbeddingScanRow row{stmt->get_int(0), stmt->get_text(1), stmt->get_text(2), std::nullopt,
                         stmt->get_opt_text(4)};
    if (hash_type == SQLITE_BLOB) row.text_hash = stmt->get_blob(3);
    rows.push_back(std::move(row));
  }
}

Result<bool> store_segment_embedding(Connection& conn, std::int64_t segment_id,
                                     std::span<const float> vector,
                                     std::span<const std::uint8_t> text_hash,
                                     std::string_view model_version, std::int64_t encoded_at) {
  // BEGIN fails inside an open transaction, so the caller must not hold one; returning without a
  // rollback leaves that transaction alone.
  if (auto begun = conn.exec("BEGIN"); !begun) return fail(begun.error().within("begin upsert tx"));
  auto rollback = [&](Error error) -> Result<bool> {
    // Some failures make SQLite end the transaction by itself, and a ROLLBACK after that would
    // only fail.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return fail(std::move(error));
  };
  // Looked up inside the transaction, so the segment cannot vanish between this check and the
  // writes.
  auto exists = segment_exists(conn, segment_id);
  if (!exists) return rollback(exists.error().within("upsert meta"));
  if (!*exists) {
    (void)conn.exec("ROLLBACK");
    return false;
  }
  if (auto done = write_one(conn, segment_id, vector, text_hash, model_version, encoded_at);
      !done) {
    return rollback(done.error());
  }
  // A COMMIT refused as busy leaves the transaction open, so it has to be rolled back before a
  // later BEGIN can work.
  if (auto committed = conn.exec("COMMIT"); !committed) {
    return rollback(committed.error().within("commit upsert"));
  }
  return true;
}

Status mark_job_indexed(Connection& conn, std::string_view job_id, std::int64_t at_ms) {
  // A first mark inserts the row and a later one overwrites it, so the call can be repeated;
  // either way dirty_count ends at 0.
  auto done = run_bound(conn,
                        "INSERT INTO job_embedding_status(job_id, last_indexed_at, dirty_count)\n"
                        "  VALUES (?1, ?2, 0)\n"
                        "  ON CONFLICT(job_id) DO UPDATE SET\n"
                        "    last_indexed_at = excluded.last_indexed_at,\n"
                        "    dirty_count = 0",
                        [&](Statement& s) { s.bind(1, job_id).bind(2, at_ms); });
  if (!done) return fail(done.error().within("mark job indexed"));
  return {};
}

}  // namespace tolvanmere::db
