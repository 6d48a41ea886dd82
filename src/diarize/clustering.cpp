/*
 * Groups embeddings by cosine distance and returns one label for each, numbered from 0 in order of
 * first appearance. cluster_speaker_embeddings picks the stopping rule, a distance threshold or a
 * known count. agglomerative_cluster then keeps merging the closest pair in AverageLinkage, which
 * holds the pairwise distances in one triangle, and afterwards moves embeddings to nearer centres
 * in up to five passes. Scans run upwards with strict comparisons, so ties go to the lowest index.
 */
#include "diarize/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "diarize/matrix.hpp"

namespace tolvanmere::diarize {
namespace {

constexpr float kNormFloor = 1.1920929e-7f;
constexpr std::size_t kRefinePasses = 5;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The upper triangle of the symmetric distance matrix, row by row.
class Distances {
 public:
  explicit Distances(std::size_t count) : count_(count), values_(count * (count - 1) / 2) {}
  float& at(std::size_t i, std::size_t j) {
    if (i > j) std::swap(i, j);
    // With 4 clusters the pair (1, 3) is at 1 × 6 / 2 + 1 = 4, after 01, 02, 03 and 12. i and j
    // must differ, as the diagonal is not stored.
    return values_[i * (2 * count_ - i - 1) / 2 + (j - i - 1)];
  }

 private:
  std::size_t count_;
  std::vector<float> values_;
};

// Each active row keeps its first smallest distance to a later active cluster, so a merge step
// scans rows instead of all pairs; the chosen pair is the one a full scan would choose.
class AverageLinkage {
 public:
  explicit AverageLinkage(std::span<const Embedding> embeddings)
      : count_(embeddings.size()),
        distances_(count_),
        active_(count_, true),
        size_(count_, 1),
        members_(count_),
        best_(count_, std::numeric_limits<float>::infinity()),
        best_index_(count_, kNone) {
    for (std::size_t i = 0; i < count_; ++i) members_[i] = {i};
    fill_distances(embeddings);
    for (std::size_t i = 0; i < count_; ++i) refresh_row(i);
  }

  // The first smallest active pair, or none.
  std::optional<std::pair<std::size_t, std::size_t>> closest() const {
    std::size_t row = kNone;
    for (std::size_t p = 0; p < count_; ++p)
      if (active_[p] && best_index_[p] != kNone &&
          (row == kNone || ascending_nan_last(best_[p], best_[row])))
        row = p;
    if (row == kNone) return std::nullopt;
    // best_index_[p] is above p, so the pair comes back with the lower index first, which merge
    // relies on.
    return std::pair{row, best_index_[row]};
  }
  float distance(std::size_t p, std::size_t q) { return distances_.at(p, q); }

  // Folds q into p, with p < q. The new distance is a mean weighted by size: sizes 2 and 1 at
  // distances 0.3 and 0.6 from x give (0.6 × 1 + 0.3 × 2) / 3 = 0.4. The entries of q go stale,
  // but an inactive cluster's distances are not read again.
  void merge(std::size_t p, std::size_t q) {
    const auto size_p = static_cast<float>(size_[p]);
    const auto size_q = static_cast<float>(size_[q]);
    const auto total = static_cast<float>(size_[p] + size_[q]);
    for (std::size_t x = 0; x < count_; ++x) {
      if (!active_[x] || x == p || x == q) continue;
      float& dpx = distances_.at(p, x);
      dpx = (distances_.at(q, x) * size_q + dpx * size_p) / total;
    }
    size_[p] += size_[q];
    members_[p].insert(members_[p].end(), members_[q].begin(), members_[q].end());
    members_[q].clear();
    active_[q] = false;
    best_index_[q] = kNone;
    refresh_row(p);
    // Rows after q look at later clusters alone, so neither p nor q can be their nearest and they
    // need no update.
    for (std::size_t x = 0; x < q; ++x) {
      if (!active_[x] || x == p) continue;
      if (best_index_[x] == p && !ascending_nan_last(best_[x], distances_.at(x, p))) {
        best_[x] = distances_.at(x, p);  // p came no farther: it stays the first nearest
      } else if (best_index_[x] == q || best_index_[x] == p) {
        refresh_row(x);
      } else if (x < p) {
        // The distance to p has changed for this row too, so p may now win by being nearer, or
        // equally near with a lower index. Rows between p and q do not cover p.
        const float d = distances_.at(x, p);
        if (ascending_nan_last(d, best_[x]) ||
            (!ascending_nan_last(best_[x], d) && p < best_index_[x])) {
          best_[x] = d;
          best_index_[x] = p;
        }
      }
    }
  }

  std::vector<std::uint32_t> labels() const {
    std::vector<std::uint32_t> out(count_);
    for (std::size_t c = 0; c < count_; ++c)
      for (std::size_t member : members_[c]) out[member] = static_cast<std::uint32_t>(c);
    return out;
  }

 private:
  // The distances of cosine_distance, bit for bit: each pair's dot product is still summed in
  // dimension order, but many pairs at once over a dimension-major copy, which vectorises.
  void fill_distances(std::span<const Embedding> embeddings) {
    const std::size_t width = embeddings.front().size();
    const bool uniform = std::all_of(embeddings.begin(), embeddings.end(),
                                     [&](const Embedding& e) { return e.size() == width; });
    // The fast path needs one common width; mixed widths go pair by pair.
    if (!uniform) {
      for (std::size_t i = 0; i < count_; ++i)
        for (std::size_t j = i + 1; j < count_; ++j)
          distances_.at(i, j) = cosine_distance(embeddings[i], embeddings[j]);
      return;
    }
    std::vector<float> by_dimension(width * count_);
    std::vector<float> norms(count_);
    for (std::size_t j = 0; j < count_; ++j) {
      float sum = 0.0f;
      for (std::size_t d = 0; d < width; ++d) {
        by_dimension[d * count_ + j] = embeddings[j][d];
        sum += embeddings[j][d] * embeddings[j][d];
      }
      norms[j] = std::sqrt(sum);
    }
    // Rows in blocks, so that each pass over the dimension-major copy serves several rows.
    constexpr std::size_t kBlock = 16;
    std::vector<float> dots(kBlock * count_);
    for (std::size_t first = 0; first + 1 < count_; first += kBlock) {
      const std::size_t rows = std::min(kBlock, count_ - first);
      const std::size_t from = first + 1;
      const auto length = static_cast<Eigen::Index>(count_ - from);
      std::fill(dots.begin(), dots.end(), 0.0f);
      for (std::size_t d = 0; d < width; ++d) {
        // The column starts at first + 1 for the whole block, so later rows also sum entries at or
        // before their own index; the copy below skips those by starting at i + 1.
        const Eigen::Map<const Eigen::ArrayXf> column(by_dimension.data() + d * count_ + from,
                                                      length);
        for (std::size_t r = 0; r < rows; ++r) {
          Eigen::Map<Eigen::ArrayXf> row_dots(dots.data() + r * count_ + from, length);
          row_dots += embeddings[first + r][d] * column;
        }
      }
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t i = first + r;
        for (std::size_t j = i + 1; j < count_; ++j) {
          const float product = norms[i] * norms[j];
          distances_.at(i, j) = product < kNormFloor ? 1.0f : 1.0f - dots[r * count_ + j] / product;
        }
      }
    }
  }

  void refresh_row(std::size_t p) {
    // With no later active cluster the index stays kNone while best_ keeps an old value, so
    // readers must check best_index_ first.
    best_index_[p] = kNone;
    for (std::size_t q = p + 1; q < count_; ++q) {
      if (!active_[q]) continue;
      const float d = distances_.at(p, q);
      if (best_index_[p] == kNone || ascending_nan_last(d, best_[p])) {
        best_[p] = d;
        best_index_[p] = q;
      }
    }
  }

  std::size_t count_;
  Distances distances_;
  std::vector<bool> active_;
  std::vector<std::size_t> size_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<float> best_;
  std::vector<std::size_t> best_index_;
};

void renumber_by_first_appearance(std::vector<std::uint32_t>& labels) {
  std::unordered_map<std::uint32_t, std::uint32_t> numbers;
  for (std::uint32_t& label : labels) {
    // size() is read before the insertion, so a new label gets the next number: 4, 4, 1, 4 becomes
    // 0, 0, 1, 0.
    auto [it, fresh] = numbers.try_emplace(label, static_cast<std::uint32_t>(numbers.size()));
    label = it->second;
  }
}

// One pass: centres from the current labels, then each embedding to its nearest centre. Returns
// whether a label changed.
bool refine_once(std::span<const Embedding> embeddings, std::vector<std::uint32_t>& labels) {
  const std::size_t clusters = *std::max_element(labels.begin(), labels.end()) + std::size_t{1};
  if (clusters < 2) return false;
  const std::size_t width = embeddings.front().size();
  std::vector<Embedding> centres(clusters, Embedding(width, 0.0f));
  std::vector<std::size_t> counts(clusters, 0);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    ++counts[labels[i]];
    for (std::size_t d = 0; d < std::min(width, embeddings[i].size()); ++d)
      centres[labels[i]][d] += embeddings[i][d];
  }
  // The sum is scaled to length 1 and not divided by the count, as cosine distance depends on
  // direction alone. A near-zero sum stays as it is, which avoids dividing by almost nothing.
  for (Embedding& centre : centres) {
    float sum = 0.0f;
    for (float v : centre) sum += v * v;
    const float norm = std::sqrt(sum);
    if (norm > kNormFloor)
      for (float& v : centre) v /= norm;
  }
  bool changed = false;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    std::size_t best = kNone;
    float best_distance = 0.0f;
    for (std::size_t c = 0; c < clusters; ++c) {
      // An earlier pass may have emptied this cluster. Its zero centre would be at distance 1 and
      // could win over centres farther off, so it is passed over and stays empty.
      if (counts[c] == 0) continue;
      const float d = cosine_distance(embeddings[i], centres[c]);
      if (best == kNone || ascending_nan_last(d, best_distance)) {
        best = c;
        best_distance = d;
      }
    }
    if (best != labels[i]) {
      labels[i] = static_cast<std::uint32_t>(best);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// `a` sets the length: a shorter `b` is read as if padded with zeros, and a longer one is cut, its
// tail left out of the norm too. (1, 0) and (1, 1) give 1 − 1 / 1.414 ≈ 0.29.
float cosine_distance(std::span<const float> a, std::span<const float> b) {
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float bi = i < b.size() ? b[i] : 0.0f;
    dot += a[i] * bi;
    norm_a += a[i] * a[i];
    norm_b += bi * bi;
  }
  const float norms = std::sqrt(norm_a) * std::sqrt(norm_b);
  if (norms < kNormFloor) return 1.0f;
  return 1.0f - dot / norms;
}

std::vector<std::uint32_t> agglomerative_cluster(std::span<const Embedding> embeddings,
                                                 float threshold, bool fixed_count,
                                                 std::size_t target_count) {
  if (embeddings.empty()) return {};
  if (embeddings.size() == 1) return {0};
  AverageLinkage linkage(embeddings);
  std::size_t active = embeddings.size();
  while (auto pair = linkage.closest()) {
    const auto [p, q] = *pair;
    // A known count ignores the threshold and merges until `target_count` clusters are left.
    // Otherwise a pair must be strictly under the threshold; as it is the closest one, the first
    // to fail ends the merging.
    if (fixed_count ? active <= target_count : linkage.distance(p, q) >= threshold) break;
    linkage.merge(p, q);
    --active;
  }
  std::vector<std::uint32_t> labels = linkage.labels();
  renumber_by_first_appearance(labels);
  // Refinement stops early once a pass changes no label. It can empty a cluster or change which
  // label comes first, so the numbers are set again afterwards.
  if (embeddings.size() > 2) {
    for (std::size_t pass = 0; pass < kRefinePasses && refine_once(embeddings, labels); ++pass) {
    }
    renumber_by_first_appearance(labels);
  }
  return labels;
}

std::vector<std::uint32_t> cluster_speaker_embeddings(std::span<const Embedding> embeddings,
                                                      std::optional<std::uint32_t> speaker_count) {
  if (!speaker_count) return agglomerative_cluster(embeddings, kClusterThreshold, false, 0);
  // A count of 0 is taken as 1. With no more embeddings than speakers, each gets its own label and
  // nothing is compared.
  const std::size_t k = std::max<std::uint32_t>(*speaker_count, 1);
  if (embeddings.size() <= k) {
    std::vector<std::uint32_t> labels(embeddings.size());
    std::iota(labels.begin(), labels.end(), 0u);
    return labels;
  }
  return agglomerative_cluster(embeddings, kClusterThreshold, true, k);
}

}  // namespace tolvanmere::diarize
