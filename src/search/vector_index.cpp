#include "search/vector_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "search/embedding_model.hpp"

namespace tolvanmere::search {
namespace {

constexpr std::size_t kDim = kEmbeddingDim;
constexpr std::int64_t kNoStamp = -1;

void encode_bytes(std::span<const float> v, std::int8_t* code, float& scale, float& norm2) {
  float largest = 0;
  double sum = 0;
  for (float x : v) {
    largest = std::max(largest, std::fabs(x));
    sum += static_cast<double>(x) * x;
  }
  norm2 = static_cast<float>(sum);
  scale = largest / 127.0f;
  if (scale == 0 || !std::isfinite(scale)) {
    scale = 0;
    std::fill(code, code + v.size(), std::int8_t{0});
    return;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    code[i] = static_cast<std::int8_t>(std::clamp(std::lrint(v[i] / scale), -127L, 127L));
  }
}

// The byte dot product; on x86-64 also built for AVX2, chosen when the program loads.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
std::int32_t
dot_bytes(const std::int8_t* a, const std::int8_t* b) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < kDim; ++i) {
    sum += static_cast<std::int16_t>(a[i]) * static_cast<std::int16_t>(b[i]);
  }
  return sum;
}

Result<std::int64_t> data_version(db::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA data_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no data_version");
  return stmt->get_int(0);
}

// vec0 keeps its vectors in chunks of many vectors, one blob each, and where each row lies in
// its rowid table; reading one vector through vec0 walks its chunk's blob from the start (some
// milliseconds each), so the copy is read chunk by chunk from those tables. Rows of a chunk whose
// validity bit is clear are deleted ones.
struct Placed {
  std::int64_t chunk = 0;
  std::int64_t offset = 0;
  std::int64_t id = 0;
};

// Calls `take(id, floats)` for every placed row that is valid; `missing(id)` for the others.
template <class Take, class Missing>
Status read_placed(db::Connection& conn, std::vector<Placed> placed, Take take, Missing missing) {
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.chunk != b.chunk ? a.chunk < b.chunk : a.offset < b.offset;
  });
  auto validity = conn.prepare("SELECT validity FROM vec_segments_chunks WHERE chunk_id = ?1");
  if (!validity) return fail(validity.error());
  auto vectors = conn.prepare("SELECT vectors FROM vec_segments_vector_chunks00 WHERE rowid = ?1");
  if (!vectors) return fail(vectors.error());
  for (std::size_t from = 0; from < placed.size();) {
    std::size_t to = from;
    while (to < placed.size() && placed[to].chunk == placed[from].chunk) ++to;
    validity->reset();
    validity->bind(1, placed[from].chunk);
    vectors->reset();
    vectors->bind(1, placed[from].chunk);
    auto has_bits = validity->step();
    if (!has_bits) return fail(has_bits.error());
    auto has_vectors = vectors->step();
    if (!has_vectors) return fail(has_vectors.error());
    const auto* bits =
        *has_bits && sqlite3_column_type(validity->handle(), 0) == SQLITE_BLOB
            ? static_cast<const std::uint8_t*>(sqlite3_column_blob(validity->handle(), 0))
            : nullptr;
    const std::size_t bit_bytes =
        bits ? static_cast<std::size_t>(sqlite3_column_bytes(validity->handle(), 0)) : 0;
    const auto* data = *has_vectors && sqlite3_column_type(vectors->handle(), 0) == SQLITE_BLOB
                           ? static_cast<const char*>(sqlite3_column_blob(vectors->handle(), 0))
                           : nullptr;
    const std::size_t bytes =
        data ? static_cast<std::size_t>(sqlite3_column_bytes(vectors->handle(), 0)) : 0;
    for (std::size_t i = from; i < to; ++i) {
      const auto offset = static_cast<std::size_t>(placed[i].offset);
      const bool valid = placed[i].offset >= 0 && offset / 8 < bit_bytes &&
                         (bits[offset / 8] >> (offset % 8) & 1u) != 0;
      if (!valid) {
        missing(placed[i].id);
        continue;
      }
      if ((offset + 1) * kDim * sizeof(float) > bytes) {
        return fail(fmt::format("vector of segment {} lies outside its chunk", placed[i].id));
      }
      float floats[kDim];
      std::memcpy(floats, data + offset * kDim * sizeof(float), sizeof floats);
      take(placed[i].id, std::span<const float>(floats, kDim));
    }
    from = to;
  }
  return {};
}

class VectorIndex {
 public:
  Status sync(db::Connection& conn) {
    // The connection's one update hook; nothing else of this program sets one. A connection
    // without it is one this copy has not followed (a new connection opened where a closed one
    // was), so the copy is loaded anew.
    if (sqlite3_update_hook(conn.handle(), &VectorIndex::note_change, this) != this) {
      loaded_ = false;
    }
    auto version = data_version(conn);
    if (!version) return fail(version.error());
    if (!loaded_) {
      touched_.clear();
      if (auto done = load_all(conn); !done) return done;
      version_ = *version;
      return {};
    }
    if (*version != version_) {
      if (auto done = compare_stamps(conn); !done) return done;
      version_ = *version;
    }
    if (touched_.empty()) return {};
    if (touched_.size() > std::max<std::size_t>(4096, ids_.size() / 8)) {
      touched_.clear();
      return load_all(conn);
    }
    auto where = conn.prepare(
        "SELECT chunk_id, chunk_offset FROM vec_segments_rowids WHERE rowid = ?1 AND chunk_id "
        "IS NOT NULL");
    if (!where) return fail(where.error());
    auto stamp =
        conn.prepare("SELECT encoded_at FROM segment_embedding_meta WHERE segment_id = ?1");
    if (!stamp) return fail(stamp.error());
    std::vector<Placed> placed;
    for (std::int64_t id : touched_) {
      where->reset();
      where->bind(1, id);
      auto found = where->step();
      if (!found) return fail(found.error());
      if (!*found) {
        erase(id);
        continue;
      }
      placed.push_back({where->get_int(0), where->get_int(1), id});
    }
    Status stamped;
    auto take = [&](std::int64_t id, std::span<const float> v) {
      stamp->reset();
      stamp->bind(1, id);
      auto has_stamp = stamp->step();
      if (!has_stamp) {
        stamped = fail(has_stamp.error());
        return;
      }
      put(id, v, *has_stamp ? stamp->get_int(0) : kNoStamp);
    };
    auto gone = [&](std::int64_t id) { erase(id); };
    if (auto done = read_placed(conn, std::move(placed), take, gone); !done) return done;
    if (!stamped) return stamped;
    touched_.clear();
    return {};
  }

  std::vector<NearestSegment> nearest(std::span<const float> query, std::size_t k) const {
    std::vector<NearestSegment> out;
    if (ids_.empty() || k == 0) return out;
    std::vector<std::int8_t> code(kDim);
    float scale = 0;
    float norm2 = 0;
    encode_bytes(query, code.data(), scale, norm2);
    std::vector<std::pair<float, std::uint32_t>> estimate(ids_.size());
    for (std::uint32_t i = 0; i < ids_.size(); ++i) {
      const std::int32_t dot = dot_bytes(code.data(), codes_.data() + std::size_t{i} * kDim);
      estimate[i] = {norm2 + norms_[i] - 2.0f * scale * scales_[i] * static_cast<float>(dot), i};
    }
    const std::size_t keep = std::min(estimate.size(), std::max(kRerankCandidates, k));
    std::nth_element(estimate.begin(), estimate.begin() + static_cast<std::ptrdiff_t>(keep) - 1,
                     estimate.end());
    out.reserve(keep);
    for (std::size_t c = 0; c < keep; ++c) {
      const std::uint32_t i = estimate[c].second;
      const std::int8_t* stored = codes_.data() + std::size_t{i} * kDim;
      double squared = 0;
      for (std::size_t d = 0; d < kDim; ++d) {
        const double apart = static_cast<double>(query[d]) - scales_[i] * stored[d];
        squared += apart * apart;
      }
      out.push_back({ids_[i], std::sqrt(squared)});
    }
    std::sort(out.begin(), out.end(), [](const NearestSegment& a, const NearestSegment& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.segment_id < b.segment_id;
    });
    if (out.size() > k) out.resize(k);
    return out;
  }

  std::size_t size() const { return ids_.size(); }

 private:
  static void note_change(void* self, int op, const char* database, const char* table,
                          sqlite3_int64 rowid) {
    if (std::string_view(database) != "main") return;
    const std::string_view name(table);
    // The bookkeeping row is written with every vector and goes with its segment; a deleted
    // segment takes its vector through a trigger. vec0's own rowid table is watched as well so
    // that a vector written without bookkeeping is not missed.
    if (name == "segment_embedding_meta" || name == "vec_segments_rowids" ||
        (name == "segments" && op == SQLITE_DELETE)) {
      static_cast<VectorIndex*>(self)->touched_.insert(rowid);
    }
  }

  Status load_all(db::Connection& conn) {
    ids_.clear();
    codes_.clear();
    scales_.clear();
    norms_.clear();
    stamps_.clear();
    slot_of_.clear();
    loaded_ = false;
    auto count = conn.prepare("SELECT count(*) FROM segment_embedding_meta");
    if (!count) return fail(count.error());
    if (auto row = count->step(); row && *row) reserve(static_cast<std::size_t>(count->get_int(0)));
    auto stmt = conn.prepare(
        "SELECT rowid, chunk_id, chunk_offset FROM vec_segments_rowids WHERE chunk_id IS NOT "
        "NULL");
    if (!stmt) return fail(stmt.error());
    std::vector<Placed> placed;
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      placed.push_back({stmt->get_int(1), stmt->get_int(2), stmt->get_int(0)});
    }
    auto take = [&](std::int64_t id, std::span<const float> v) { put(id, v, kNoStamp); };
    auto gone = [](std::int64_t) {};
    if (auto done = read_placed(conn, std::move(placed), take, gone); !done) return done;
    auto stamps = conn.prepare("SELECT segment_id, encoded_at FROM segment_embedding_meta");
    if (!stamps) return fail(stamps.error());
    while (true) {
      auto row = stamps->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (auto slot = slot_of_.find(stamps->get_int(0)); slot != slot_of_.end()) {
        stamps_[slot->second] = stamps->get_int(1);
      }
    }
    loaded_ = true;
    return {};
  }

  // Another connection committed: every segment whose bookkeeping row differs from the copy's,
  // and every held vector without one, is read again.
  Status compare_stamps(db::Connection& conn) {
    auto stmt = conn.prepare("SELECT segment_id, encoded_at FROM segment_embedding_meta");
    if (!stmt) return fail(stmt.error());
    std::vector<bool> seen(ids_.size(), false);
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::int64_t id = stmt->get_int(0);
      auto slot = slot_of_.find(id);
      if (slot == slot_of_.end()) {
        touched_.insert(id);
        continue;
      }
      seen[slot->second] = true;
      if (stamps_[slot->second] != stmt->get_int(1)) touched_.insert(id);
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) touched_.insert(ids_[i]);
    }
    return {};
  }

  void reserve(std::size_t n) {
    ids_.reserve(n);
    codes_.reserve(n * kDim);
    scales_.reserve(n);
    norms_.reserve(n);
    stamps_.reserve(n);
    slot_of_.reserve(n);
  }

  void put(std::int64_t id, std::span<const float> v, std::int64_t stamp) {
    auto [slot, added] = slot_of_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
    if (added) {
      ids_.push_back(id);
      codes_.resize(codes_.size() + kDim);
      scales_.push_back(0);
      norms_.push_back(0);
      stamps_.push_back(stamp);
    }
    const std::uint32_t i = slot->second;
    encode_bytes(v, codes_.data() + std::size_t{i} * kDim, scales_[i], norms_[i]);
    stamps_[i] = stamp;
  }

  // The last vector moves into the freed place.
  void erase(std::int64_t id) {
    auto slot = slot_of_.find(id);
    if (slot == slot_of_.end()) return;
    const std::uint32_t i = slot->second;
    const std::uint32_t last = static_cast<std::uint32_t>(ids_.size() - 1);
    slot_of_.erase(slot);
    if (i != last) {
      ids_[i] = ids_[last];
      std::memcpy(codes_.data() + std::size_t{i} * kDim, codes_.data() + std::size_t{last} * kDim,
                  kDim);
      scales_[i] = scales_[last];
      norms_[i] = norms_[last];
      stamps_[i] = stamps_[last];
      slot_of_[ids_[i]] = i;
    }
    ids_.pop_back();
    codes_.resize(codes_.size() - kDim);
    scales_.pop_back();
    norms_.pop_back();
    stamps_.pop_back();
  }

  bool loaded_ = false;
  std::int64_t version_ = 0;
  std::unordered_set<std::int64_t> touched_;
  std::vector<std::int64_t> ids_;
  std::vector<std::int8_t> codes_;
  std::vector<float> scales_;
  std::vector<float> norms_;
  std::vector<std::int64_t> stamps_;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of_;
};

// The copy of each connection, by its handle. A copy lives as long as the program: the hook of
// its connection points at it, and a closed connection's copy is taken over by the next
// connection opened at the same address.
VectorIndex& index_of(db::Connection& conn) {
  static std::mutex mutex;
  static std::unordered_map<sqlite3*, std::unique_ptr<VectorIndex>> indexes;
  std::lock_guard lock(mutex);
  std::unique_ptr<VectorIndex>& slot = indexes[conn.handle()];
  if (!slot) slot = std::make_unique<VectorIndex>();
  return *slot;
}

}  // namespace

Result<std::vector<NearestSegment>> nearest_segments(db::Connection& conn,
                                                     std::span<const float> query, std::size_t k) {
  if (query.size() != kDim) {
    return fail(fmt::format("vector index: query of {} values, not {}", query.size(), kDim));
  }
  VectorIndex& index = index_of(conn);
  if (auto done = index.sync(conn); !done) return fail("vector index: " + done.error());
  return index.nearest(query, k);
}

Result<std::size_t> warm_vector_index(db::Connection& conn) {
  VectorIndex& index = index_of(conn);
  if (auto done = index.sync(conn); !done) return fail("vector index: " + done.error());
  return index.size();
}

}  // namespace tolvanmere::search
