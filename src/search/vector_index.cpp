#include "search/vector_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/vector_rows.hpp"
#include "search/embedding_model.hpp"

namespace tolvanmere::search {
namespace {

constexpr std::size_t kDim = kEmbeddingDim;
constexpr std::int64_t kNoStamp = -1;

// The byte form of a vector v: v ≈ scale × code. `residual` is the length of what the bytes
// leave out (v − scale × code) and `code_length` the length of scale × code, both rounded up, so
// that the error of a byte product can be bounded (see `estimate_bound`).
struct ByteForm {
  float scale = 0;
  float norm2 = 0;
  float residual = 0;
  float code_length = 0;
};

float rounded_up(double x) {
  return std::nextafter(static_cast<float>(x), std::numeric_limits<float>::infinity());
}

ByteForm encode_bytes(std::span<const float> v, std::int8_t* code) {
  ByteForm form;
  float largest = 0;
  double sum = 0;
  for (float x : v) {
    largest = std::max(largest, std::fabs(x));
    sum += static_cast<double>(x) * x;
  }
  form.norm2 = static_cast<float>(sum);
  form.scale = largest / 127.0f;
  if (form.scale == 0 || !std::isfinite(form.scale)) {
    form.scale = 0;
    form.residual = rounded_up(std::sqrt(sum));
    std::fill(code, code + v.size(), std::int8_t{0});
    return form;
  }
  double residual2 = 0;
  double code2 = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    code[i] = static_cast<std::int8_t>(std::clamp(std::lrint(v[i] / form.scale), -127L, 127L));
    const double approx = static_cast<double>(form.scale) * code[i];
    residual2 += (v[i] - approx) * (v[i] - approx);
    code2 += approx * approx;
  }
  form.residual = rounded_up(std::sqrt(residual2));
  form.code_length = rounded_up(std::sqrt(code2));
  return form;
}

// How far the byte estimate of a squared distance may lie from the true one. With q = a + e and
// x = b + f (a, b the byte forms, e, f what they leave out), q·x − a·b = q·f + e·b, so by
// Cauchy–Schwarz |q·x − a·b| <= |q||f| + |e||b|; the squared distance holds the product twice.
// The rest covers the rounding of the float lengths and of the sums.
double estimate_bound(const ByteForm& query, double query_length, const ByteForm& stored) {
  const double products = 2.0 * (query_length * stored.residual +
                                 static_cast<double>(query.residual) * stored.code_length);
  return products * (1 + 1e-6) + 1e-6 * (query.norm2 + stored.norm2) + 1e-12;
}

// sqlite-vec sums the 1,024 squared differences in single precision: its squared distance lies
// within this relative error of the true one (n·u for n = 1,024 terms and u = 2^-24, with room).
constexpr double kFloatSumError = 2e-4;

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

// The float vectors of the copy, one slot per held vector, in an unnamed file beside the library
// mapped into memory: the kernel keeps in memory what the searches touch and may drop the rest,
// where plain memory would hold four times the byte form for good. The file has no name, so it
// goes with the process.
class FloatSlots {
 public:
  FloatSlots() = default;
  FloatSlots(const FloatSlots&) = delete;
  FloatSlots& operator=(const FloatSlots&) = delete;
  ~FloatSlots() {
    if (map_) munmap(map_, capacity_ * kSlotBytes);
    if (fd_ >= 0) close(fd_);
  }

  // Room for `slots` vectors; the held ones stay.
  Status reserve(const std::filesystem::path& dir, std::size_t slots) {
    if (slots <= capacity_) return {};
    if (fd_ < 0) {
      TRY(open_unnamed(dir));
    }
    const std::size_t capacity = std::max({slots, capacity_ * 2, std::size_t{1024}});
    if (ftruncate(fd_, static_cast<off_t>(capacity * kSlotBytes)) != 0) {
      return fail(fmt::format("float copy: {}", std::strerror(errno)));
    }
    void* map =
        map_ ? mremap(map_, capacity_ * kSlotBytes, capacity * kSlotBytes, MREMAP_MAYMOVE)
             : mmap(nullptr, capacity * kSlotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return fail(fmt::format("float copy: {}", std::strerror(errno)));
    map_ = static_cast<float*>(map);
    capacity_ = capacity;
    return {};
  }

  float* slot(std::size_t i) { return map_ + i * kDim; }
  const float* slot(std::size_t i) const { return map_ + i * kDim; }

 private:
  static constexpr std::size_t kSlotBytes = kDim * sizeof(float);

  Status open_unnamed(const std::filesystem::path& dir) {
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return {};
    // A file system without unnamed files: a named one, removed at once.
    std::string pattern = (dir / ".vector-copy-XXXXXX").string();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
      return fail(fmt::format("float copy in {}: {}", dir.string(), std::strerror(errno)));
    unlink(pattern.c_str());
    return {};
  }

  int fd_ = -1;
  float* map_ = nullptr;
  std::size_t capacity_ = 0;
};

// Where the float copy lives: beside the library file, or in the temporary folder for a library
// held in memory.
std::filesystem::path copy_dir(db::Connection& conn) {
  const std::string file = db::database_file(conn);
  if (!file.empty()) return std::filesystem::path(file).parent_path();
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

class VectorIndex {
 public:
  Status sync(db::Connection& conn) {
    auto version = TRY(follow(conn));
    if (!loaded_) {
      TRY(finish_load(conn, version));
    }
    if (version != version_) {
      TRY(compare_stamps(conn));
      version_ = version;
    }
    if (touched_.empty()) return {};
    if (touched_.size() > std::max<std::size_t>(4096, ids_.size() / 8)) {
      loaded_ = false;
      loading_ = false;
      return finish_load(conn, version);
    }
    // One stored vector read back through vec0 at a time.
    auto reader = TRY(db::StoredVectorReader::open(conn));
    std::vector<float> floats(kDim);
    for (std::int64_t id : touched_) {
      auto found = TRY(reader.read(id, floats));
      if (!found) {
        erase(id);
        continue;
      }
      auto stamp = TRY(reader.stamp(id));
      TRY(put(conn, id, floats, stamp.value_or(kNoStamp)));
    }
    touched_.clear();
    return {};
  }

  // The k nearest as sqlite-vec's own query lists them. The byte products estimate every
  // squared distance within a known bound; the closest few hundred estimates are measured
  // exactly, and then every vector whose bound does not rule it out against the k-th measured
  // distance, so the measured set provably holds vec0's k nearest.
  Result<std::vector<NearestSegment>> nearest(db::Connection& conn, std::span<const float> query,
                                              std::size_t k) const {
    std::vector<NearestSegment> out;
    if (ids_.empty() || k == 0) return out;
    std::vector<std::int8_t> code(kDim);
    const ByteForm form = encode_bytes(query, code.data());
    const double query_length = std::sqrt(static_cast<double>(form.norm2));
    // (estimate, lower bound of the true squared distance, slot)
    std::vector<std::tuple<double, double, std::uint32_t>> estimate(ids_.size());
    for (std::uint32_t i = 0; i < ids_.size(); ++i) {
      const std::int32_t dot = dot_bytes(code.data(), codes_.data() + std::size_t{i} * kDim);
      const double e = static_cast<double>(form.norm2) + forms_[i].norm2 -
                       2.0 * form.scale * forms_[i].scale * static_cast<double>(dot);
      estimate[i] = {e, e - estimate_bound(form, query_length, forms_[i]), i};
    }
    const std::size_t keep = std::min(estimate.size(), std::max(kRerankCandidates, k));
    std::nth_element(estimate.begin(), estimate.begin() + static_cast<std::ptrdiff_t>(keep) - 1,
                     estimate.end());
    // sqlite-vec's own distance function, the one its nearest-vector query uses.
    // Both vectors outlive the statement's steps, so neither is copied.
    auto distance = TRY(db::VectorDistance::open(conn, query));
    auto measure = [&](std::uint32_t i) -> Status {
      auto d = TRY(distance.to(std::span<const float>(floats_.slot(i), kDim)));
      out.push_back({ids_[i], d});
      return {};
    };
    out.reserve(keep);
    for (std::size_t c = 0; c < keep; ++c) {
      TRY(measure(std::get<2>(estimate[c])));
    }
    by_distance(out);
    // A vector vec0 places at or before the k-th measured distance t has a float squared
    // distance <= t², so a true one <= t² / (1 − error); measured below t, it only lowers t.
    const double kth = out[std::min(k, out.size()) - 1].distance;
    const double reach = kth * kth / (1 - kFloatSumError);
    const std::size_t measured = out.size();
    for (std::size_t c = keep; c < estimate.size(); ++c) {
      if (std::get<1>(estimate[c]) > reach) continue;
      TRY(measure(std::get<2>(estimate[c])));
    }
    if (out.size() > measured) by_distance(out);
    TRY(order_ties(conn, query, out, k));
    if (out.size() > k) out.resize(k);
    return out;
  }

  std::size_t size() const { return ids_.size(); }

  static void by_distance(std::vector<NearestSegment>& list) {
    std::sort(list.begin(), list.end(), [](const NearestSegment& a, const NearestSegment& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.segment_id < b.segment_id;
    });
  }

  // Vectors at exactly the same distance stand in vec0's order among them, which follows where
  // it stores each vector: vec0 itself is asked for the order of each such group that reaches
  // into the first k. The answer holds until the copy changes.
  Status order_ties(db::Connection& conn, std::span<const float> query,
                    std::vector<NearestSegment>& list, std::size_t k) const {
    for (std::size_t from = 0; from < std::min(k, list.size());) {
      std::size_t to = from + 1;
      while (to < list.size() && list[to].distance == list[from].distance) ++to;
      if (to - from > 1) {
        std::vector<std::int64_t> group;
        for (std::size_t i = from; i < to; ++i) group.push_back(list[i].segment_id);
        auto order = TRY(vec0_order(conn, query, group));
        for (std::size_t i = 0; i < order.size(); ++i) list[from + i].segment_id = order[i];
      }
      from = to;
    }
    return {};
  }

  // The group's ids (ascending) in vec0's order; those vec0 did not list keep their place after
  // the listed ones.
  Result<std::vector<std::int64_t>> vec0_order(db::Connection& conn, std::span<const float> query,
                                               const std::vector<std::int64_t>& group) const {
    if (auto known = tie_orders_.find(group); known != tie_orders_.end()) return known->second;
    auto listed = TRY(db::nearest_among(conn, query, group, std::min(group.size(), kVec0MaxK)));
    std::vector<std::int64_t> order;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : listed) {
      if (std::binary_search(group.begin(), group.end(), id) && seen.insert(id).second) {
        order.push_back(id);
      }
    }
    for (std::int64_t id : group) {
      if (!seen.contains(id)) order.push_back(id);
    }
    if (tie_orders_.size() >= kMaxTieOrders) tie_orders_.clear();
    tie_orders_.emplace(group, order);
    return order;
  }

  // One step of loading (or bringing up to date) the copy; true once it is complete.
  Result<bool> warm_step(db::Connection& conn) {
    auto version = TRY(follow(conn));
    if (!loaded_) {
      if (!loading_) {
        TRY(begin_load(conn, version));
      }
      TRY(load_step(conn));
      if (!loaded_) return false;
    }
    TRY(sync(conn));
    return true;
  }

 private:
  static void note_change(void* self, int op, const char* database, const char* table,
                          db::RowId rowid) {
    if (std::string_view(database) != "main") return;
    const std::string_view name(table);
    // The bookkeeping row is written with every vector and goes with its segment; a deleted
    // segment takes its vector through a trigger. (vec0's own writes are not reported: the hook
    // sees ordinary tables only.)
    if (name == "segment_embedding_meta" || (name == "segments" && op == db::kRowDeleted)) {
      static_cast<VectorIndex*>(self)->touched_.insert(rowid);
    }
  }

  // Segment ids per loading step: vec0 answers a rowid range without reading the other rows, so
  // a large library is loaded in short holds of the database rather than one long scan.
  static constexpr std::int64_t kLoadWindow = 4096;
  // vec0's largest k, and how many tie orders are kept at most.
  static constexpr std::size_t kVec0MaxK = 4096;
  static constexpr std::size_t kMaxTieOrders = 1024;

  // Sets the connection's update hook; a connection without it is one this copy has not
  // followed (a new connection opened where a closed one was), so the copy is loaded anew. The
  // connection's data version.
  Result<std::int64_t> follow(db::Connection& conn) {
    // The connection's one update hook; nothing else of this program sets one.
    if (db::set_change_hook(conn, &VectorIndex::note_change, this) != this) {
      loaded_ = false;
      loading_ = false;
    }
    return db::data_version(conn);
  }

  Status finish_load(db::Connection& conn, std::int64_t version) {
    if (!loading_) {
      TRY(begin_load(conn, version));
    }
    while (!loaded_) {
      TRY(load_step(conn));
    }
    return {};
  }

  // Changes made from here on are noted by the hook (this connection) or found through the data
  // version the load started at (other connections), so the steps may lie apart.
  Status begin_load(db::Connection& conn, std::int64_t version) {
    ids_.clear();
    codes_.clear();
    forms_.clear();
    stamps_.clear();
    tie_orders_.clear();
    slot_of_.clear();
    touched_.clear();
    loaded_ = false;
    auto count = TRY(db::count_embedding_rows(conn));
    if (count) reserve(static_cast<std::size_t>(*count));
    dir_ = copy_dir(conn);
    auto bounds = TRY(db::segment_id_range(conn));
    load_version_ = version;
    loading_ = true;
    if (!bounds) {
      load_next_ = load_end_ = 0;
    } else {
      load_next_ = bounds->first;
      load_end_ = bounds->second;
    }
    return {};
  }

  Status load_step(db::Connection& conn) {
    if (load_next_ <= load_end_) {
      const std::int64_t last = std::min(load_end_, load_next_ + kLoadWindow - 1);
      auto put_one = [&](std::int64_t id, std::span<const float> floats) {
        return put(conn, id, floats, kNoStamp);
      };
      TRY(db::each_stored_vector(conn, load_next_, last, kDim, put_one));
      auto stamp_one = [&](std::int64_t id, std::int64_t stamp) {
        if (auto slot = slot_of_.find(id); slot != slot_of_.end()) stamps_[slot->second] = stamp;
      };
      if (auto done = db::each_embedding_stamp(conn, std::pair(load_next_, last), stamp_one);
          !done) {
        return done;
      }
      load_next_ = last + 1;
    }
    if (load_next_ > load_end_) {
      loaded_ = true;
      loading_ = false;
      version_ = load_version_;
    }
    return {};
  }

  // Another connection committed: every segment whose bookkeeping row differs from the copy's,
  // and every held vector without one, is read again.
  Status compare_stamps(db::Connection& conn) {
    std::vector<bool> seen(ids_.size(), false);
    auto compare = [&](std::int64_t id, std::int64_t stamp) {
      auto slot = slot_of_.find(id);
      if (slot == slot_of_.end()) {
        touched_.insert(id);
        return;
      }
      seen[slot->second] = true;
      if (stamps_[slot->second] != stamp) touched_.insert(id);
    };
    TRY(db::each_embedding_stamp(conn, std::nullopt, compare));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) touched_.insert(ids_[i]);
    }
    return {};
  }

  void reserve(std::size_t n) {
    ids_.reserve(n);
    codes_.reserve(n * kDim);
    forms_.reserve(n);
    stamps_.reserve(n);
    slot_of_.reserve(n);
  }

  Status put(db::Connection& conn, std::int64_t id, std::span<const float> v, std::int64_t stamp) {
    auto [slot, added] = slot_of_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
    if (added) {
      if (dir_.empty()) dir_ = copy_dir(conn);
      if (auto room = floats_.reserve(dir_, ids_.size() + 1); !room) {
        slot_of_.erase(slot);
        return room;
      }
      ids_.push_back(id);
      codes_.resize(codes_.size() + kDim);
      forms_.emplace_back();
      stamps_.push_back(stamp);
    }
    const std::uint32_t i = slot->second;
    tie_orders_.clear();
    forms_[i] = encode_bytes(v, codes_.data() + std::size_t{i} * kDim);
    std::memcpy(floats_.slot(i), v.data(), kDim * sizeof(float));
    stamps_[i] = stamp;
    return {};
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
      std::memcpy(floats_.slot(i), floats_.slot(last), kDim * sizeof(float));
      forms_[i] = forms_[last];
      stamps_[i] = stamps_[last];
      slot_of_[ids_[i]] = i;
    }
    tie_orders_.clear();
    ids_.pop_back();
    codes_.resize(codes_.size() - kDim);
    forms_.pop_back();
    stamps_.pop_back();
  }

  bool loaded_ = false;
  bool loading_ = false;  // a load has begun and not finished
  std::int64_t load_next_ = 0;
  std::int64_t load_end_ = 0;
  std::int64_t load_version_ = 0;
  std::int64_t version_ = 0;
  std::unordered_set<std::int64_t> touched_;
  std::vector<std::int64_t> ids_;
  std::vector<std::int8_t> codes_;
  std::vector<ByteForm> forms_;
  std::vector<std::int64_t> stamps_;
  mutable std::map<std::vector<std::int64_t>, std::vector<std::int64_t>> tie_orders_;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of_;
  std::filesystem::path dir_;
  FloatSlots floats_;
};

// The copy of each connection, by its handle. A copy lives as long as the program: the hook of
// its connection points at it, and a closed connection's copy is taken over by the next
// connection opened at the same address.
VectorIndex& index_of(db::Connection& conn) {
  static std::mutex mutex;
  static std::unordered_map<const void*, std::unique_ptr<VectorIndex>> indexes;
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
  if (auto done = index.sync(conn); !done) return fail(done.error().within("vector index"));
  auto nearest = index.nearest(conn, query, k);
  if (!nearest) return fail(nearest.error().within("vector index"));
  return nearest;
}

Result<std::optional<std::size_t>> warm_vector_index(db::Connection& conn) {
  VectorIndex& index = index_of(conn);
  auto done = index.warm_step(conn);
  if (!done) return fail(done.error().within("vector index"));
  if (!*done) return std::optional<std::size_t>{};
  return std::optional<std::size_t>{index.size()};
}

}  // namespace tolvanmere::search
