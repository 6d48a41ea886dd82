#pragma once
// What the in-memory copy of the stored vectors reads from the library: the data version and
// the change hook by which it follows writes, the file it sits beside, the vectors and their
// bookkeeping stamps (one at a time or by rowid window, without copying), and the vector
// extension's own distance. Each runs on a connection whose mutex the caller holds; the errors
// are SQLite's messages unless named.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// PRAGMA data_version: changes when another connection commits. "no data_version" without a row.
Result<std::int64_t> data_version(Connection& conn);

// The main database's file; empty for a library held in memory.
std::string database_file(Connection& conn);

// Called for every row an ordinary table of the connection inserts, updates or deletes, with the
// operation (kRowDeleted for a delete), the database and table names and the rowid.
using RowId = sqlite3_int64;
using ChangeHook = void (*)(void* context, int operation, const char* database, const char* table,
                            RowId rowid);
inline constexpr int kRowDeleted = SQLITE_DELETE;
// Sets the connection's one change hook; the context of the hook it replaced.
void* set_change_hook(Connection& conn, ChangeHook hook, void* context);

// The number of bookkeeping rows; none when the count could not be read.
Result<std::optional<std::int64_t>> count_embedding_rows(Connection& conn);

// The lowest and highest segment id; none without segments.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> segment_id_range(Connection& conn);

// Each stored vector whose rowid lies in [first, last], in no defined order, read in place.
// "stored vector of segment {id} has another size" for one that is not `dim` floats.
Status each_stored_vector(Connection& conn, std::int64_t first, std::int64_t last, std::size_t dim,
                          const std::function<Status(std::int64_t, std::span<const float>)>& fn);

// Each bookkeeping row's segment id and encoding time, of the segments in [first, last] when a
// range is given.
Status each_embedding_stamp(Connection& conn,
                            std::optional<std::pair<std::int64_t, std::int64_t>> range,
                            const std::function<void(std::int64_t, std::int64_t)>& fn);

// One segment's vector and stamp at a time, through statements prepared once.
class StoredVectorReader {
 public:
  static Result<StoredVectorReader> open(Connection& conn);
  // Copies the vector into `out`; false when the segment has none. "stored vector of segment
  // {id} has another size" for one that is not out.size() floats.
  Result<bool> read(std::int64_t id, std::span<float> out);
  // The encoding time of the segment's bookkeeping row; none without one.
  Result<std::optional<std::int64_t>> stamp(std::int64_t id);

 private:
  StoredVectorReader(Statement vector, Statement stamp)
      : vector_(std::move(vector)), stamp_(std::move(stamp)) {}
  Statement vector_;
  Statement stamp_;
};

// The first `k` of the given segments in the order of the extension's own nearest-vector query
// (where distances tie, the order of its storage, which only it knows).
Result<std::vector<std::int64_t>> nearest_among(Connection& conn, std::span<const float> query,
                                                std::span<const std::int64_t> ids, std::size_t k);

// The extension's L2 distance from one query to many vectors; neither is copied, so both must
// outlive the calls.
class VectorDistance {
 public:
  static Result<VectorDistance> open(Connection& conn, std::span<const float> query);
  // "no distance" without a row.
  Result<double> to(std::span<const float> vector);

 private:
  VectorDistance(Statement stmt, std::span<const float> query)
      : stmt_(std::move(stmt)), query_(query) {}
  Statement stmt_;
  std::span<const float> query_;
};

}  // namespace tolvanmere::db
