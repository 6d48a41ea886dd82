#pragma once
// The nearest-vector list of the library search without reading every stored vector per query.
// Each connection keeps the vectors of vec_segments in memory as 1,024 signed bytes with a scale
// and the squared length of the float vector (a quarter of the float size), read once on first
// use straight from vec0's chunk tables (vec0's own full scan reads each vector's chunk anew and
// takes minutes on a large library). The byte form ranks the whole library with byte products;
// the closest few hundred are ranked again by their distance from the float query, which differs
// from the stored floats' by a few thousandths at most. (Reading those few hundred float vectors
// back through vec0 costs milliseconds each, more than the whole search may take.)
//
// The copy follows the file: SQLite's update hook of the connection notes every segment whose
// vector or bookkeeping row was written or deleted (these are read again before the next search,
// so a rolled-back write leaves nothing behind), and a commit by another connection (another
// process on the same library) is found through PRAGMA data_version and settled by comparing the
// bookkeeping rows. The stored files are unchanged: vec_segments stays the one store of vectors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

// How many of the closest vectors by the byte products are ranked again against the float query
// (at least; never fewer than the list asked for).
inline constexpr std::size_t kRerankCandidates = 400;

struct NearestSegment {
  std::int64_t segment_id = 0;
  double distance = 0;  // Euclidean, as vec_segments measures it (to a few thousandths)
};

// Caller holds the database lock. The `k` stored vectors nearest to `query`, nearest first, equal
// distances by segment id. "vector index: {}" on failure; a query of the wrong size is refused.
Result<std::vector<NearestSegment>> nearest_segments(db::Connection& conn,
                                                     std::span<const float> query, std::size_t k);

// Loads (or brings up to date) the connection's copy now, so that the first search does not pay
// for it; the number of vectors held.
Result<std::size_t> warm_vector_index(db::Connection& conn);

}  // namespace tolvanmere::search
