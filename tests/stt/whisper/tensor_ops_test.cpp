#include "stt/whisper/tensor_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stt/whisper/kernels.hpp"

namespace tolvanmere::stt::whisper {
namespace {

std::vector<float> random_floats(std::mt19937& rng, std::int64_t n) {
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> out(static_cast<std::size_t>(n));
  for (float& v : out) v = dist(rng);
  return out;
}

struct Case {
  std::string name;
  std::int64_t k;                     // input width
  std::vector<std::int64_t> n;        // input rows of each product
  std::vector<std::int64_t> outputs;  // outputs of each product
  GgmlType type = GgmlType::f32;      // of the weights
};

// Random weights of `type`: f32 values, or quantised blocks with small finite scales.
std::vector<std::uint8_t> random_weights(std::mt19937& rng, GgmlType type, std::int64_t values) {
  if (type == GgmlType::f32) {
    const auto v = random_floats(rng, values);
    std::vector<std::uint8_t> out(v.size() * sizeof(float));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
  }
  const GgmlTypeTraits& t = ggml_traits(type);
  std::vector<std::uint8_t> out(*ggml_data_bytes(type, static_cast<std::uint64_t>(values)));
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> scale(-0.1f, 0.1f);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
  for (std::size_t at = 0; at < out.size(); at += t.block_bytes)
    for (int h : {0, t.min_at})
      if (h >= 0) {
        const std::uint16_t half = fp32_to_fp16(scale(rng));
        std::memcpy(out.data() + at + h, &half, 2);
      }
  return out;
}

// What the product takes the inputs as: through quantised weights, rounded to their 8 bits.
std::vector<float> as_multiplied(const std::vector<float>& x, std::int64_t k, GgmlType type) {
  if (!ggml_traits(type).quantised) return x;
  const std::int64_t n = static_cast<std::int64_t>(x.size()) / k;
  Q8Activations q;
  q.ready(n, k);
  q.quantize(x.data(), k, k, 0, n);
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = q.d()[i / 32] * q.q()[i];
  return out;
}

// Products of one loop, several with inputs of their own: each output is the plain product (bias
// included), written once and finished once, and the same to the bit on one thread and on many,
// whatever the blocks and however the last of them are split among the threads. The cases hold
// outputs that are not a whole number of panels, a product of one panel (nothing to split), and
// loops with fewer blocks than threads.
TEST(WhisperTallProducts, EveryOutputIsThePlainProductWrittenAndFinishedOnce) {
  const Case cases[] = {
      {"rows and outputs off the blocks", 72, {300, 260}, {40, 200}},
      {"one panel, fewer blocks than threads", 33, {50}, {panel_rows()}},
      {"a panel and a few outputs", 64, {1000}, {panel_rows() + 11}},
      {"many blocks", 128, {700, 700, 700}, {130, 64, 256}},
      // Quantised weights on 8-bit activations, in panels of their own width.
      {"q5_1, rows and outputs off the blocks", 64, {300, 260}, {40, 200}, GgmlType::q5_1},
      {"q4_0, one panel", 32, {50}, {kQ8PanelRows}, GgmlType::q4_0},
      {"q8_0 and q5_0 blocks", 128, {700, 700}, {130, 24}, GgmlType::q8_0},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t m = c.outputs.size();
    std::vector<std::vector<float>> x(m), w(m), bias(m), multiplied(m);
    std::vector<std::vector<std::uint8_t>> stored(m);
    std::vector<ConvertedWeights> converted(m);
    for (std::size_t p = 0; p < m; ++p) {
      // The second product of the q8_0 case is q5_0: one loop over two kinds of panels.
      const GgmlType type = c.type == GgmlType::q8_0 && p == 1 ? GgmlType::q5_0 : c.type;
      x[p] = random_floats(rng, c.n[p] * c.k);
      multiplied[p] = as_multiplied(x[p], c.k, type);
      stored[p] = random_weights(rng, type, c.outputs[p] * c.k);
      w[p].resize(static_cast<std::size_t>(c.outputs[p] * c.k));
      ASSERT_TRUE(dequantize(type, stored[p], w[p]));
      bias[p] = random_floats(rng, c.outputs[p]);
      ThreadPool one(1);
      WeightMatrix wm;
      wm.type = type;
      wm.data = stored[p].data();
      wm.rows = c.outputs[p];
      wm.cols = c.k;
      wm.row_bytes = stored[p].size() / static_cast<std::size_t>(c.outputs[p]);
      converted[p] = convert_weights(one, wm);
      EXPECT_EQ(converted[p].q8, type != GgmlType::f32);
    }
    std::vector<std::vector<float>> first;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      ThreadPool pool(threads);
      std::vector<std::vector<float>> y(m);
      std::vector<std::vector<std::atomic<int>>> finished(m);
      std::vector<TallInput> inputs;
      std::vector<TallProduct> products;
      for (std::size_t p = 0; p < m; ++p) {
        y[p].assign(static_cast<std::size_t>(c.n[p] * c.outputs[p]), NAN);
        finished[p] = std::vector<std::atomic<int>>(y[p].size());
        inputs.push_back({x[p].data(), c.n[p]});
        const std::int64_t width = c.outputs[p];
        auto& marks = finished[p];
        const float* out = y[p].data();
        products.push_back({&converted[p], bias[p].data(), y[p].data(), width,
                            [&marks, out, width](std::int64_t t0, std::int64_t t1, std::int64_t r0,
                                                 std::int64_t r1) {
                              for (std::int64_t t = t0; t < t1; ++t)
                                for (std::int64_t r = r0; r < r1; ++r) {
                                  // Finished after it was written, and by one task alone.
                                  EXPECT_FALSE(std::isnan(out[t * width + r]));
                                  marks[static_cast<std::size_t>(t * width + r)].fetch_add(1);
                                }
                            }});
      }
      tall_products(pool, inputs, products);
      for (std::size_t p = 0; p < m; ++p) {
        for (std::int64_t t = 0; t < c.n[p]; ++t)
          for (std::int64_t r = 0; r < c.outputs[p]; ++r) {
            const auto i = static_cast<std::size_t>(t * c.outputs[p] + r);
            ASSERT_EQ(finished[p][i].load(), 1) << "product " << p << " row " << t << " out " << r;
            double want = bias[p][static_cast<std::size_t>(r)];
            for (std::int64_t j = 0; j < c.k; ++j)
              want += static_cast<double>(multiplied[p][static_cast<std::size_t>(t * c.k + j)]) *
                      w[p][static_cast<std::size_t>(r * c.k + j)];
            ASSERT_NEAR(y[p][i], want, 1e-4 * (1.0 + std::fabs(want)))
                << "product " << p << " row " << t << " out " << r;
          }
      }
      if (first.empty()) {
        first = y;
        continue;
      }
      for (std::size_t p = 0; p < m; ++p)
        for (std::size_t i = 0; i < y[p].size(); ++i)
          ASSERT_EQ(y[p][i], first[p][i]) << "product " << p << " value " << i;
    }
  }
}

// Each row comes out centred on its own mean, scaled to unit variance, then by gamma and beta,
// as the same sums in exact order give it; whatever the width against the sums' lanes (fewer,
// not a multiple, many) and with rows far from zero, where a variance taken as the mean of
// squares less the squared mean would lose every digit. A row before the range asked for is left
// as it was.
TEST(WhisperLayerNorm, RowsAreCentredAndScaledAsAnExactSumGivesThem) {
  std::mt19937 rng(11);
  for (const std::int64_t d : {1, 3, 8, 13, 64, 515}) {
    for (const float offset : {0.0f, 3000.0f}) {
      const std::int64_t rows = 5;
      std::vector<float> x = random_floats(rng, rows * d);
      for (float& v : x) v = offset + 0.01f * v;
      const Matrix gamma = random_floats(rng, d), beta = random_floats(rng, d);
      std::vector<float> y(x.size());
      layer_norm_rows(x.data(), 1, rows, gamma, beta, y.data());
      for (std::int64_t i = 0; i < d; ++i) EXPECT_EQ(y[static_cast<std::size_t>(i)], 0.0f);
      for (std::int64_t r = 1; r < rows; ++r) {
        const float* row = x.data() + r * d;
        long double mean = 0.0L, var = 0.0L;
        for (std::int64_t i = 0; i < d; ++i) mean += row[i];
        mean /= static_cast<long double>(d);
        for (std::int64_t i = 0; i < d; ++i) var += (row[i] - mean) * (row[i] - mean);
        var /= static_cast<long double>(d);
        for (std::int64_t i = 0; i < d; ++i) {
          const auto at = static_cast<std::size_t>(i);
          const double want =
              static_cast<double>((row[i] - mean) / std::sqrt(var + 1e-5L)) * gamma[at] + beta[at];
          ASSERT_NEAR(y[static_cast<std::size_t>(r * d + i)], want, 1e-5 * (1.0 + std::fabs(want)))
              << "width " << d << " offset " << offset << " row " << r << " value " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
