/*
 * Turns attention weights into one starting column per row by normalising, smoothing, accumulating
 * and then tracing a cheapest path. A caller adds each head into a shared sum through
 * add_head_alignment(), which copies the weights to scratch and runs the column normalisation and
 * the row median there. Once the heads are in, dtw_row_starts() negates the sum, so that strong
 * attention becomes low cost, and reads the starts off the path from dtw_path(). Matrices are
 * row-major throughout, and nothing is kept between calls.
 */
#include "stt/whisper/dtw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvanmere::stt::whisper {

void normalise_columns(float* m, std::int64_t rows, std::int64_t cols) {
  if (rows <= 0) return;
  for (std::int64_t c = 0; c < cols; ++c) {
    double mean = 0, sq = 0;
    for (std::int64_t r = 0; r < rows; ++r) mean += m[r * cols + c];
    mean /= static_cast<double>(rows);
    for (std::int64_t r = 0; r < rows; ++r)
      sq += (m[r * cols + c] - mean) * (m[r * cols + c] - mean);
    // Population deviation (divided by rows, not rows - 1). A constant column, which includes the
    // case of a single row, has deviation 0 and becomes zeros instead of dividing by zero.
    const double sd = std::sqrt(sq / static_cast<double>(rows));
    for (std::int64_t r = 0; r < rows; ++r)
      m[r * cols + c] = static_cast<float>(sd > 0 ? (m[r * cols + c] - mean) / sd : 0.0);
  }
}

namespace {

// Leaves the smaller value in a and the larger in b; both are read before either is overwritten.
void order(float& a, float& b) {
  const float lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// The middle of seven values by a fixed network of thirteen exchanges: the value a sort would
// put in the middle, without the sort's branches.
float median_of_seven(const float* v) {
  float a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], a4 = v[4], a5 = v[5], a6 = v[6];
  order(a0, a5);
  order(a0, a3);
  order(a1, a6);
  order(a2, a4);
  order(a0, a1);
  order(a3, a5);
  order(a2, a6);
  order(a2, a3);
  order(a3, a6);
  order(a4, a5);
  order(a1, a4);
  order(a1, a3);
  order(a3, a4);
  return a3;
}

}  // namespace

void median_filter_rows(float* m, std::int64_t rows, std::int64_t cols, int width) {
  if (width < 3 || cols < 2) return;
  // An even width acts as the next odd one: 6 gives half 3 and a span of 7.
  const std::int64_t half = width / 2;
  const auto reflect = [&](std::int64_t i) {
    if (i < 0) i = -i;
    if (i >= cols) i = 2 * (cols - 1) - i;
    // The clamp matters for rows shorter than the window's reach: with cols 2 and half 3, index -3
    // reflects to 3, then to -1, and ends at 0.
    return std::clamp<std::int64_t>(i, 0, cols - 1);
  };
  // Each row reflected at its edges once; each value's neighbours are then read from it in
  // place. Seven wide, as the token times filter every row of every alignment head, the middle
  // comes from the exchange network; other widths select it.
  const std::int64_t span = 2 * half + 1;
  // The padded copy keeps the row's original values, so results written back into m never feed
  // later medians. Column c sits at padded[c + half], hence its window starts at padded[c].
  std::vector<float> padded(static_cast<std::size_t>(cols + 2 * half));
  std::vector<float> window(static_cast<std::size_t>(span));
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t k = 0; k < cols + 2 * half; ++k)
      padded[static_cast<std::size_t>(k)] = m[r * cols + reflect(k - half)];
    for (std::int64_t c = 0; c < cols; ++c) {
      const float* near = padded.data() + c;
      if (span == 7) {
        m[r * cols + c] = median_of_seven(near);
        continue;
      }
      // Selection reorders its input, and neighbouring windows overlap in the padded row, so it
      // works on a copy.
      std::copy(near, near + span, window.begin());
      std::nth_element(window.begin(), window.begin() + half, window.end());
      m[r * cols + c] = window[static_cast<std::size_t>(half)];
    }
  }
}

std::vector<std::pair<std::int32_t, std::int32_t>> dtw_path(const float* x, std::int64_t rows,
                                                            std::int64_t cols) {
  std::vector<std::pair<std::int32_t, std::int32_t>> path;
  if (rows <= 0 || cols <= 0) return path;
  const std::int64_t w = cols + 1;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // One border row and column of infinity surround the costs, so cell (i, j) here stands for x[i -
  // 1][j - 1]. Only the corner is 0, which forces paths to begin at the first cell.
  std::vector<float> cost(static_cast<std::size_t>((rows + 1) * w), kInf);
  std::vector<std::uint8_t> trace(static_cast<std::size_t>((rows + 1) * w), 0);
  cost[0] = 0;
  for (std::int64_t j = 1; j <= cols; ++j)
    for (std::int64_t i = 1; i <= rows; ++i) {
      const float c0 = cost[static_cast<std::size_t>((i - 1) * w + j - 1)];
      const float c1 = cost[static_cast<std::size_t>((i - 1) * w + j)];
      const float c2 = cost[static_cast<std::size_t>(i * w + j - 1)];
      float best = c0;
      std::uint8_t t = 0;
      // Strict comparisons let the diagonal win ties, then the step down. For x = {1, 5; 2, 1} the
      // last cell sees 1, 6 and 3, takes the diagonal and costs 2.
      if (c1 < best) best = c1, t = 1;
      if (c2 < best) best = c2, t = 2;
      cost[static_cast<std::size_t>(i * w + j)] = x[(i - 1) * cols + j - 1] + best;
      trace[static_cast<std::size_t>(i * w + j)] = t;
    }
  // On the border the walk can only go left along row 0 or up along column 0, so it reaches (0, 0)
  // without an index turning negative.
  for (std::int64_t j = 0; j <= cols; ++j) trace[static_cast<std::size_t>(j)] = 2;
  for (std::int64_t i = 0; i <= rows; ++i) trace[static_cast<std::size_t>(i * w)] = 1;
  std::int64_t i = rows, j = cols;
  while (i > 0 || j > 0) {
    path.emplace_back(static_cast<std::int32_t>(i - 1), static_cast<std::int32_t>(j - 1));
    switch (trace[static_cast<std::size_t>(i * w + j)]) {
      case 0:
        --i, --j;
        break;
      case 1:
        --i;
        break;
      default:
        --j;
        break;
    }
  }
  // The walk ends with a step onto the border; drop it.
  while (!path.empty() && (path.back().first < 0 || path.back().second < 0)) path.pop_back();
  std::reverse(path.begin(), path.end());
  return path;
}

void add_head_alignment(const float* weights, std::int64_t row_stride, std::int64_t rows,
                        std::int64_t cols, float scale, std::vector<float>& scratch,
                        std::vector<float>& mean) {
  constexpr int kMedianWidth = 7;
  // Packs the rows tightly, since the two steps below assume a stride of cols; the caller's
  // weights stay unchanged.
  scratch.resize(static_cast<std::size_t>(rows * cols));
  for (std::int64_t r = 0; r < rows; ++r)
    std::copy_n(weights + r * row_stride, cols, scratch.begin() + r * cols);
  normalise_columns(scratch.data(), rows, cols);
  median_filter_rows(scratch.data(), rows, cols, kMedianWidth);
  // The sum is not resized here: it must already hold rows * cols values, zeroed before the first
  // head. A scale of one over the number of heads makes it an average.
  for (std::size_t i = 0; i < scratch.size(); ++i) mean[i] += scale * scratch[i];
}

std::vector<std::int32_t> dtw_row_starts(const std::vector<float>& m, std::int64_t rows,
                                         std::int64_t cols) {
  std::vector<float> cost(m.size());
  std::transform(m.begin(), m.end(), cost.begin(), [](float v) { return -v; });
  std::vector<std::int32_t> starts(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)), -1);
  // The path runs forward, so a row's first pair has its smallest column and later ones are
  // ignored: (0,0), (0,1), (1,2) gives {0, 2}. With no columns the path is empty and every start
  // stays -1.
  for (const auto& [r, c] : dtw_path(cost.data(), rows, cols))
    if (starts[static_cast<std::size_t>(r)] < 0) starts[static_cast<std::size_t>(r)] = c;
  return starts;
}

}  // namespace tolvanmere::stt::whisper
