#pragma once
// Dynamic time warping of tokens against audio frames, as used for token times: attention
// weights are normalised per frame over the tokens, smoothed along time with a median filter,
// averaged over the alignment heads, and the cheapest monotone path through their negation
// gives each token the frame where the path first reaches it.
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvanmere::stt::whisper {

// In place on [rows][cols]: each column to zero mean and unit deviation over the rows.
void normalise_columns(float* m, std::int64_t rows, std::int64_t cols);
// In place on [rows][cols]: the median of `width` (odd) neighbours along each row, reflecting at
// the edges.
void median_filter_rows(float* m, std::int64_t rows, std::int64_t cols, int width);
// The cheapest path from (0, 0) to (rows - 1, cols - 1) through `cost` [rows][cols] with steps
// down, right or diagonal; (row, col) pairs in order.
std::vector<std::pair<std::int32_t, std::int32_t>> dtw_path(const float* cost, std::int64_t rows,
                                                            std::int64_t cols);
// Adds one head's attention weights (rows of `row_stride` values; the first `cols` of each are
// used) to `mean` [rows][cols] after normalising and filtering them, scaled by `scale`.
// `scratch` is working memory.
void add_head_alignment(const float* weights, std::int64_t row_stride, std::int64_t rows,
                        std::int64_t cols, float scale, std::vector<float>& scratch,
                        std::vector<float>& mean);
// For each row of the similarity matrix `m` [rows][cols], the column where the DTW path over
// -m first enters it.
std::vector<std::int32_t> dtw_row_starts(const std::vector<float>& m, std::int64_t rows,
                                         std::int64_t cols);

}  // namespace tolvanmere::stt::whisper
