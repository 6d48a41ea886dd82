#include <gtest/gtest.h>
#include <immintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stt/whisper/kernel_sets.hpp"
#include "stt/whisper/tensor_ops.hpp"
#include "util/log.hpp"

namespace tolvanmere::stt::whisper {
namespace {

// Every set the processor runs, beside the plain one it is checked against.
std::vector<const KernelSet*> vector_sets() {
  auto out = runnable_kernels();
  out.erase(out.begin());
  return out;
}

// Lengths around the vector widths (8, 16, 32, 64 lanes) and the engine's real rows.
constexpr std::int64_t kLengths[] = {1, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 100, 129, 768, 1500};

std::vector<float> random_floats(std::mt19937& rng, std::int64_t n, float scale = 1.0f) {
  std::normal_distribution<float> dist(0.0f, scale);
  std::vector<float> out(static_cast<std::size_t>(n));
  for (float& v : out) v = dist(rng);
  return out;
}

std::vector<std::uint16_t> random_halves(std::mt19937& rng, std::int64_t n) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(n));
  const auto values = random_floats(rng, n);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = fp32_to_fp16(values[i]);
  return out;
}

// Random bytes with a finite scale (and minimum) in front of every block.
std::vector<std::uint8_t> random_row(std::mt19937& rng, GgmlType type, std::int64_t blocks) {
  const std::size_t bytes = ggml_block_bytes(type);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(blocks) * bytes);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : row) b = static_cast<std::uint8_t>(byte(rng));
  std::uniform_real_distribution<float> scale(-0.05f, 0.05f);
  const bool has_min = type == GgmlType::q4_1 || type == GgmlType::q5_1;
  for (std::int64_t b = 0; b < blocks; ++b) {
    for (int k = 0; k < (has_min ? 2 : 1); ++k) {
      const std::uint16_t h = fp32_to_fp16(scale(rng));
      row[static_cast<std::size_t>(b) * bytes + 2 * k] = static_cast<std::uint8_t>(h & 0xFF);
      row[static_cast<std::size_t>(b) * bytes + 2 * k + 1] = static_cast<std::uint8_t>(h >> 8);
    }
  }
  return row;
}

void expect_close(float got, float want, float rel, const char* what, std::int64_t n) {
  EXPECT_NEAR(got, want, rel * std::max(1.0f, std::fabs(want))) << what << " n=" << n;
}

TEST(WhisperKernels, TheWidestSetTheProcessorRunsIsChosen) {
  const KernelSet* want = amx_kernels()           ? amx_kernels()
                          : avx512_vnni_kernels() ? avx512_vnni_kernels()
                          : avx512_kernels()      ? avx512_kernels()
                          : avx_vnni_kernels()    ? avx_vnni_kernels()
                          : avx2_kernels()        ? avx2_kernels()
                                                  : &plain_kernels();
  EXPECT_EQ(&kernels(), want) << kernels().name;
}

// A set whose instructions the processor lacks is never offered, so none of its code runs.
// Every set also passed its start-up check, so a set missing here on a processor that has its
// instructions is a set whose products differ from the plain loop's.
TEST(WhisperKernels, SetsExistOnlyWhereTheProcessorHasTheirInstructions) {
  EXPECT_EQ(avx2_kernels() != nullptr, __builtin_cpu_supports("avx2") &&
                                           __builtin_cpu_supports("fma") &&
                                           __builtin_cpu_supports("f16c"));
  EXPECT_EQ(avx512_kernels() != nullptr,
            avx2_kernels() != nullptr && __builtin_cpu_supports("avx512f") &&
                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                __builtin_cpu_supports("avx512vl"));
  EXPECT_EQ(avx_vnni_kernels() != nullptr,
            avx2_kernels() != nullptr && __builtin_cpu_supports("avxvnni"));
  EXPECT_EQ(avx512_vnni_kernels() != nullptr,
            avx512_kernels() != nullptr && __builtin_cpu_supports("avx512vnni"));
  if (!__builtin_cpu_supports("amx-int8") || !avx512_vnni_kernels()) {
    EXPECT_EQ(amx_kernels(), nullptr);
  } else {
    // Once the kernel has let the process use the tiles, the tile set is refused only when its
    // product differs from the plain one: a fault in it, which the users' fallback would hide.
    const KernelSet* tiles = amx_kernels();
    std::uint64_t permitted = 0;
    constexpr int kArchGetXcompPerm = 0x1022;
    if (syscall(SYS_arch_prctl, kArchGetXcompPerm, &permitted) == 0 && (permitted >> 18 & 1)) {
      EXPECT_NE(tiles, nullptr) << "the tile product does not match the plain one";
    }
  }
  for (const KernelSet* k : runnable_kernels()) {
    EXPECT_NE(k->quantize_q8, nullptr) << k->name;
    EXPECT_NE(k->gemm_q8, nullptr) << k->name;
    EXPECT_GT(k->q8_tile_rows, 0) << k->name;
  }
}

TEST(WhisperKernels, FloatAndHalfLoopsMatchThePlainOnes) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(11);
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    for (std::int64_t n : kLengths) {
      const auto a = random_floats(rng, n);
      const auto b = random_floats(rng, n);
      const auto h = random_halves(rng, n);
      expect_close(k->dot_f32(a.data(), b.data(), n), plain.dot_f32(a.data(), b.data(), n), 1e-4f,
                   "dot_f32", n);
      expect_close(k->dot_f16(h.data(), b.data(), n), plain.dot_f16(h.data(), b.data(), n), 1e-4f,
                   "dot_f16", n);

      auto y_plain = a;
      auto y = a;
      plain.axpy_f16(0.37f, h.data(), y_plain.data(), n);
      k->axpy_f16(0.37f, h.data(), y.data(), n);
      for (std::int64_t i = 0; i < n; ++i) expect_close(y[i], y_plain[i], 1e-6f, "axpy_f16", n);

      std::vector<std::uint16_t> halves(a.size()), halves_plain(a.size());
      k->to_fp16(a.data(), halves.data(), n);
      plain.to_fp16(a.data(), halves_plain.data(), n);
      EXPECT_EQ(halves, halves_plain) << "to_fp16 n=" << n;
      std::vector<float> back(a.size()), back_plain(a.size());
      k->from_fp16(h.data(), back.data(), n);
      plain.from_fp16(h.data(), back_plain.data(), n);
      EXPECT_EQ(back, back_plain) << "from_fp16 n=" << n;

      EXPECT_EQ(k->max_f32(a.data(), n), plain.max_f32(a.data(), n)) << "max_f32 n=" << n;
      auto scaled = a;
      auto scaled_plain = a;
      k->scale_f32(scaled.data(), n, -1.5f);
      plain.scale_f32(scaled_plain.data(), n, -1.5f);
      EXPECT_EQ(scaled, scaled_plain) << "scale_f32 n=" << n;

      auto e = a;
      auto e_plain = a;
      expect_close(k->exp_shifted(e.data(), n, 0.5f), plain.exp_shifted(e_plain.data(), n, 0.5f),
                   1e-5f, "exp_shifted sum", n);
      auto g = a;
      auto g_plain = a;
      k->gelu_exact(g.data(), n);
      plain.gelu_exact(g_plain.data(), n);
      for (std::int64_t i = 0; i < n; ++i) {
        expect_close(e[i], e_plain[i], 1e-5f, "exp_shifted", n);
        expect_close(g[i], g_plain[i], 1e-5f, "gelu_exact", n);
      }
    }
  }
}

// Softmax rows whose scores lie far below their maximum, where exp underflows: the vector sets
// may floor such values at the smallest normal floats but must agree with the plain loop.
TEST(WhisperKernels, ExpOfScoresFarBelowTheShiftMatchesThePlainOne) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(18);
  std::uniform_real_distribution<float> score(-300.0f, 0.0f);
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    for (std::int64_t n : kLengths) {
      std::vector<float> v(static_cast<std::size_t>(n));
      for (float& x : v) x = score(rng);
      v[static_cast<std::size_t>(n / 2)] = 0.0f;  // the row's maximum
      auto got = v;
      auto want = v;
      expect_close(k->exp_shifted(got.data(), n, 0.0f), plain.exp_shifted(want.data(), n, 0.0f),
                   1e-6f, "exp_shifted sum", n);
      for (std::int64_t i = 0; i < n; ++i) {
        EXPECT_GE(got[i], 0.0f);
        EXPECT_NEAR(got[i], want[i], 1e-6f * std::max(1.0f, want[i])) << i << " n=" << n;
      }
    }
  }
}

// A layer norm's row gives the plain loop's bits in every set (rows of every length, far from
// zero so that the centring matters): the model's norms must not depend on the processor.
TEST(WhisperKernels, LayerNormRowsGiveThePlainLoopsBits) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(23);
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    ASSERT_NE(k->layer_norm_row, nullptr);
    for (std::int64_t n : kLengths) {
      auto x = random_floats(rng, n, 3.0f);
      for (float& v : x) v += 40.0f;
      const auto gamma = random_floats(rng, n);
      const auto beta = random_floats(rng, n);
      std::vector<float> got(x.size()), want(x.size());
      k->layer_norm_row(x.data(), n, gamma.data(), beta.data(), 1e-5f, got.data());
      plain.layer_norm_row(x.data(), n, gamma.data(), beta.data(), 1e-5f, want.data());
      for (std::int64_t i = 0; i < n; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)])
            << "value " << i << " n=" << n;
    }
  }
}

// exp over every value a shifted score can take before the floor, against the exact value: a
// wrong digit in a polynomial's coefficient shows as tens of units in the last place at the ends
// of its range. A row's largest score (shifted to 0) must weigh exactly 1.
TEST(WhisperKernels, ExpIsWithinAFewUlpsOverItsWholeRange) {
  std::vector<float> x;
  for (double v = -87.0; v < 88.0; v += 1.0 / 1024) x.push_back(static_cast<float>(v));
  for (const KernelSet* k : runnable_kernels()) {
    SCOPED_TRACE(k->name);
    auto e = x;
    k->exp_shifted(e.data(), static_cast<std::int64_t>(e.size()), 0.0f);
    double worst = 0.0;
    float at = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double exact = std::exp(static_cast<double>(x[i]));
      const double ulps = std::fabs(e[i] - exact) / std::ldexp(1.0, std::ilogb(exact) - 23);
      if (ulps > worst) {
        worst = ulps;
        at = x[i];
      }
    }
    EXPECT_LE(worst, 3.0) << "at " << at;
    float zero[9] = {};
    EXPECT_EQ(k->exp_shifted(zero, 9, 0.0f), 9.0f);
    for (float z : zero) EXPECT_EQ(z, 1.0f);
  }
}

// GELU gives a value the same bits wherever its row is cut: the outputs of a product are cut
// between threads at points that follow the thread count, and a piece's end taken through
// another erf than the rest would make the logits depend on it.
TEST(WhisperKernels, GeluOfAValueDoesNotDependOnWhereTheRowIsCut) {
  constexpr std::int64_t kCuts[] = {1, 3, 5, 7, 8, 9, 13, 15, 16, 17, 31, 33, 48};
  constexpr std::int64_t n = 1536;
  std::mt19937 rng(43);
  const auto row = random_floats(rng, n, 2.0f);
  for (const KernelSet* k : runnable_kernels()) {
    SCOPED_TRACE(k->name);
    auto whole = row;
    k->gelu_exact(whole.data(), n);
    auto cut = row;
    std::int64_t i = 0;
    for (std::size_t c = 0; i < n; ++c) {
      const std::int64_t piece = std::min(kCuts[c % std::size(kCuts)], n - i);
      k->gelu_exact(cut.data() + i, piece);
      i += piece;
    }
    for (std::size_t j = 0; j < whole.size(); ++j)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(cut[j]), std::bit_cast<std::uint32_t>(whole[j]))
          << "value " << j << " (GELU of " << row[j] << "): " << cut[j] << " for " << whole[j];
  }
}

// Scores of a block of positions: columns of a [d][stride] half matrix, widths of every kind.
TEST(WhisperKernels, ColumnProductsMatchThePlainOnes) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(12);
  constexpr std::int64_t kStride = 1500;
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    for (std::int64_t d : {1, 13, 64}) {
      const auto m = random_halves(rng, d * kStride);
      const auto q = random_floats(rng, d);
      for (std::int64_t width : kLengths) {
        std::vector<float> got(static_cast<std::size_t>(width), 9.0f);
        std::vector<float> want(static_cast<std::size_t>(width), -9.0f);
        k->dot_columns_f16(m.data() + 3, kStride, q.data(), d, got.data(), width);
        plain.dot_columns_f16(m.data() + 3, kStride, q.data(), d, want.data(), width);
        for (std::int64_t j = 0; j < width; ++j)
          expect_close(got[j], want[j], 1e-5f, "dot_columns_f16", width);
      }
    }
  }
}

// The panel product of every set that has one against a plain triple loop, for input counts
// around the tiles (4 and 6 rows for AVX2, 14 for AVX-512), output counts around the vectors and
// panels (24 outputs for AVX2, 32 for AVX-512), and depths from one to longer than a row of the
// encoder's state. An output must not depend on the rows or panels computed with it, or the split
// between threads would change the logits: each input row and each panel alone give the same bits.
TEST(WhisperKernels, PanelProductsMatchAPlainProduct) {
  std::vector<const KernelSet*> sets;
  for (const KernelSet* k : vector_sets())
    if (k->gemm_panels) sets.push_back(k);
  if (sets.empty()) GTEST_SKIP() << "no panel product on this processor";
  std::mt19937 rng(15);
  struct Shape {
    std::int64_t n, rows, k;
  };
  for (const KernelSet* set : sets) {
    SCOPED_TRACE(set->name);
    const std::int64_t width = set->panel_rows;
    ASSERT_GT(width, 0);
    for (const Shape& s :
         {Shape{1, 32, 1}, Shape{5, 9, 3}, Shape{7, 17, 5}, Shape{13, 31, 7}, Shape{14, 64, 64},
          Shape{29, 65, 100}, Shape{98, 384, 240}, Shape{19, 47, 700}, Shape{4, 24, 2},
          Shape{12, 8, 9}, Shape{11, 49, 33}}) {
      SCOPED_TRACE(s.n);
      const auto x = random_floats(rng, s.n * s.k);
      const auto w = random_floats(rng, s.rows * s.k);
      const auto bias = random_floats(rng, s.rows);
      std::vector<float> panels(static_cast<std::size_t>(panel_floats(s.rows, s.k, width)), 7.0f);
      pack_panels(w.data(), s.k, s.rows, s.k, panels.data(), 0, (s.rows + width - 1) / width,
                  width);
      // The same weights stored by columns pack to the same panels.
      std::vector<float> by_column(w.size());
      for (std::int64_t r = 0; r < s.rows; ++r)
        for (std::int64_t c = 0; c < s.k; ++c) by_column[c * s.rows + r] = w[r * s.k + c];
      std::vector<float> panels_t(panels.size(), -7.0f);
      pack_panels_transposed(by_column.data(), s.rows, s.rows, s.k, panels_t.data(), width);
      EXPECT_EQ(panels_t, panels);
      for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
        // Two spare columns in each output row must stay untouched.
        const std::int64_t ldy = s.rows + 2;
        std::vector<float> y(static_cast<std::size_t>(s.n * ldy), -3.0f);
        set->gemm_panels(x.data(), s.k, s.n, panels.data(), s.rows, s.k, b, y.data(), ldy);
        std::vector<float> split(y.size(), -3.0f);
        for (std::int64_t t = 0; t < s.n; ++t)
          for (std::int64_t p = 0; p * width < s.rows; ++p)
            set->gemm_panels(x.data() + t * s.k, s.k, 1, panels.data() + p * width * s.k,
                             std::min<std::int64_t>(width, s.rows - p * width), s.k,
                             b ? b + p * width : nullptr, split.data() + t * ldy + p * width, ldy);
        EXPECT_EQ(split, y);
        for (std::int64_t t = 0; t < s.n; ++t) {
          for (std::int64_t r = 0; r < s.rows; ++r) {
            double want = b ? b[r] : 0.0;
            for (std::int64_t c = 0; c < s.k; ++c)
              want += static_cast<double>(x[t * s.k + c]) * w[r * s.k + c];
            expect_close(y[t * ldy + r], static_cast<float>(want), 1e-4f, "gemm_panels", s.k);
          }
          EXPECT_EQ(y[t * ldy + s.rows], -3.0f);
          EXPECT_EQ(y[t * ldy + s.rows + 1], -3.0f);
        }
      }
    }
  }
}

constexpr GgmlType kQuantTypes[] = {GgmlType::q4_0, GgmlType::q4_1, GgmlType::q5_0, GgmlType::q5_1,
                                    GgmlType::q8_0};
constexpr std::int64_t kBlockCounts[] = {1, 2, 3, 5, 24, 47};

// Quantising the activations is exact work, so every set gives the same integers and
// scales; the integer dot products then differ only in the order of float additions.
TEST(WhisperKernels, QuantisedDotProductsMatchThePlainOnes) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(13);
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    for (std::int64_t blocks : kBlockCounts) {
      const std::int64_t n = 32 * blocks;
      const auto x = random_floats(rng, n, 3.0f);
      std::vector<Q16Block> xq(static_cast<std::size_t>(blocks)), xq_plain(xq.size());
      k->quantize_q16(x.data(), n, xq.data());
      plain.quantize_q16(x.data(), n, xq_plain.data());
      for (std::size_t b = 0; b < xq.size(); ++b) {
        EXPECT_EQ(xq[b].d, xq_plain[b].d);
        EXPECT_FLOAT_EQ(xq[b].s, xq_plain[b].s);
        for (int j = 0; j < 32; ++j) {
          ASSERT_EQ(xq[b].hi[j], xq_plain[b].hi[j]) << b << " " << j;
          ASSERT_EQ(xq[b].lo[j], xq_plain[b].lo[j]) << b << " " << j;
          for (int digit = 0; digit < 3; ++digit)
            ASSERT_EQ(xq[b].digits[digit][j], xq_plain[b].digits[digit][j]) << b << " " << j;
          ASSERT_EQ(xq[b].q8[j], xq_plain[b].q8[j]) << b << " " << j;
        }
        EXPECT_EQ(xq[b].d8, xq_plain[b].d8);
      }
      for (GgmlType type : kQuantTypes) {
        const auto row = random_row(rng, type, blocks);
        expect_close(k->dot_q16(type)(row.data(), xq.data(), n),
                     plain.dot_q16(type)(row.data(), xq.data(), n), 1e-4f,
                     ggml_type_name(type).data(), n);
      }
    }
  }
}

// Weights converted for the panel product must be the values the plain loop reads, to the bit,
// negative and zero scales included.
TEST(WhisperKernels, QuantisedBlocksConvertToTheirPlainValues) {
  std::mt19937 rng(19);
  for (const KernelSet* k : vector_sets()) {
    if (!k->convert_blocks) continue;
    SCOPED_TRACE(k->name);
    for (GgmlType type : kQuantTypes) {
      SCOPED_TRACE(ggml_type_name(type));
      for (std::int64_t blocks : kBlockCounts) {
        auto row = random_row(rng, type, blocks);
        row[0] = row[1] = 0;  // the first block's scale zero
        const auto n = static_cast<std::size_t>(32 * blocks);
        std::vector<float> want(n), got(n, -1.0f);
        ASSERT_TRUE(dequantize(type, row, want));
        k->convert_blocks(type, row.data(), got.data(), static_cast<std::int64_t>(n));
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
              << "value " << i << " of " << blocks << " blocks: " << got[i] << " for " << want[i];
      }
    }
  }
}

// The byte digits of the activations: the rounded 22-bit value, with every digit in its range,
// at the ends of the range of hi and lo and around the digits' carries.
TEST(WhisperKernels, ActivationDigitsHoldTheValueRoundedTo22Bits) {
  const std::pair<std::int16_t, std::int16_t> cases[] = {
      {0, 0},          {0, 127},    {0, 128},       {0, -128},        {0, -129},
      {1, -16384},     {-1, 16384}, {32767, 16384}, {-32767, -16384}, {32767, -16384},
      {-32767, 16384}, {511, 255},  {-512, -256},   {255, -1},        {12345, -6789},
  };
  Q16Block block{};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    block.hi[i] = cases[i].first;
    block.lo[i] = cases[i].second;
  }
  set_q16_digits(block);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::int64_t exact = std::int64_t{cases[i].first} * 32768 + cases[i].second;
    const std::int64_t joined = std::int64_t{block.digits[0][i]} * 65536 +
                                std::int64_t{block.digits[1][i]} * 256 + block.digits[2][i];
    EXPECT_LE(std::abs(joined * 256 - exact), 128) << cases[i].first << " " << cases[i].second;
    EXPECT_LE(std::abs(int{block.digits[0][i]}), 64) << i;
  }
}

// The 8-bit activations: the largest value of a block at exactly +-127 and none past it, an
// all-zero block all zeros with a zero scale (no division by it), and one large value that
// leaves the small ones at zero, in every set.
TEST(WhisperKernels, EightBitActivationsRoundToTheBlocksLargestValue) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> x;  // index and value; the rest zero
    float top;
    std::vector<std::pair<int, int>> q;  // index and value; the rest zero
  };
  const Case cases[] = {
      {"ends of the range",
       {{0, 2.54f}, {1, -2.54f}, {2, 0.02f}, {3, 0.5f}, {4, 2.535f}, {5, -2.525f}, {31, -0.011f}},
       2.54f,
       {{0, 127}, {1, -127}, {2, 1}, {3, 25}, {4, 127}, {5, -126}, {31, -1}}},
      {"all zero", {}, 0.0f, {}},
      {"one large value",
       {{7, -1e4f}, {8, 1.0f}, {9, 40.0f}, {10, -39.0f}, {30, 3.0f}},
       1e4f,
       {{7, -127}, {9, 1}}},
  };
  std::vector<const KernelSet*> sets = vector_sets();
  sets.push_back(&plain_kernels());
  for (const KernelSet* k : sets) {
    SCOPED_TRACE(k->name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The case in the second of two blocks, the first random.
      std::mt19937 rng(29);
      auto x = random_floats(rng, 64);
      std::fill(x.begin() + 32, x.end(), 0.0f);
      for (const auto& [j, v] : c.x) x[static_cast<std::size_t>(32 + j)] = v;
      Q16Block xq[2];
      k->quantize_q16(x.data(), 64, xq);
      EXPECT_EQ(xq[1].d8, c.top / 127.0f);
      std::int8_t want[32] = {};
      for (const auto& [j, v] : c.q) want[j] = static_cast<std::int8_t>(v);
      for (int j = 0; j < 32; ++j) EXPECT_EQ(xq[1].q8[j], want[j]) << "value " << j;
      for (int j = 0; j < 32; ++j) EXPECT_LE(std::abs(int{xq[0].q8[j]}), 127) << "value " << j;
      // A row whose second block is zero in turn: the product has only the first block's part.
      auto row = random_row(rng, GgmlType::q5_0, 2);
      const float both = k->dot_q16(GgmlType::q5_0)(row.data(), xq, 64);
      const float first = k->dot_q16(GgmlType::q5_0)(row.data(), xq, 32);
      std::fill(row.begin() + 22, row.begin() + 24, std::uint8_t{0});
      EXPECT_EQ(k->dot_q16(GgmlType::q5_0)(row.data(), xq, 64), first);
      if (c.x.empty()) {
        EXPECT_EQ(both, first);
      }
    }
  }
}

// Against the f32 product of the dequantised row: checks the offsets, minimums and byte order
// that the plain set and the vector sets might share a fault in.
TEST(WhisperKernels, QuantisedRowsAgreeWithTheirF32Values) {
  std::mt19937 rng(14);
  for (GgmlType type : kQuantTypes) {
    for (std::int64_t blocks : kBlockCounts) {
      const std::int64_t n = 32 * blocks;
      const auto row = random_row(rng, type, blocks);
      const auto x = random_floats(rng, n);
      std::vector<float> w(static_cast<std::size_t>(n));
      ASSERT_TRUE(dequantize(type, row, w));
      std::vector<Q16Block> xq(static_cast<std::size_t>(blocks));
      quantize_q16(x.data(), n, xq.data());
      // About the rounding of an f32 product; q5_0 rows take the activations in 8 bits, each
      // within half its block's step d8 of its value, so they may be off by up to
      // the sum of |w| d8 / 2 more.
      double want = 0, scale = 0, eight_bits = 0;
      for (std::int64_t i = 0; i < n; ++i) {
        want += static_cast<double>(w[i]) * x[i];
        scale += std::fabs(static_cast<double>(w[i]) * x[i]);
        eight_bits += std::fabs(static_cast<double>(w[i])) * xq[i / 32].d8 / 2;
      }
      const double tolerance = 1e-6 * scale + 1e-6 + (type == GgmlType::q5_0 ? eight_bits : 0.0);
      for (const KernelSet* k : {&plain_kernels(), &kernels()}) {
        const float got = k->dot_q16(type)(row.data(), xq.data(), n);
        EXPECT_NEAR(got, want, tolerance) << ggml_type_name(type) << " n=" << n << " " << k->name;
      }
      // The rows on 8-bit activations, for every type: the weights times the values as rounded.
      double rounded = 0;
      for (std::int64_t i = 0; i < n; ++i)
        rounded += static_cast<double>(w[i]) * xq[i / 32].d8 * xq[i / 32].q8[i % 32];
      for (const KernelSet* k : runnable_kernels()) {
        if (const DotQ16 dot = k->dot8(type)) {
          EXPECT_NEAR(dot(row.data(), xq.data(), n), rounded, 1e-6 * scale + 1e-6)
              << ggml_type_name(type) << " n=" << n << " 8-bit rows of " << k->name;
        }
      }
      // The row kernels too: those on byte products work from the 22-bit digits.
      for (const KernelSet* k : vector_sets()) {
        const RowsQ16 rows = k->rows_q16(type);
        if (!rows) continue;
        float got = 0.0f;
        rows(row.data(), row.size(), 1, xq.data(), n, &got);
        EXPECT_NEAR(got, want, tolerance)
            << ggml_type_name(type) << " n=" << n << " rows of " << k->name;
      }
    }
  }
}

// The many-row kernels against the plain dot product of each row, for every tensor type, odd
// row lengths, row counts around the rows a pass, and rows that start unaligned with spare bytes
// between them. A row's result must not depend on the rows computed with it, or the thread
// count would change the logits.
TEST(WhisperKernels, ManyRowProductsMatchThePlainDotProducts) {
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(16);
  constexpr std::int64_t kRowCounts[] = {1, 3, 4, 5, 9};
  constexpr std::size_t kGap = 3;  // spare bytes after each row
  for (const KernelSet* k : vector_sets()) {
    SCOPED_TRACE(k->name);
    if (k->rows_f16) {
      for (std::int64_t n : kLengths) {
        const std::size_t row_bytes = static_cast<std::size_t>(n) * 2 + kGap;
        const auto x = random_floats(rng, n);
        for (std::int64_t rows : kRowCounts) {
          std::vector<std::uint8_t> m(1 + static_cast<std::size_t>(rows) * row_bytes);
          for (std::int64_t r = 0; r < rows; ++r) {
            const auto h = random_halves(rng, n);
            std::memcpy(m.data() + 1 + r * row_bytes, h.data(), h.size() * 2);
          }
          std::vector<float> got(static_cast<std::size_t>(rows));
          k->rows_f16(m.data() + 1, row_bytes, rows, x.data(), n, got.data());
          for (std::int64_t r = 0; r < rows; ++r) {
            std::vector<std::uint16_t> row(static_cast<std::size_t>(n));
            std::memcpy(row.data(), m.data() + 1 + r * row_bytes, row.size() * 2);
            expect_close(got[r], plain.dot_f16(row.data(), x.data(), n), 1e-4f, "rows_f16", n);
            float alone = 0.0f;
            k->rows_f16(m.data() + 1 + r * row_bytes, row_bytes, 1, x.data(), n, &alone);
            EXPECT_EQ(alone, got[r]) << "rows_f16 n=" << n << " row " << r << " of " << rows;
          }
        }
      }
    }
    for (GgmlType type : kQuantTypes) {
      const RowsQ16 many = k->rows_q16(type);
      if (!many) continue;
      for (std::int64_t blocks : kBlockCounts) {
        const std::int64_t n = 32 * blocks;
        const std::size_t bytes = static_cast<std::size_t>(blocks) * ggml_block_bytes(type);
        const std::size_t row_bytes = bytes + kGap;
        const auto x = random_floats(rng, n, 3.0f);
        std::vector<Q16Block> xq(static_cast<std::size_t>(blocks));
        plain.quantize_q16(x.data(), n, xq.data());
        for (std::int64_t rows : kRowCounts) {
          std::vector<std::uint8_t> m(1 + static_cast<std::size_t>(rows) * row_bytes);
          for (std::int64_t r = 0; r < rows; ++r) {
            const auto row = random_row(rng, type, blocks);
            std::memcpy(m.data() + 1 + r * row_bytes, row.data(), bytes);
          }
          std::vector<float> got(static_cast<std::size_t>(rows));
          many(m.data() + 1, row_bytes, rows, xq.data(), n, got.data());
          for (std::int64_t r = 0; r < rows; ++r) {
            const std::vector<std::uint8_t> row(m.data() + 1 + r * row_bytes,
                                                m.data() + 1 + r * row_bytes + bytes);
            expect_close(got[r], plain.dot_q16(type)(row.data(), xq.data(), n), 1e-4f,
                         ggml_type_name(type).data(), n);
            float alone = 0.0f;
            many(m.data() + 1 + r * row_bytes, row_bytes, 1, xq.data(), n, &alone);
            EXPECT_EQ(alone, got[r]) << ggml_type_name(type) << " n=" << n << " row " << r;
          }
        }
      }
    }
  }
}

// dot_rows() gives every row's dot_row(), through whichever kernels this processor has.
TEST(WhisperKernels, DotRowsGivesEachRowsDotProduct) {
  std::mt19937 rng(17);
  constexpr std::int64_t kBlocks = 24;
  constexpr std::int64_t n = 32 * kBlocks;
  const auto x = random_floats(rng, n);
  std::vector<Q16Block> xq(kBlocks);
  quantize_q16(x.data(), n, xq.data());
  for (GgmlType type : {GgmlType::f32, GgmlType::f16, GgmlType::q4_0, GgmlType::q4_1,
                        GgmlType::q5_0, GgmlType::q5_1, GgmlType::q8_0}) {
    const std::size_t row_bytes = *ggml_data_bytes(type, n);
    std::vector<std::uint8_t> m;
    for (int r = 0; r < 7; ++r) {
      std::vector<std::uint8_t> row;
      if (type == GgmlType::f32) {
        const auto v = random_floats(rng, n);
        row.resize(row_bytes);
        std::memcpy(row.data(), v.data(), row_bytes);
      } else if (type == GgmlType::f16) {
        const auto v = random_halves(rng, n);
        row.resize(row_bytes);
        std::memcpy(row.data(), v.data(), row_bytes);
      } else {
        row = random_row(rng, type, kBlocks);
      }
      m.insert(m.end(), row.begin(), row.end());
    }
    std::vector<float> got(7);
    dot_rows(type, m.data(), row_bytes, 7, x.data(), xq.data(), n, got.data());
    for (int r = 0; r < 7; ++r)
      expect_close(got[static_cast<std::size_t>(r)],
                   dot_row(type, m.data() + r * row_bytes, x.data(), xq.data(), n), 1e-4f,
                   ggml_type_name(type).data(), r);
  }
}

// A few input rows through a matrix larger than a cache, as a prompt's tokens go through the
// decoder, give each row's own product and bias to the bit, on one thread and on three (the rows
// not a whole number of the blocks the inputs share).
TEST(WhisperKernels, FewInputRowsThroughALargeMatrixGiveEachRowsOwnProduct) {
  std::mt19937 rng(23);
  constexpr std::int64_t kRows = 16411;
  constexpr std::int64_t kCols = 1280;
  constexpr std::int64_t kInputs = 3;
  const auto x = random_floats(rng, kInputs * kCols);
  const auto bias = random_floats(rng, kRows);
  for (GgmlType type : {GgmlType::f16, GgmlType::q5_0}) {
    SCOPED_TRACE(ggml_type_name(type).data());
    const std::size_t row_bytes = *ggml_data_bytes(type, kCols);
    std::vector<std::uint8_t> data;
    for (std::int64_t r = 0; r < kRows; ++r) {
      std::vector<std::uint8_t> row;
      if (type == GgmlType::f16) {
        const auto v = random_halves(rng, kCols);
        row.resize(row_bytes);
        std::memcpy(row.data(), v.data(), row_bytes);
      } else {
        row = random_row(rng, type, kCols / 32);
      }
      data.insert(data.end(), row.begin(), row.end());
    }
    const WeightMatrix w{type, data.data(), kRows, kCols, row_bytes};
    const Projection p{&w, bias.data()};
    ThreadPool one(1);
    std::vector<Matrix> alone;
    for (std::int64_t t = 0; t < kInputs; ++t)
      alone.push_back(linear_each(one, x.data() + t * kCols, 1, std::span(&p, 1))[0]);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      ThreadPool pool(threads);
      const Matrix together = linear_each(pool, x.data(), kInputs, std::span(&p, 1))[0];
      ASSERT_EQ(together.size(), static_cast<std::size_t>(kInputs * kRows));
      for (std::int64_t t = 0; t < kInputs; ++t)
        for (std::int64_t r = 0; r < kRows; ++r)
          ASSERT_EQ(together[static_cast<std::size_t>(t * kRows + r)],
                    alone[static_cast<std::size_t>(t)][static_cast<std::size_t>(r)])
              << "input " << t << " row " << r;
    }
  }
}

// The sets whose products on 8-bit activations are checked, each with what the processor needs.
struct EightBitSet {
  const char* name;
  const KernelSet* (*get)();
  const char* needs;
};

// Test names and logs show the set's name, not its bytes.
void PrintTo(const EightBitSet& set, std::ostream* os) {
  *os << set.name;
}

const KernelSet* plain_set() {
  return &plain_kernels();
}

class EightBitProducts : public ::testing::TestWithParam<EightBitSet> {};

// Random quantised weight rows (in `data`, five spare bytes after each) packed for gemm_q8.
std::vector<std::uint8_t> packed(std::mt19937& rng, GgmlType type, std::int64_t rows,
                                 std::int64_t k, std::vector<std::uint8_t>& data) {
  const std::size_t bytes = static_cast<std::size_t>(k / 32) * ggml_block_bytes(type);
  data.clear();
  for (std::int64_t r = 0; r < rows; ++r) {
    auto row = random_row(rng, type, k / 32);
    if (r == 1) row[0] = row[1] = 0;  // a zero scale
    data.insert(data.end(), row.begin(), row.end());
    data.insert(data.end(), 5, 0xA5);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(q8_panel_bytes(rows, k)));
  pack_q8_panels(type, data.data(), bytes + 5, rows, k, out.data(), 0,
                 (rows + kQ8PanelRows - 1) / kQ8PanelRows);
  return out;
}

struct QuantisedRows {
  std::vector<std::int8_t> q;
  std::vector<float> d, s;
  std::vector<std::int32_t> sum;
  Q8Rows view(std::int64_t k) const { return {q.data(), d.data(), s.data(), sum.data(), k}; }
};

QuantisedRows quantised(const KernelSet& set, const std::vector<float>& x, std::int64_t n,
                        std::int64_t k) {
  QuantisedRows out;
  const auto blocks = static_cast<std::size_t>(n * k / 32);
  out.q.resize(static_cast<std::size_t>(n * k));
  out.d.resize(blocks);
  out.s.resize(blocks);
  out.sum.resize(blocks);
  for (std::int64_t t = 0; t < n; ++t)
    set.quantize_q8(x.data() + t * k, k, out.q.data() + t * k, out.d.data() + t * k / 32,
                    out.s.data() + t * k / 32, out.sum.data() + t * k / 32);
  return out;
}

// Every set's 8-bit activations and products are the plain loop's to the bit: the integers are
// exact and the scaling is the same chain of float operations. Row and output counts around the
// tiles and panels, a zero block of inputs, a zero scale, outputs beyond the last row untouched.
TEST_P(EightBitProducts, MatchThePlainLoopToTheBit) {
  const KernelSet* set = GetParam().get();
  if (!set) GTEST_SKIP() << "this processor has no " << GetParam().needs;
  const KernelSet& plain = plain_kernels();
  std::mt19937 rng(29);
  for (GgmlType type : kQuantTypes) {
    SCOPED_TRACE(ggml_type_name(type).data());
    const bool signed_codes = ggml_traits(type).code_bits == 8;
    for (std::int64_t rows : {1, 16, 17, 40}) {
      for (std::int64_t k : {32, 96, 384}) {
        std::vector<std::uint8_t> data;
        const auto panels = packed(rng, type, rows, k, data);
        for (std::int64_t n : {1, 3, 5, 12, 16, 17, 29, 33, 48}) {
          auto x = random_floats(rng, n * k, 3.0f);
          std::fill(x.begin(), x.begin() + 32, 0.0f);
          const QuantisedRows xq = quantised(*set, x, n, k), want_q = quantised(plain, x, n, k);
          ASSERT_EQ(xq.q, want_q.q);
          ASSERT_EQ(xq.d, want_q.d);
          ASSERT_EQ(xq.s, want_q.s);
          ASSERT_EQ(xq.sum, want_q.sum);
          const auto bias = random_floats(rng, rows);
          const std::int64_t ldy = rows + 3;
          for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
            std::vector<float> got(static_cast<std::size_t>(n * ldy), -7.0f), want = got;
            set->gemm_q8(xq.view(k), n, panels.data(), rows, b, got.data(), ldy, signed_codes);
            plain.gemm_q8(xq.view(k), n, panels.data(), rows, b, want.data(), ldy, signed_codes);
            for (std::size_t i = 0; i < got.size(); ++i)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                  << "value " << i << " of " << n << " x " << rows << ", k " << k << ": " << got[i]
                  << " for " << want[i];
          }
        }
      }
    }
  }
}

// Every set packs a panel as the plain loop does, to the byte, and writes every byte of it:
// full and short panels (the rest zero), rows with bytes between them, a zero scale.
TEST_P(EightBitProducts, PackPanelsAsThePlainLoopDoes) {
  const KernelSet* set = GetParam().get();
  if (!set) GTEST_SKIP() << "this processor has no " << GetParam().needs;
  std::mt19937 rng(37);
  for (GgmlType type : kQuantTypes) {
    SCOPED_TRACE(ggml_type_name(type).data());
    for (std::int64_t k : {32, 160}) {
      const std::size_t bytes = static_cast<std::size_t>(k / 32) * ggml_block_bytes(type);
      std::vector<std::uint8_t> data;
      for (std::int64_t r = 0; r < kQ8PanelRows; ++r) {
        auto row = random_row(rng, type, k / 32);
        if (r == 2) row[0] = row[1] = 0;
        data.insert(data.end(), row.begin(), row.end());
        data.insert(data.end(), 3, 0x5A);
      }
      for (std::int64_t n_rows : {1, 5, 16}) {
        std::vector<std::uint8_t> got(static_cast<std::size_t>(q8_panel_bytes(kQ8PanelRows, k)),
                                      0xCD),
            want(got.size(), 0x3C);
        set->pack_q8_panel(type, data.data(), bytes + 3, n_rows, k, got.data());
        plain_kernels().pack_q8_panel(type, data.data(), bytes + 3, n_rows, k, want.data());
        ASSERT_EQ(got, want) << n_rows << " rows of " << k;
      }
    }
  }
}

// The largest products the sums can meet: every code at the end of its range (the largest
// unsigned code, or q8_0's -128) against activations all +127 or all -127, and rows whose signs
// alternate by group. Sums kept in 16 bits or taken as |w| with the sign moved would wrap or
// saturate here if their bounds were wrong.
TEST_P(EightBitProducts, TheLargestCodesAndActivationsKeepExactSums) {
  const KernelSet* set = GetParam().get();
  if (!set) GTEST_SKIP() << "this processor has no " << GetParam().needs;
  const KernelSet& plain = plain_kernels();
  constexpr std::int64_t kRows = 20, kK = 256, kN = 7;
  for (GgmlType type : kQuantTypes) {
    SCOPED_TRACE(ggml_type_name(type).data());
    const GgmlTypeTraits& traits = ggml_traits(type);
    const bool signed_codes = traits.code_bits == 8;
    std::vector<std::uint8_t> block(traits.block_bytes, signed_codes ? 0x80 : 0xFF);
    const std::uint8_t one[2] = {0x00, 0x3C};  // 1.0 as a half
    std::copy(one, one + 2, block.begin());
    if (traits.min_at >= 0) std::copy(one, one + 2, block.begin() + traits.min_at);
    std::vector<std::uint8_t> data;
    for (std::int64_t b = 0; b < kRows * kK / 32; ++b)
      data.insert(data.end(), block.begin(), block.end());
    std::vector<std::uint8_t> panels(static_cast<std::size_t>(q8_panel_bytes(kRows, kK)));
    pack_q8_panels(type, data.data(), kK / 32 * traits.block_bytes, kRows, kK, panels.data(), 0,
                   (kRows + kQ8PanelRows - 1) / kQ8PanelRows);
    std::vector<float> x(kN * kK);
    for (std::int64_t t = 0; t < kN; ++t)
      for (std::int64_t j = 0; j < kK; ++j)
        x[t * kK + j] = t % 3 == 0 ? 1.0f : t % 3 == 1 ? -1.0f : (j / 4 % 2 ? 2.0f : -2.0f);
    const QuantisedRows xq = quantised(plain, x, kN, kK);
    ASSERT_EQ(std::abs(xq.q[0]), 127);
    std::vector<float> got(kN * kRows), want(kN * kRows);
    set->gemm_q8(xq.view(kK), kN, panels.data(), kRows, nullptr, got.data(), kRows, signed_codes);
    plain.gemm_q8(xq.view(kK), kN, panels.data(), kRows, nullptr, want.data(), kRows, signed_codes);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << "value " << i << ": " << got[i] << " for " << want[i];
    // All +127 against the largest code: (code - offset) * d + m a weight, times 127 / 127.
    const int code = signed_codes ? -128 : (1 << traits.code_bits) - 1;
    const float weight =
        static_cast<float>(code - traits.offset) + (traits.min_at >= 0 ? 1.0f : 0.0f);
    EXPECT_NEAR(want[0], weight * kK, 1e-5f * std::fabs(weight * kK));
  }
}

// The start-up check itself, run on every set the processor has: it finds no difference where
// the products agree (the table above), so a set is never refused for nothing.
TEST_P(EightBitProducts, PassTheStartUpCheck) {
  const KernelSet* set = GetParam().get();
  if (!set) GTEST_SKIP() << "this processor has no " << GetParam().needs;
  EXPECT_EQ(kernel_set_difference(*set), "");
}

INSTANTIATE_TEST_SUITE_P(
    WhisperKernels, EightBitProducts,
    ::testing::Values(EightBitSet{"plain", plain_set, ""},
                      EightBitSet{"avx2", avx2_kernels, "AVX2, FMA and F16C"},
                      EightBitSet{"avx_vnni", avx_vnni_kernels, "AVX-VNNI"},
                      EightBitSet{"avx512", avx512_kernels, "AVX-512 (F, BW, DQ, VL)"},
                      EightBitSet{"avx512_vnni", avx512_vnni_kernels, "AVX-512 VNNI"},
                      EightBitSet{"amx", amx_kernels,
                                  "AMX-INT8 tiles the kernel lets this process use"}),
    [](const auto& info) { return std::string(info.param.name); });

// The set the faults below are put into: the AVX2 one where the processor has it, so that the
// check is seen to pass a real wide set and refuse it once broken.
const KernelSet& base_set() {
  return avx2_kernels() ? *avx2_kernels() : plain_kernels();
}

// Faults as a wide set could have them, each in one corner of the product: a value of the third
// whole tile of input rows in the last (odd) output, only the signed codes' sums, a write past
// the outputs, a short panel's last row of codes lost, an activation block's sum off by one.
void gemm_third_tile_last_output(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels,
                                 std::int64_t rows, const float* bias, float* y, std::int64_t ldy,
                                 bool signed_codes) {
  base_set().gemm_q8(x, n, panels, rows, bias, y, ldy, signed_codes);
  if (n >= 48) {
    float& v = y[40 * ldy + rows - 1];
    v = std::nextafter(v, INFINITY);
  }
}

void gemm_signed_codes_offset(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels,
                              std::int64_t rows, const float* bias, float* y, std::int64_t ldy,
                              bool signed_codes) {
  base_set().gemm_q8(x, n, panels, rows, bias, y, ldy, signed_codes);
  if (signed_codes) y[0] += x.d[0];
}

void gemm_past_the_outputs(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels,
                           std::int64_t rows, const float* bias, float* y, std::int64_t ldy,
                           bool signed_codes) {
  base_set().gemm_q8(x, n, panels, rows, bias, y, ldy, signed_codes);
  y[rows] = 0.0f;
}

void pack_short_panel_last_row(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                               std::int64_t n_rows, std::int64_t k, std::uint8_t* panel) {
  base_set().pack_q8_panel(type, rows, row_bytes, n_rows, k, panel);
  if (n_rows < kQ8PanelRows)
    for (std::int64_t g = 0; g < 8; ++g)
      std::fill_n(panel + 2 * kQ8PanelRows * 4 + g * kQ8PanelRows * 4 + (n_rows - 1) * 4, 4,
                  std::uint8_t{0});
}

void quantize_sum_off_by_one(const float* x, std::int64_t n, std::int8_t* q, float* d, float* s,
                             std::int32_t* sum) {
  base_set().quantize_q8(x, n, q, d, s, sum);
  if (q[0] == -127) sum[0] += 1;
}

struct BrokenSet {
  const char* fault;
  void (*spoil)(KernelSet& set);
  const char* difference;  // words the check's finding holds
};

const BrokenSet kBrokenSets[] = {
    {"one value in a whole tile", [](KernelSet& k) { k.gemm_q8 = gemm_third_tile_last_output; },
     "product of input 40 and output 36"},
    {"the signed codes' sums", [](KernelSet& k) { k.gemm_q8 = gemm_signed_codes_offset; },
     "q8_0 product of input 0 and output 0"},
    {"a write past the outputs", [](KernelSet& k) { k.gemm_q8 = gemm_past_the_outputs; },
     "product of input 0 and output 37"},
    {"a short panel's last row", [](KernelSet& k) { k.pack_q8_panel = pack_short_panel_last_row; },
     "q4_0 panels differ"},
    {"an activation block's sum", [](KernelSet& k) { k.quantize_q8 = quantize_sum_off_by_one; },
     "8-bit activations differ"},
};

// A set with any of these faults is refused with the difference logged, so the widest set left
// serves; the same set unbroken is trusted without a word.
TEST(WhisperKernels, TheStartUpCheckRefusesASetThatDiffersFromThePlainLoop) {
  const KernelSet& base = base_set();
  {
    log::Capture capture;
    EXPECT_EQ(trusted_kernels(&base), &base);
    EXPECT_TRUE(capture.records().empty());
  }
  for (const BrokenSet& broken : kBrokenSets) {
    SCOPED_TRACE(broken.fault);
    KernelSet set = base;
    set.name = "broken";
    broken.spoil(set);
    const std::string difference = kernel_set_difference(set);
    EXPECT_NE(difference.find(broken.difference), std::string::npos) << difference;
    log::Capture capture;
    EXPECT_EQ(trusted_kernels(&set), nullptr);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(records[0].fields[0].value, "broken");
    EXPECT_EQ(records[0].fields[1].value, difference);
  }
}

// The check a set is trusted on is the one given: a difference it reports refuses even a sound
// set, and no set at all stays none.
TEST(WhisperKernels, ACheckReportingADifferenceRefusesTheSet) {
  const KernelSet& base = base_set();
  log::Capture capture;
  EXPECT_EQ(trusted_kernels(&base, [](const KernelSet&) { return std::string("forced"); }),
            nullptr);
  EXPECT_EQ(trusted_kernels(nullptr, [](const KernelSet&) { return std::string("forced"); }),
            nullptr);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields[0].value, base.name);
  EXPECT_EQ(records[0].fields[1].value, "forced");
}

#pragma GCC push_options
#pragma GCC target("amx-tile")

// The tile configuration of other code on this thread, and the tiles released as that code would
// leave them; called only where the AMX set exists. Opaque to the optimiser: the intrinsics tell it
// of only a few bytes of the 64 they read and write.
[[gnu::noipa]] void load_tile_config(const void* config) {
  _tile_loadconfig(config);
}
[[gnu::noipa]] void store_tile_config(void* config) {
  _tile_storeconfig(config);
}
[[gnu::noipa]] void release_tiles() {
  _tile_release();
}

#pragma GCC pop_options

// Tile products on a thread whose tiles other code uses too (a runtime's own tile products): one
// after the tiles were released, or after another configuration was loaded, even on a thread that
// ran tile products before, gives the plain loop's bits, and the thread's configuration is the one
// found before it, released tiles staying released.
TEST(WhisperKernels, TileProductsLeaveTheThreadsTileConfigurationAsTheyFoundIt) {
  const KernelSet* amx = amx_kernels();
  if (!amx) GTEST_SKIP() << "this processor has no AMX-INT8 tiles the kernel lets this process use";
  std::mt19937 rng(47);
  constexpr std::int64_t kRows = 24, kK = 96, kN = 35;
  std::vector<std::uint8_t> data;
  const auto panels = packed(rng, GgmlType::q4_1, kRows, kK, data);
  const QuantisedRows xq = quantised(plain_kernels(), random_floats(rng, kN * kK, 3.0f), kN, kK);
  std::vector<float> want(kN * kRows);
  plain_kernels().gemm_q8(xq.view(kK), kN, panels.data(), kRows, nullptr, want.data(), kRows,
                          false);
  // Palette 1, tile 0 of 4 rows of 12 bytes and tile 5 of 2 rows of 40: none of the product's.
  alignas(64) std::uint8_t other[64] = {1};
  other[16] = 12;
  other[16 + 2 * 5] = 40;
  other[48] = 4;
  other[48 + 5] = 2;
  for (const bool configured : {false, true, false, true}) {
    SCOPED_TRACE(configured ? "another configuration loaded" : "tiles released");
    if (configured)
      load_tile_config(other);
    else
      release_tiles();
    std::vector<float> got(want.size(), -7.0f);
    amx->gemm_q8(xq.view(kK), kN, panels.data(), kRows, nullptr, got.data(), kRows, false);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << "value " << i;
    alignas(64) std::uint8_t after[64];
    std::memset(after, 0xEE, sizeof after);
    store_tile_config(after);
    if (configured) {
      EXPECT_EQ(std::memcmp(after, other, sizeof other), 0);
    } else {
      EXPECT_EQ(std::count(std::begin(after), std::end(after), 0), 64) << "tiles left configured";
    }
  }
  release_tiles();
}

// The plain product against the weights as dequantize() gives them times the inputs rounded to
// their 8 bits, in double: checks the codes' layout, offsets, minimums and q8_0's signed codes
// against the conversion the f32 path uses.
TEST(WhisperKernels, EightBitProductsAreTheDequantisedWeightsTimesTheRoundedInputs) {
  std::mt19937 rng(31);
  constexpr std::int64_t kRows = 21, kK = 160, kN = 4;
  for (GgmlType type : kQuantTypes) {
    SCOPED_TRACE(ggml_type_name(type).data());
    std::vector<std::uint8_t> data;
    const auto panels = packed(rng, type, kRows, kK, data);
    const auto x = random_floats(rng, kN * kK, 2.0f);
    const QuantisedRows xq = quantised(plain_kernels(), x, kN, kK);
    std::vector<float> y(kN * kRows);
    plain_kernels().gemm_q8(xq.view(kK), kN, panels.data(), kRows, nullptr, y.data(), kRows,
                            ggml_traits(type).code_bits == 8);
    const std::size_t bytes = static_cast<std::size_t>(kK / 32) * ggml_block_bytes(type);
    for (std::int64_t r = 0; r < kRows; ++r) {
      std::vector<float> w(kK);
      ASSERT_TRUE(dequantize(type, {data.data() + r * (bytes + 5), bytes}, w));
      for (std::int64_t t = 0; t < kN; ++t) {
        double want = 0, scale = 0;
        for (std::int64_t j = 0; j < kK; ++j) {
          const double v = static_cast<double>(xq.d[(t * kK + j) / 32]) * xq.q[t * kK + j];
          want += w[j] * v;
          scale += std::fabs(w[j] * v);
        }
        EXPECT_NEAR(y[t * kRows + r], want, 1e-6 * scale + 1e-6) << "row " << r << " input " << t;
      }
    }
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
