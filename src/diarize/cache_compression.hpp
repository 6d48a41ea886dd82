#pragma once
// Shrinking the Sortformer speaker cache back to its capacity: score every cached frame for
// every speaker column, keep the best per speaker in time order, one silence slot per speaker.
#include <cstdint>
#include <span>

#include "diarize/matrix.hpp"

namespace tolvanmere::diarize {

inline constexpr std::size_t kSortformerSpeakers = 8;

struct CompressedCache {
  FloatMatrix cache;        // [spkcache_len, embedding width]
  FloatMatrix predictions;  // [spkcache_len, 8]
};

// cache [N, w] and predictions [N, 8] with N > 0; sil_emb has w values. Below a capacity of 16
// the oldest frames are kept; otherwise the result has exactly spkcache_len rows.
CompressedCache sortformer_compress_cache(const FloatMatrix& cache, const FloatMatrix& predictions,
                                          std::uint64_t spkcache_len,
                                          std::span<const float> sil_emb);

// For each column, adds scale × ln 2 to the n highest finite scores (ties: earlier frame first;
// a −∞ among the top n counts but stays −∞).
void boost_top_scores(FloatMatrix& scores, std::size_t n, float scale);

}  // namespace tolvanmere::diarize
