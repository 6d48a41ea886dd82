/*
 * Picks which cached frames survive when the speaker cache outgrows its capacity. Each frame gets
 * a score per speaker that favours one clear voice over overlap; weak ones are set to −∞, newer
 * frames and each speaker's best are raised, and the highest scores across all speakers win the
 * slots. Weak frames are disabled before the bonuses, so a bonus cannot bring one back.
 */
#include "diarize/cache_compression.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace tolvanmere::diarize {
namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kProbabilityFloor = 0.25f;
constexpr float kSpeechThreshold = 0.5f;
constexpr float kNewestBonus = 0.05f;
constexpr std::uint64_t kEmptySlot = 99999;
constexpr std::uint64_t kLeastScoredCapacity = 16;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

std::uint64_t share_of(float quota, float share) {
  const float value = std::floor(share * quota);
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

FloatMatrix speaker_scores(const FloatMatrix& p) {
  FloatMatrix scores(p.rows(), p.cols());
  for (Eigen::Index t = 0; t < p.rows(); ++t) {
    float silence_sum = 0.0f;
    for (Eigen::Index s = 0; s < p.cols(); ++s)
      silence_sum += std::log(std::max(1.0f - p(t, s), kProbabilityFloor));
    // This comes to ln p(s) + the sum of ln(1 − p) over the other speakers + ln 2, with each
    // probability floored at 0.25. A lone speaker at 0.9 scores about 0.59; two speakers at 0.9
    // score about −0.80 each.
    for (Eigen::Index s = 0; s < p.cols(); ++s)
      scores(t, s) = std::log(std::max(p(t, s), kProbabilityFloor)) -
                     std::log(std::max(1.0f - p(t, s), kProbabilityFloor)) + silence_sum + kLn2;
  }
  return scores;
}

// A frame at 0.5 or less is dropped for that speaker. One with a score of 0 or less goes too,
// unless the speaker has fewer than `min_pos` positive frames and needs it to be represented.
void disable_weak_frames(FloatMatrix& scores, const FloatMatrix& p, std::uint64_t min_pos) {
  for (Eigen::Index s = 0; s < scores.cols(); ++s) {
    const auto positive = static_cast<std::uint64_t>((scores.col(s).array() > 0.0f).count());
    for (Eigen::Index t = 0; t < scores.rows(); ++t)
      if (p(t, s) <= kSpeechThreshold || (scores(t, s) <= 0.0f && positive >= min_pos))
        scores(t, s) = kNegInf;
  }
}

struct Candidate {
  std::uint64_t index;
  float score;
};

}  // namespace

void boost_top_scores(FloatMatrix& scores, std::size_t n, float scale) {
  std::vector<Eigen::Index> order(static_cast<std::size_t>(scores.rows()));
  for (Eigen::Index s = 0; s < scores.cols(); ++s) {
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
      return descending_nan_last(scores(a, s), scores(b, s));
    });
    for (std::size_t i = 0; i < std::min(n, order.size()); ++i)
      if (scores(order[i], s) != kNegInf) scores(order[i], s) += scale * kLn2;
  }
}

CompressedCache sortformer_compress_cache(const FloatMatrix& cache, const FloatMatrix& predictions,
                                          std::uint64_t spkcache_len,
                                          std::span<const float> sil_emb) {
  const auto n = static_cast<std::uint64_t>(cache.rows());
  if (spkcache_len < kLeastScoredCapacity) {
    const auto kept = static_cast<Eigen::Index>(std::min(spkcache_len, n));
    return {cache.topRows(kept), predictions.topRows(kept)};
  }
  // A capacity of 188 gives 188 / 8 − 1 = 22, hence min_pos 11, strong 16 and weak 33. The early
  // return above keeps the quota at 1 or more; under a capacity of 8 the unsigned subtraction
  // would wrap.
  const auto quota = static_cast<float>(spkcache_len / kSortformerSpeakers - 1);
  const std::uint64_t min_pos = share_of(quota, 0.5f);
  const std::uint64_t strong = share_of(quota, 0.75f);
  const std::uint64_t weak = share_of(quota, 1.5f);

  FloatMatrix scores = speaker_scores(predictions);
  disable_weak_frames(scores, predictions, min_pos);
  for (std::uint64_t t = spkcache_len; t < n; ++t)
    scores.row(static_cast<Eigen::Index>(t)).array() += kNewestBonus;
  // The second call raises the first call's frames again: with 16 and 33, the top 16 gain 3 × ln 2
  // ≈ 2.08 and the next 17 gain 0.69.
  boost_top_scores(scores, strong, 2.0f);
  boost_top_scores(scores, weak, 1.0f);

  // Row n is each speaker's silence slot, which always wins.
  const std::uint64_t rows = n + 1;
  // An index packs speaker and frame as s × rows + t: with 201 rows, speaker 2 and frame 10 give
  // 412, and 412 % 201 is 10 again. A frame can win slots for several speakers and is then copied
  // more than once.
  std::vector<Candidate> candidates;
  candidates.reserve(kSortformerSpeakers * rows);
  for (std::uint64_t s = 0; s < kSortformerSpeakers; ++s)
    for (std::uint64_t t = 0; t < rows; ++t)
      candidates.push_back({s * rows + t, t == n ? std::numeric_limits<float>::infinity()
                                                 : scores(static_cast<Eigen::Index>(t),
                                                          static_cast<Eigen::Index>(s))});
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return descending_nan_last(a.score, b.score); });
  std::vector<std::uint64_t> taken;
  taken.reserve(spkcache_len);
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(spkcache_len, candidates.size()); ++i)
    taken.push_back(candidates[i].score == kNegInf ? kEmptySlot : candidates[i].index);
  taken.resize(spkcache_len, kEmptySlot);
  // Index order groups the slots by speaker and puts each group in time order, its silence slot
  // last.
  std::sort(taken.begin(), taken.end());

  CompressedCache out{
      FloatMatrix::Zero(static_cast<Eigen::Index>(spkcache_len), cache.cols()),
      FloatMatrix::Zero(static_cast<Eigen::Index>(spkcache_len), predictions.cols())};
  const Eigen::Map<const Eigen::RowVectorXf> silence(sil_emb.data(),
                                                     static_cast<Eigen::Index>(sil_emb.size()));
  for (std::size_t slot = 0; slot < taken.size(); ++slot) {
    const auto l = static_cast<Eigen::Index>(slot);
    const std::uint64_t t = taken[slot] % rows;
    // Silence and empty slots get the silence embedding and keep their zero predictions.
    if (taken[slot] == kEmptySlot || t == n) {
      const Eigen::Index width = std::min(cache.cols(), silence.cols());
      out.cache.row(l).head(width) = silence.head(width);
      continue;
    }
    out.cache.row(l) = cache.row(static_cast<Eigen::Index>(t));
    out.predictions.row(l) = predictions.row(static_cast<Eigen::Index>(t));
  }
  return out;
}

}  // namespace tolvanmere::diarize
