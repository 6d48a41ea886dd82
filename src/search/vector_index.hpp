#pragma once
// The nearest-vector list of the library search without reading every stored vector per query.
// Each connection keeps the vectors of vec_segments in memory as 1,024 signed bytes with a scale
// and the squared length of the float vector, read once through vec0's own table, window by
// window of segment ids (a full scan costs seconds on a large library, vec0's nearest-vector
// query a few hundred milliseconds per search). The byte form ranks the whole library with byte
// products; the closest few hundred, and every other that the error bound of the byte form does
// not rule out, are then measured by sqlite-vec's own distance function against
// the stored floats, which the copy keeps in a file-backed mapping beside the library (reading a
// single vector back through vec0 costs about a millisecond, more than the search may take), so
// every distance handed out is the one vec0 itself reports.
//
// The copy follows the file: SQLite's update hook of the connection notes every segment whose
// bookkeeping row was written or deleted, or whose segment row was deleted (these are read again
// before the next search, so a rolled-back write leaves nothing behind), and a commit by another
// connection (another process on the same library) is found through PRAGMA data_version and
// settled by comparing the bookkeeping rows. The stored files are unchanged: vec_segments stays
// the one store of vectors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

// How many of the closest vectors by the byte products are measured against the float query
// first (never fewer than the list asked for); more follow where the bound of the byte products
// cannot rule them out.
inline constexpr std::size_t kRerankCandidates = 400;

struct NearestSegment {
  std::int64_t segment_id = 0;
  double distance = 0;  // Euclidean, sqlite-vec's own figure
};

// Caller holds the database lock. The `k` stored vectors nearest to `query`, nearest first: the
// list vec0's own nearest-vector query gives, equal distances in its order too. "vector index:
// {}" on failure; a query of the wrong size is refused.
Result<std::vector<NearestSegment>> nearest_segments(db::Connection& conn,
                                                     std::span<const float> query, std::size_t k);

// One step of loading (or bringing up to date) the connection's copy now, so that the first
// search does not pay for it: each call holds the database for one window of segment ids. The
// number of vectors held once the copy is complete; none while windows remain.
Result<std::optional<std::size_t>> warm_vector_index(db::Connection& conn);

}  // namespace tolvanmere::search
