// Agglomerative clustering of speaker embeddings: table of cases, and agreement with the plain
// all-pairs method on larger random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "diarize/clustering.hpp"

namespace tolvanmere::diarize {
namespace {

using Labels = std::vector<std::uint32_t>;

// Points lie on the unit circle, so the cosine distance between two of them is 1 minus the cosine
// of the angle between them: at_angle(std::acos(0.16)) is 0.84 from at_angle(0).
Embedding at_angle(double radians) {
  return {static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians))};
}

struct ClusterCase {
  const char* name;
  std::vector<Embedding> embeddings;
  // nullopt lets the distance threshold end the merging; a number asks for that many speakers
  // whatever the distances.
  std::optional<std::uint32_t> speaker_count;
  Labels expected;
};

// The pairs at 0.84 and 0.86 bracket the default threshold. The three axis vectors are all 1
// apart, so with a count of 2 the tie-break alone picks the pair (0, 1).
TEST(Clustering, Table) {
  const std::vector<ClusterCase> cases = {
      {"no embeddings", {}, std::nullopt, {}},
      {"one embedding", {{1, 2}}, std::nullopt, {0}},
      {"close pair merges", {at_angle(0), at_angle(std::acos(0.16))}, std::nullopt, {0, 0}},
      {"far pair stays apart", {at_angle(0), at_angle(std::acos(0.14))}, std::nullopt, {0, 1}},
      {"distance 1 is above the threshold", {{1, 0}, {0, 1}}, std::nullopt, {0, 1}},
      {"far first, close pair after", {{0, 1}, {1, 0}, at_angle(0.1)}, std::nullopt, {0, 1, 1}},
      {"zeros stay alone", {{0, 0}, {1, 0}, at_angle(0.1)}, std::nullopt, {0, 1, 1}},
      {"equal distances merge the lowest pair first",
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       2,
       {0, 0, 1}},
      {"count 0 acts as 1", {{1, 0}, {0, 1}, {-1, 0}}, 0, {0, 0, 0}},
      {"no more embeddings than speakers", {{1, 0}, {1, 0}, {1, 0}}, 3, {0, 1, 2}},
      {"count of 0 with one embedding", {{1, 0}}, 0, {0}},
      {"labels by first appearance", {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, std::nullopt, {0, 1, 0, 1}},
  };
  for (const ClusterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cluster_speaker_embeddings(c.embeddings, c.speaker_count), c.expected);
  }
}

TEST(Clustering, ThresholdIsInclusiveAndDistanceIsCosine) {
  // The distance is exactly 1, so a threshold of 1.0 keeps the pair apart: a merge needs a
  // distance strictly below it.
  EXPECT_EQ(agglomerative_cluster(std::vector<Embedding>{{1, 0}, {0, 1}}, 1.0f, false, 0),
            (Labels{0, 1}));
  EXPECT_EQ(agglomerative_cluster(std::vector<Embedding>{{1, 0}, {0, 1}}, 1.001f, false, 0),
            (Labels{0, 0}));
  // Vector length cancels out: 1 - (-2) / (1 * 2) = 2, the same as for {-1, 0}.
  EXPECT_FLOAT_EQ(cosine_distance(std::vector<float>{1, 0}, std::vector<float>{-2, 0}), 2.0f);
  // A zero vector has no direction, so its distance is fixed at 1 instead of the NaN that 0 / 0
  // would give.
  EXPECT_EQ(cosine_distance(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 1.0f);
}

TEST(Clustering, FixedCountReachesTheCountAndNaNIsHarmless) {
  std::vector<Embedding> five{{1, 0}, at_angle(0.2), at_angle(1.5), at_angle(1.7), at_angle(3.0)};
  const Labels labels = cluster_speaker_embeddings(five, 2);
  ASSERT_EQ(labels.size(), 5u);
  // An upper bound, not an equality: moving points between clusters after the merges may leave
  // fewer than two.
  EXPECT_LE(*std::max_element(labels.begin(), labels.end()), 1u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Embedding> with_nan{{1, 0}, {nan, 1}, at_angle(0.1), {0, 1}};
  EXPECT_EQ(cluster_speaker_embeddings(with_nan, std::nullopt).size(), 4u);
  EXPECT_EQ(cluster_speaker_embeddings(with_nan, 2).size(), 4u);
}

// The plain method: scan all pairs of active clusters for every merge.
Labels renumbered(Labels labels) {
  // Maps an old label to its new one, with UINT32_MAX for not met yet; {3, 1, 3, 0} becomes {0, 1,
  // 0, 2}. Labels must not exceed labels.size().
  std::vector<std::uint32_t> seen(labels.size() + 1, UINT32_MAX);
  std::uint32_t next = 0;
  for (std::uint32_t& l : labels) {
    if (seen[l] == UINT32_MAX) seen[l] = next++;
    l = seen[l];
  }
  return labels;
}

// Average-linkage merging, then up to five passes that move points to the nearest cluster centre.
// Needs at least one embedding, because the largest label is read.
Labels plain_clustering(const std::vector<Embedding>& e, float threshold, bool fixed,
                        std::size_t k) {
  const std::size_t r = e.size();
  std::vector<std::vector<float>> d(r, std::vector<float>(r, INFINITY));
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = i + 1; j < r; ++j) d[i][j] = d[j][i] = cosine_distance(e[i], e[j]);
  std::vector<bool> active(r, true);
  std::vector<std::size_t> size(r, 1);
  Labels labels(r);
  for (std::size_t i = 0; i < r; ++i) labels[i] = static_cast<std::uint32_t>(i);
  for (std::size_t m = r;;) {
    float best = INFINITY;
    std::size_t bp = r, bq = r;
    // The first active pair is taken whatever its distance; later ones must be strictly closer, so
    // ties keep the lowest (p, q).
    for (std::size_t p = 0; p < r; ++p)
      for (std::size_t q = p + 1; q < r; ++q)
        if (active[p] && active[q] && (bp == r || d[p][q] < best)) best = d[p][q], bp = p, bq = q;
    // With a fixed count the threshold is ignored. A k of 0 acts as 1, since merging ends when no
    // active pair is left.
    if (bp == r || (fixed ? m <= k : best >= threshold)) break;
    for (std::uint32_t& l : labels)
      if (l == bq) l = static_cast<std::uint32_t>(bp);
    // Weighting by size keeps d the mean over member pairs: distances 0.2 (size 1) and 0.6 (size
    // 3) give (0.6 * 3 + 0.2) / 4 = 0.5. The sizes must still be the ones from before the merge.
    for (std::size_t x = 0; x < r; ++x)
      if (active[x] && x != bp && x != bq)
        d[bp][x] = d[x][bp] = (d[bq][x] * size[bq] + d[bp][x] * size[bp]) / (size[bp] + size[bq]);
    size[bp] += size[bq];
    active[bq] = false;
    --m;
  }
  // Labels are still sparse row indices here; they must be dense to index the centres below.
  labels = renumbered(labels);
  for (int pass = 0; pass < 5; ++pass) {
    const std::size_t c = *std::max_element(labels.begin(), labels.end()) + 1u;
    if (c < 2) break;
    std::vector<Embedding> centres(c, Embedding(e[0].size(), 0.0f));
    std::vector<std::size_t> counts(c, 0);
    for (std::size_t i = 0; i < r; ++i) {
      ++counts[labels[i]];
      for (std::size_t j = 0; j < e[i].size(); ++j) centres[labels[i]][j] += e[i][j];
    }
    for (Embedding& centre : centres) {
      float s = 0;
      for (float v : centre) s += v * v;
      // Opposite embeddings can cancel to a sum near zero, which is left as it is instead of being
      // divided by almost nothing.
      if (std::sqrt(s) > 1.1920929e-7f)
        for (float& v : centre) v /= std::sqrt(s);
    }
    bool changed = false;
    for (std::size_t i = 0; i < r; ++i) {
      std::size_t best_c = c;
      float best_d = INFINITY;
      for (std::size_t j = 0; j < c; ++j) {
        const float dist = cosine_distance(e[i], centres[j]);
        // A cluster emptied by an earlier pass is skipped. Taking the first candidate
        // unconditionally gives a valid label even when distances are NaN.
        if (counts[j] > 0 && (best_c == c || dist < best_d)) best_c = j, best_d = dist;
      }
      changed |= best_c != labels[i];
      labels[i] = static_cast<std::uint32_t>(best_c);
    }
    if (!changed) break;
  }
  // Moves can empty a cluster or change which label appears first, so the numbering is redone.
  return renumbered(labels);
}

std::vector<Embedding> voices(std::size_t count, std::size_t speakers, float spread,
                              unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Embedding> centres(speakers, Embedding(16));
  for (Embedding& c : centres)
    for (float& v : c) v = normal(rng);
  std::vector<Embedding> out;
  std::uniform_int_distribution<std::size_t> pick(0, speakers - 1);
  for (std::size_t i = 0; i < count; ++i) {
    Embedding e = centres[pick(rng)];
    for (float& v : e) v += spread * normal(rng);
    out.push_back(e);
  }
  return out;
}

TEST(Clustering, SameClustersAsThePlainMethod) {
  struct Case {
    std::size_t count, speakers;
    float spread;
    std::optional<std::uint32_t> fixed;
  };
  const Case cases[] = {{60, 3, 0.3f, std::nullopt},
                        {200, 4, 0.8f, std::nullopt},
                        {200, 5, 1.2f, std::nullopt},
                        {150, 4, 0.8f, 3},
                        {150, 2, 2.0f, 6}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    const auto e = voices(c.count, c.speakers, c.spread, seed++);
    SCOPED_TRACE(::testing::Message() << c.count << " embeddings, spread " << c.spread);
    // The 0 from value_or is not used in threshold mode, where the flag before it is false.
    EXPECT_EQ(cluster_speaker_embeddings(e, c.fixed),
              plain_clustering(e, kClusterThreshold, c.fixed.has_value(), c.fixed.value_or(0)));
  }
}

}  // namespace
}  // namespace tolvanmere::diarize
