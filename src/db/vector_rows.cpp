/*
 * Reads stored embeddings, their encoding stamps and the database's change signals through SQLite,
 * and asks the vector extension for distances and nearest rows. Bulk reads hand each row to a
 * callback while the statement stands on it, whereas StoredVectorReader and VectorDistance keep
 * prepared statements and reset them before each use. Vectors travel as raw float blobs, and those
 * read from vec_segments pass one size check before their bytes are used.
 */
#include "db/vector_rows.hpp"

#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tolvanmere::db {
namespace {

// The blob of column `col` as `dim` floats; none when it is not a blob of that size.
std::optional<std::span<const float>> float_column(const Statement& stmt, int col,
                                                   std::size_t dim) {
  // The type and size are checked before the pointer is taken, since a blob of another length
  // would make the span run past its end: for dim 3 exactly 12 bytes are accepted. The span points
  // into SQLite's own memory and holds only until the statement is stepped, reset or finalized.
  if (sqlite3_column_type(stmt.handle(), col) != SQLITE_BLOB ||
      static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), col)) != dim * sizeof(float)) {
    return std::nullopt;
  }
  const auto* floats = static_cast<const float*>(sqlite3_column_blob(stmt.handle(), col));
  return std::span<const float>(floats, dim);
}

std::string other_size(std::int64_t id) {
  return fmt::format("stored vector of segment {} has another size", id);
}

}  // namespace

Result<std::int64_t> data_version(Connection& conn) {
  // The value does not move for commits made on this same connection; those have to be noticed
  // through the change hook.
  auto stmt = TRY(conn.prepare("PRAGMA data_version"));
  auto row = TRY(stmt.step());
  if (!row) return fail("no data_version");
  return stmt.get_int(0);
}

std::string database_file(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  // SQLite may return a null pointer here, from which a std::string must not be built.
  return file ? std::string(file) : std::string();
}

void* set_change_hook(Connection& conn, ChangeHook hook, void* context) {
  // SQLite keeps a single update hook per connection, so this call displaces an earlier one, and a
  // null hook turns the notices off.
  return sqlite3_update_hook(conn.handle(), hook, context);
}

Result<std::optional<std::int64_t>> count_embedding_rows(Connection& conn) {
  auto count = TRY(conn.prepare("SELECT count(*) FROM segment_embedding_meta"));
  // A failed step gives none rather than an error, while a failed prepare above is still returned
  // as an error.
  if (auto row = count.step(); row && *row) return std::optional<std::int64_t>(count.get_int(0));
  return std::optional<std::int64_t>();
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> segment_id_range(Connection& conn) {
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  auto bounds = TRY(conn.prepare("SELECT min(id), max(id) FROM segments"));
  auto row = TRY(bounds.step());
  // An aggregate without GROUP BY yields a row even for an empty table, with NULL in both columns,
  // so the NULL test is what detects that there are no segments.
  if (!row || bounds.is_null(0)) return Range();
  return Range(std::pair(bounds.get_int(0), bounds.get_int(1)));
}

Status each_stored_vector(Connection& conn, std::int64_t first, std::int64_t last, std::size_t dim,
                          const std::function<Status(std::int64_t, std::span<const float>)>& fn) {
  auto stmt = TRY(
      conn.prepare("SELECT rowid, embedding FROM vec_segments WHERE rowid >= ?1 AND rowid <= ?2"));
  stmt.bind(1, first);
  stmt.bind(2, last);
  while (true) {
    auto row = TRY(stmt.step());
    if (!row) return {};
    const std::int64_t id = stmt.get_int(0);
    auto floats = float_column(stmt, 1, dim);
    if (!floats) return fail(other_size(id));
    // The span is valid only during this call, because the next step reuses the memory; a callback
    // that keeps the vector must copy it. An error from the callback ends the walk and is
    // returned.
    TRY(fn(id, *floats));
  }
}

Status each_embedding_stamp(Connection& conn,
                            std::optional<std::pair<std::int64_t, std::int64_t>> range,
                            const std::function<void(std::int64_t, std::int64_t)>& fn) {
  auto stmt =
      TRY(range ? conn.prepare("SELECT segment_id, encoded_at FROM segment_embedding_meta WHERE "
                               "segment_id >= ?1 AND segment_id <= ?2")
                : conn.prepare("SELECT segment_id, encoded_at FROM segment_embedding_meta"));
  // The statement without a range has no parameters, so there is nothing to bind in that case.
  if (range) {
    stmt.bind(1, range->first);
    stmt.bind(2, range->second);
  }
  while (true) {
    auto row = TRY(stmt.step());
    if (!row) return {};
    fn(stmt.get_int(0), stmt.get_int(1));
  }
}

Result<StoredVectorReader> StoredVectorReader::open(Connection& conn) {
  auto vector = TRY(conn.prepare("SELECT embedding FROM vec_segments WHERE rowid = ?1"));
  auto stamp =
      TRY(conn.prepare("SELECT encoded_at FROM segment_embedding_meta WHERE segment_id = ?1"));
  return StoredVectorReader(std::move(vector), std::move(stamp));
}

Result<bool> StoredVectorReader::read(std::int64_t id, std::span<float> out) {
  vector_.reset();
  vector_.bind(1, id);
  auto row = TRY(vector_.step());
  if (!row) return false;
  // out.size() is the expected dimension, so the copy below fills `out` exactly. When the row is
  // missing or has another size, `out` is left untouched.
  auto floats = float_column(vector_, 0, out.size());
  if (!floats) return fail(other_size(id));
  std::memcpy(out.data(), floats->data(), out.size_bytes());
  return true;
}

Result<std::optional<std::int64_t>> StoredVectorReader::stamp(std::int64_t id) {
  stamp_.reset();
  stamp_.bind(1, id);
  auto row = TRY(stamp_.step());
  if (!row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stamp_.get_int(0));
}

// The ids go in as one JSON array, which json_each turns into rows, so a single statement text
// serves a list of any length: ids 4 and 9 become [4,9]. The result can be shorter than k, as an
// id without a stored vector yields no row.
Result<std::vector<std::int64_t>> nearest_among(Connection& conn, std::span<const float> query,
                                                std::span<const std::int64_t> ids, std::size_t k) {
  auto stmt = TRY(conn.prepare(
      "SELECT rowid FROM vec_segments WHERE embedding MATCH ?1 AND k = ?2 AND rowid IN "
      "(SELECT value FROM json_each(?3))"));
  // SQLITE_STATIC makes SQLite read the caller's floats without copying; they stay in place until
  // the local statement is gone.
  const int rc =
      sqlite3_bind_blob64(stmt.handle(), 1, query.data(), query.size_bytes(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return fail(fmt::format("bind parameter 1: {}", sqlite3_errstr(rc)));
  stmt.bind(2, static_cast<std::int64_t>(k));
  const std::string id_list = fmt::format("[{}]", fmt::join(ids, ","));
  stmt.bind(3, id_list);
  std::vector<std::int64_t> out;
  while (true) {
    auto row = TRY(stmt.step());
    if (!row) return out;
    out.push_back(stmt.get_int(0));
  }
}

Result<VectorDistance> VectorDistance::open(Connection& conn, std::span<const float> query) {
  auto stmt = TRY(conn.prepare("SELECT vec_distance_l2(?1, ?2)"));
  return VectorDistance(std::move(stmt), query);
}

Result<double> VectorDistance::to(std::span<const float> vector) {
  // Bound in place (SQLITE_STATIC): the statement reads both while it steps.
  stmt_.reset();
  // Parameter 1 is the fixed query and parameter 2 the vector of this call.
  for (auto [index, floats] : {std::pair(1, query_), std::pair(2, vector)}) {
    const int rc = sqlite3_bind_blob64(stmt_.handle(), index, floats.data(), floats.size_bytes(),
                                       SQLITE_STATIC);
    if (rc != SQLITE_OK) {
      return fail(fmt::format("bind parameter {}: {}", index, sqlite3_errstr(rc)));
    }
  }
  auto row = TRY(stmt_.step());
  if (!row) return fail("no distance");
  return stmt_.get_double(0);
}

}  // namespace tolvanmere::db
