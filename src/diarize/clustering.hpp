#pragma once
// Grouping speaker embeddings into speakers: agglomerative clustering with average linkage on
// cosine distance, stopped by a distance threshold or a fixed speaker count, then a few passes
// that move each embedding to its nearest cluster centre.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvanmere::diarize {

using Embedding = std::vector<float>;

inline constexpr float kClusterThreshold = 0.85f;

// 1 − a·b / (|a|·|b|) over the length of a (b at least as long; a shorter b counts as zeros);
// 1 when the product of the norms is below the float epsilon.
float cosine_distance(std::span<const float> a, std::span<const float> b);

// One label per embedding, numbered 0, 1, 2 … by first appearance. Without a speaker count the
// threshold 0.85 stops merging; with a count c (0 acts as 1) merging stops at that many
// clusters, and no more embeddings than c makes each its own speaker.
std::vector<std::uint32_t> cluster_speaker_embeddings(std::span<const Embedding> embeddings,
                                                      std::optional<std::uint32_t> speaker_count);

// Threshold mode stops at the first smallest distance ≥ threshold; fixed-count mode at
// target_count clusters. Ties merge the pair with the lowest first, then second, index. A NaN
// distance orders after every number and stops neither mode.
std::vector<std::uint32_t> agglomerative_cluster(std::span<const Embedding> embeddings,
                                                 float threshold, bool fixed_count,
                                                 std::size_t target_count);

}  // namespace tolvanmere::diarize
