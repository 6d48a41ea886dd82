/*
 * Supplies the plain loops, chooses the kernel set to run and forwards the engine's calls to it.
 * Each wide set is tested once and remembered; kernels() returns the set given to use_kernels() or
 * else the widest. Quantised weights are multiplied either row by row against Q16Block activations
 * or as packed panels against Q8Activations, which must be sized by ready() and filled by
 * quantize() first. The chosen set and the 8-bit switch are shared by the whole process and read
 * again at each call, so neither should change between packing weights and multiplying them.
 */
#include "stt/whisper/kernels.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "stt/whisper/kernel_sets.hpp"

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int64_t kBlock = kGgmlBlockValues;

std::uint16_t half_bits(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

float half_at(const std::uint8_t* p) {
  return fp16_to_fp32(half_bits(p));
}

float plain_dot_f32(const float* a, const float* b, std::int64_t n) {
  float s = 0;
  for (std::int64_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

float plain_dot_f16(const std::uint16_t* a, const float* b, std::int64_t n) {
  float s = 0;
  for (std::int64_t i = 0; i < n; ++i) s += fp16_to_fp32(a[i]) * b[i];
  return s;
}

void plain_axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] += alpha * fp16_to_fp32(x[i]);
}

// Output j is the sum over i of q[i] * m[i * stride + j]. Going through m one row at a time reads
// it in memory order, and clearing out first means its old contents never count.
void plain_dot_columns_f16(const std::uint16_t* m, std::int64_t stride, const float* q,
                           std::int64_t d, float* out, std::int64_t width) {
  std::fill(out, out + width, 0.0f);
  for (std::int64_t i = 0; i < d; ++i)
    for (std::int64_t j = 0; j < width; ++j) out[j] += q[i] * fp16_to_fp32(m[i * stride + j]);
}

void plain_to_fp16(const float* in, std::uint16_t* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = fp32_to_fp16(in[i]);
}

void plain_from_fp16(const std::uint16_t* in, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = fp16_to_fp32(in[i]);
}

// Overwrites the row with its exponentials and returns their sum, the divisor of a softmax. With
// shift at the row's maximum no exponent is above 0, so no term exceeds 1 or overflows.
float plain_exp_shifted(float* v, std::int64_t n, float shift) {
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) sum += (v[i] = std::exp(v[i] - shift));
  return sum;
}

// The constant is 1 / sqrt(2): this is x / 2 * (1 + erf(x / sqrt(2))), the form of GELU without
// the tanh approximation.
void plain_gelu_exact(float* v, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    v[i] = 0.5f * v[i] * (1.0f + std::erf(v[i] * 0.70710678118654752f));
}

float plain_max_f32(const float* v, std::int64_t n) {
  // Reads v[0] before any test, so n must be at least 1.
  float top = v[0];
  for (std::int64_t i = 1; i < n; ++i) top = std::max(top, v[i]);
  return top;
}

void plain_scale_f32(float* v, std::int64_t n, float by) {
  for (std::int64_t i = 0; i < n; ++i) v[i] *= by;
}

// A row's sums run in this many independent lanes, so that each addition waits on the one a
// lane before it rather than on the last.
constexpr std::int64_t kSumLanes = 8;

// The sum of (v[i] - centre)^power over a row, for power 1 or 2, in double.
template <int power>
double lane_sum(const float* v, std::int64_t n, double centre) {
  double lanes[kSumLanes] = {};
  std::int64_t i = 0;
  for (; i + kSumLanes <= n; i += kSumLanes)
    for (std::int64_t j = 0; j < kSumLanes; ++j) {
      const double e = v[i + j] - centre;
      lanes[j] += power == 1 ? e : e * e;
    }
  // The tail goes to the first lanes: with n = 19, values 16, 17 and 18 join lanes 0, 1 and 2. A
  // wide set's layer_norm_row must match these bits, so the lane count, the place of the tail and
  // the order of the last additions all belong to the result.
  for (std::int64_t j = 0; i < n; ++i, ++j) {
    const double e = v[i] - centre;
    lanes[j] += power == 1 ? e : e * e;
  }
  double sum = 0.0;
  for (const double lane : lanes) sum += lane;
  return sum;
}

void plain_layer_norm_row(const float* x, std::int64_t d, const float* gamma, const float* beta,
                          float eps, float* y) {
  // The variance needs the finished mean, hence two passes over the row. Both divide by d, not d -
  // 1.
  const double mean = lane_sum<1>(x, d, 0.0) / static_cast<double>(d);
  const double var = lane_sum<2>(x, d, mean) / static_cast<double>(d);
  // eps sits inside the root, so a row of equal values does not divide by zero when eps is
  // positive.
  const double inv = 1.0 / std::sqrt(var + eps);
  // The normalised value is rounded to float before gamma and beta are applied; doing those in
  // double could change the last bit.
  for (std::int64_t i = 0; i < d; ++i)
    y[i] = static_cast<float>((x[i] - mean) * inv) * gamma[i] + beta[i];
}

// Makes two independent versions of each block from the same floats: a fine one in hi, lo and the
// digits, and a coarse one in q8. Only whole blocks are converted; values past the last multiple
// of 32 are not read.
void plain_quantize_q16(const float* x, std::int64_t n, Q16Block* out) {
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const float* xb = x + b * kBlock;
    float top = 0.0f;
    for (std::int64_t j = 0; j < kBlock; ++j) top = std::max(top, std::fabs(xb[j]));
    const float d = top / 32767.0f;
    // A block of zeros has d = 0; the inverse of 0 then makes every integer 0 instead of dividing
    // by zero.
    const float inv = d > 0.0f ? 1.0f / d : 0.0f;
    int sum_hi = 0;
    int sum_lo = 0;
    for (std::int64_t j = 0; j < kBlock; ++j) {
      const float v = xb[j] * inv;
      // The value is split into a whole part and a remainder in steps of 1/32768: v = 100.25 gives
      // hi = 100 and lo = 8192. The remainder is at most a half either way, so lo stays within
      // 16384 and fits 16 bits.
      const float hi = std::nearbyint(v);
      const float lo = std::nearbyint((v - hi) * 32768.0f);
      out[b].hi[j] = static_cast<std::int16_t>(hi);
      out[b].lo[j] = static_cast<std::int16_t>(lo);
      sum_hi += out[b].hi[j];
      sum_lo += out[b].lo[j];
    }
    out[b].d = d;
    // The block's sum in real units lets a row product apply an offset or minimum once per block,
    // since the sum of (c - 8) * x is the sum of c * x less 8 times the sum of x.
    out[b].s = d * (static_cast<float>(sum_hi) + static_cast<float>(sum_lo) * kQ16LoStep);
    // Must follow the loop above, as the digits are computed from hi and lo.
    set_q16_digits(out[b]);
    // The largest magnitude maps to 127, so -128 does not arise. With top = 2.54 the step is 0.02
    // and a value of 1.0 becomes 50.
    const float d8 = top / 127.0f;
    const float inv8 = d8 > 0.0f ? 1.0f / d8 : 0.0f;
    int sum8 = 0;
    for (std::int64_t j = 0; j < kBlock; ++j) {
      out[b].q8[j] = static_cast<std::int8_t>(std::nearbyint(xb[j] * inv8));
      sum8 += out[b].q8[j];
    }
    out[b].d8 = d8;
    out[b].s8 = d8 * static_cast<float>(sum8);
  }
}

// Computes what plain_quantize_q16() puts in q8, d8 and s8, but into separate arrays with one
// scale and sum per block, the form gemm_q8 reads. The integer sum is also kept, for sets that
// need it unscaled.
void plain_quantize_q8(const float* x, std::int64_t n, std::int8_t* q, float* d, float* s,
                       std::int32_t* sum) {
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const float* xb = x + b * kBlock;
    float top = 0.0f;
    for (std::int64_t j = 0; j < kBlock; ++j) top = std::max(top, std::fabs(xb[j]));
    const float d8 = top / 127.0f;
    const float inv8 = d8 > 0.0f ? 1.0f / d8 : 0.0f;
    std::int32_t total = 0;
    for (std::int64_t j = 0; j < kBlock; ++j) {
      q[b * kBlock + j] = static_cast<std::int8_t>(std::nearbyint(xb[j] * inv8));
      total += q[b * kBlock + j];
    }
    d[b] = d8;
    sum[b] = total;
    s[b] = d8 * static_cast<float>(total);
  }
}

// Code i of output j in a block of a q8 panel.
constexpr std::int64_t q8_code_at(std::int64_t j, std::int64_t i) {
  // A panel block opens with one float scale and one float add for each output. Codes follow in
  // groups of four, and within a group the outputs lie side by side: code 6 of output 1 is in
  // group 1, at byte 4 + 2 of that group. Packing and product both go through this formula, so a
  // change here changes both, but wide sets must be changed to match.
  return 2 * kQ8PanelRows * 4 + i / 4 * kQ8PanelRows * 4 + j * 4 + i % 4;
}

void plain_gemm_q8(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels, std::int64_t rows,
                   const float* bias, float* y, std::int64_t ldy, bool signed_codes) {
  const std::int64_t blocks = x.k / kBlock;
  for (std::int64_t r0 = 0; r0 < rows; r0 += kQ8PanelRows) {
    // Whole panels precede this one, each holding `blocks` panel blocks, so r0 must be a multiple
    // of kQ8PanelRows, as the loop's step ensures.
    const std::uint8_t* panel = panels + r0 / kQ8PanelRows * blocks * kQ8PanelBlockBytes;
    // The last panel may hold fewer real outputs than its width; the inner bound stops before the
    // padding so that y is not written past `rows`.
    for (std::int64_t t = 0; t < n; ++t)
      for (std::int64_t j = 0; j < std::min(kQ8PanelRows, rows - r0); ++j) {
        float acc = bias ? bias[r0 + j] : 0.0f;
        for (std::int64_t b = 0; b < blocks; ++b) {
          const std::uint8_t* pb = panel + b * kQ8PanelBlockBytes;
          float scale, add;
          // The panel is a plain byte buffer, so the floats are copied out instead of read through
          // a cast pointer.
          std::memcpy(&scale, pb + 4 * j, 4);
          std::memcpy(&add, pb + 4 * (kQ8PanelRows + j), 4);
          const std::int8_t* xq = x.q + t * x.k + b * kBlock;
          // At most 32 * 128 * 127 = 520192 in magnitude, below 2^24, so the conversion to float
          // that follows is exact.
          std::int32_t sum = 0;
          for (std::int64_t i = 0; i < kBlock; ++i)
            sum += (pb[q8_code_at(j, i)] - (signed_codes ? 128 : 0)) * xq[i];
          // The two scales are multiplied and rounded first, then fma rounds once more. Sets are
          // compared bit for bit, so regrouping these factors or changing the order of blocks
          // would make a set fail its check.
          acc = std::fma(static_cast<float>(sum), scale * x.d[t * blocks + b], acc);
          // Every value of the block adds `add` times its activation, which together is add * s.
          // Signed codes have had their 128 removed in the integer sum and need no such term.
          if (!signed_codes) acc = std::fma(add, x.s[t * blocks + b], acc);
        }
        y[t * ldy + r0 + j] = acc;
      }
  }
}

}  // namespace

void set_q16_digits(Q16Block& block) {
  for (int j = 0; j < 32; ++j) {
    // |hi * 32768 + lo| < 2^30; rounded to a multiple of 256, then three balanced digits.
    std::int32_t rest = (block.hi[j] * 32768 + block.lo[j] + 128) >> 8;
    // The balanced digit lies in -128..127, and taking it off leaves a multiple of 256, so the
    // shift loses nothing even for negative values. For hi = 1 and lo = 0, rest is 128: low is
    // -128, the carry makes middle 1, and the top digit is 0, giving 1 * 256 - 128 = 128.
    const std::int32_t low = ((rest + 128) & 255) - 128;
    rest = (rest - low) >> 8;
    const std::int32_t middle = ((rest + 128) & 255) - 128;
    rest = (rest - middle) >> 8;
    // Most significant digit first. It stays within 64 either way, since the rounded value is at
    // most 2^22 in magnitude and this digit counts units of 65536.
    block.digits[0][j] = static_cast<std::int8_t>(rest);
    block.digits[1][j] = static_cast<std::int8_t>(middle);
    block.digits[2][j] = static_cast<std::int8_t>(low);
  }
}

namespace {

// Integer value j of a quantised weight block, before its offset (q4_0: 8, q5_0: 16).
template <GgmlType kType>
int weight_value(const std::uint8_t* b, std::int64_t j) {
  const std::int64_t k = j % 16;
  const bool high = j >= 16;
  // The layout is a compile-time constant, so each instance keeps just the branch its type needs.
  constexpr GgmlTypeTraits kLayout = ggml_traits(kType);
  if constexpr (kLayout.code_bits == 8) {
    return std::bit_cast<std::int8_t>(b[kLayout.codes_at + j]);
  } else if constexpr (kLayout.high_bits_at < 0) {
    const std::uint8_t byte = b[kLayout.codes_at + k];
    return high ? byte >> 4 : byte & 0x0F;
  } else {
    std::uint32_t qh;
    // Copied because the word may lie at any address within a row.
    std::memcpy(&qh, b + kLayout.high_bits_at, 4);
    const std::uint8_t byte = b[kLayout.codes_at + k];
    const int low = high ? byte >> 4 : byte & 0x0F;
    // The nibble comes from byte j % 16 but the fifth bit from bit j itself: value 20 takes the
    // high nibble of byte 4 and bit 20 of the word.
    return low | static_cast<int>(((qh >> j) & 1u) << 4);
  }
}

// Sums codes times hi and codes times lo separately in integers, joins them in float, then scales
// by both block scales. Codes go in unsigned for the 4-bit and 5-bit types, and their offset or
// minimum is applied afterwards through the activations' sum s.
template <GgmlType kType>
float plain_dot_q16(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  const std::size_t bytes = ggml_block_bytes(kType);
  float s = 0.0f;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * bytes;
    // With 8-bit weights this reaches at most 32 * 128 * 32767, about 134 million, which fits an
    // int.
    int hi = 0;
    int lo = 0;
    for (std::int64_t j = 0; j < kBlock; ++j) {
      hi += weight_value<kType>(p, j) * x[b].hi[j];
      lo += weight_value<kType>(p, j) * x[b].lo[j];
    }
    const float sum = static_cast<float>(hi) + static_cast<float>(lo) * kQ16LoStep;
    const float d = half_at(p) * x[b].d;
    if constexpr (kType == GgmlType::q4_0)
      s += d * sum - 8.0f * half_at(p) * x[b].s;
    else if constexpr (kType == GgmlType::q5_0)
      s += d * sum - 16.0f * half_at(p) * x[b].s;
    else if constexpr (kType == GgmlType::q4_1 || kType == GgmlType::q5_1)
      s += d * sum + half_at(p + 2) * x[b].s;
    else
      s += d * sum;
  }
  return s;
}

// q5_0 rows against the 8-bit activations: each block's integer sum exact, then scaled.
float plain_dot_q5_0_q8(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr std::size_t kBytes = ggml_block_bytes(GgmlType::q5_0);
  float s = 0.0f;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    // The offset of 16 is removed inside the integer sum, so s8 is not needed, and the sum stays
    // within 32 * 16 * 127 = 65024.
    int sum = 0;
    for (std::int64_t j = 0; j < kBlock; ++j)
      sum += (weight_value<GgmlType::q5_0>(p, j) - 16) * x[b].q8[j];
    s += half_at(p) * x[b].d8 * static_cast<float>(sum);
  }
  return s;
}

// Rows against the 8-bit activations through the type's codes: each block's integer sum exact,
// then scaled, and the offset or minimum through the activations' sum.
template <GgmlType kType>
float plain_dot8(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  const GgmlTypeTraits& traits = ggml_traits(kType);
  const bool signed_codes = traits.code_bits == 8;
  float s = 0.0f;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const BlockCodes c =
        block_codes(traits, row + static_cast<std::size_t>(b) * traits.block_bytes);
    std::int32_t sum = 0;
    for (std::int64_t j = 0; j < kBlock; ++j)
      sum += (c.codes[j] - (signed_codes ? 128 : 0)) * x[b].q8[j];
    // The same chain of operations as plain_gemm_q8() without a bias, block by block, so given
    // equal activations a row product and a panel product agree.
    s = std::fma(static_cast<float>(sum), c.d * x[b].d8, s);
    if (!signed_codes) s = std::fma(c.add, x[b].s8, s);
  }
  return s;
}

void plain_pack_q8_panel(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                         std::int64_t n_rows, std::int64_t k, std::uint8_t* panel) {
  const GgmlTypeTraits& traits = ggml_traits(type);
  const bool signed_codes = traits.code_bits == 8;
  for (std::int64_t b = 0; b < k / kBlock; ++b) {
    std::uint8_t* pb = panel + b * kQ8PanelBlockBytes;
    float scales[kQ8PanelRows] = {};
    float adds[kQ8PanelRows] = {};
    // Runs over the full panel width even when fewer rows exist. The zeroed BlockCodes of a
    // missing row gives zero scale, add and codes, so the padding is defined and contributes
    // nothing.
    for (std::int64_t j = 0; j < kQ8PanelRows; ++j) {
      BlockCodes c{};
      if (j < n_rows)
        c = block_codes(traits, rows + static_cast<std::size_t>(j) * row_bytes +
                                    static_cast<std::size_t>(b) * traits.block_bytes);
      scales[j] = c.d;
      // plain_gemm_q8() takes 128 off signed codes in integers; storing their -128 * d here as
      // well would invite a second correction.
      adds[j] = signed_codes ? 0.0f : c.add;
      // Four consecutive codes of one output are adjacent in the panel, so each group is a single
      // copy.
      for (std::int64_t g = 0; g < kBlock / 4; ++g)
        std::memcpy(pb + q8_code_at(j, 4 * g), c.codes + 4 * g, 4);
    }
    std::memcpy(pb, scales, sizeof scales);
    std::memcpy(pb + sizeof scales, adds, sizeof adds);
  }
}

// Being constexpr, the table is ready before any dynamic initialiser runs. Members left out, such
// as gemm_panels and rows_q16, are null, and has_gemm_panels() or the fallbacks below deal with
// them. q5_0 has the same function in dot_q16 and dot8, so it uses 8-bit activations in both
// modes.
constexpr KernelSet kPlain = {
    .name = "plain",
    .dot_f32 = plain_dot_f32,
    .dot_f16 = plain_dot_f16,
    .axpy_f16 = plain_axpy_f16,
    .dot_columns_f16 = plain_dot_columns_f16,
    .to_fp16 = plain_to_fp16,
    .from_fp16 = plain_from_fp16,
    .exp_shifted = plain_exp_shifted,
    .gelu_exact = plain_gelu_exact,
    .max_f32 = plain_max_f32,
    .scale_f32 = plain_scale_f32,
    .quantize_q16 = plain_quantize_q16,
    .dot_q16 = {.q4_0 = plain_dot_q16<GgmlType::q4_0>,
                .q4_1 = plain_dot_q16<GgmlType::q4_1>,
                .q5_0 = plain_dot_q5_0_q8,
                .q5_1 = plain_dot_q16<GgmlType::q5_1>,
                .q8_0 = plain_dot_q16<GgmlType::q8_0>},
    .quantize_q8 = plain_quantize_q8,
    .gemm_q8 = plain_gemm_q8,
    .q8_tile_rows = 1,
    .dot8 = {.q4_0 = plain_dot8<GgmlType::q4_0>,
             .q4_1 = plain_dot8<GgmlType::q4_1>,
             .q5_0 = plain_dot_q5_0_q8,
             .q5_1 = plain_dot8<GgmlType::q5_1>,
             .q8_0 = plain_dot8<GgmlType::q8_0>},
    .pack_q8_panel = plain_pack_q8_panel,
    .layer_norm_row = plain_layer_norm_row,
};

}  // namespace

// The sets of the other files, built with their own instruction sets.
const KernelSet& avx2_kernel_set();
const KernelSet& avx512_kernel_set();
const KernelSet& avx512_vnni_kernel_set();
const KernelSet& avx_vnni_kernel_set();
// Null when the tiles cannot be used (see amx_kernels()).
const KernelSet* amx_kernel_set();

const KernelSet& plain_kernels() {
  return kPlain;
}

const KernelSet* avx2_kernels() {
  // The processor tests come first because the check executes the set's instructions, which would
  // trap where they are missing. The static runs all this once, even with several threads calling.
  // The check must not call kernels(), which could lead back into this unfinished initialisation.
  static const KernelSet* set = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                        __builtin_cpu_supports("f16c")
                                    ? trusted_kernels(&avx2_kernel_set())
                                    : nullptr;
  return set;
}

// The sets above AVX2 reuse its loops (and dot8_of() its rows), so each needs it.
const KernelSet* avx512_kernels() {
  // Asking avx2_kernels() also passes on its verdict: if the AVX2 set failed its check, this set
  // is withheld even when the processor has AVX-512.
  static const KernelSet* set =
      avx2_kernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
          ? trusted_kernels(&avx512_kernel_set())
          : nullptr;
  return set;
}

const KernelSet* avx512_vnni_kernels() {
  static const KernelSet* set = avx512_kernels() && __builtin_cpu_supports("avx512vnni")
                                    ? trusted_kernels(&avx512_vnni_kernel_set())
                                    : nullptr;
  return set;
}

const KernelSet* avx_vnni_kernels() {
  // Builds on the AVX2 set alone, so processors without AVX-512 can still have it.
  static const KernelSet* set = avx2_kernels() && __builtin_cpu_supports("avxvnni")
                                    ? trusted_kernels(&avx_vnni_kernel_set())
                                    : nullptr;
  return set;
}

const KernelSet* amx_kernels() {
  // amx_kernel_set() may itself return null, which trusted_kernels() passes through without a
  // check.
  static const KernelSet* set = avx512_vnni_kernels() && __builtin_cpu_supports("amx-tile") &&
                                        __builtin_cpu_supports("amx-int8")
                                    ? trusted_kernels(amx_kernel_set())
                                    : nullptr;
  return set;
}

std::vector<const KernelSet*> runnable_kernels() {
  std::vector<const KernelSet*> out{&plain_kernels()};
  // Ordered from narrow to wide, since widest_kernels() takes the last entry; a new set must be
  // inserted at its rank. The plain set is always there, so the list is never empty.
  for (const KernelSet* k :
       {avx2_kernels(), avx_vnni_kernels(), avx512_kernels(), avx512_vnni_kernels(), amx_kernels()})
    if (k) out.push_back(k);
  return out;
}

namespace {

const KernelSet& widest_kernels() {
  static const KernelSet& best = *runnable_kernels().back();
  return best;
}

// Null means no choice was made, and kernels() falls back to the widest set.
std::atomic<const KernelSet*> chosen_kernels{nullptr};

bool f32_products_asked() {
  const char* value = std::getenv("TOLVANMERE_WHISPER_PRODUCTS");
  return value && std::string_view(value) == "f32";
}

// The environment is read once, during static initialisation; later changes to the variable have
// no effect, while set_eight_bit_products() still does. Any value but exactly "f32" leaves 8-bit
// products on.
std::atomic<bool> eight_bit{!f32_products_asked()};

// The set's own 8-bit row, else the AVX2 one (every set above it runs AVX2), else the plain one.
DotQ16 dot8_of(const KernelSet& k, GgmlType type) {
  // The choice is made per type, so a set may supply some rows and borrow the rest. The plain set
  // has all five, so the result is null only for f32 and f16, which callers must handle
  // beforehand.
  if (const DotQ16 own = k.dot8(type)) return own;
  if (const KernelSet* avx2 = avx2_kernels(); avx2 && avx2->dot8(type)) return avx2->dot8(type);
  return plain_kernels().dot8(type);
}

}  // namespace

// The first call without a chosen set may run the start-up check of every set the processor
// supports, so it costs far more than later ones.
const KernelSet& kernels() {
  const KernelSet* chosen = chosen_kernels.load(std::memory_order_relaxed);
  return chosen ? *chosen : widest_kernels();
}

void use_kernels(const KernelSet* set) {
  // Just the pointer is kept, so the set must outlive its use.
  chosen_kernels.store(set, std::memory_order_relaxed);
}

bool eight_bit_products() {
  return eight_bit.load(std::memory_order_relaxed);
}

void set_eight_bit_products(bool on) {
  eight_bit.store(on, std::memory_order_relaxed);
}

std::uint16_t fp32_to_fp16(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  if (abs > 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7E00u);   // NaN
  // 0x47800000 is 65536. Values from 65520 up to it are not caught here but round up to infinity
  // at the end of the function.
  if (abs >= 0x47800000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): scale into the integer range and round to nearest even.
    const float scaled = std::bit_cast<float>(abs) * 16777216.0f;  // 2^24
    const auto q = static_cast<std::uint32_t>(scaled);
    const float rest = scaled - static_cast<float>(q);
    std::uint32_t r = q;
    // Ties go to the even neighbour: 1.5 * 2^-24 scales to 1.5 and becomes 2. Rounding up to 1024
    // gives 0x400, which is correctly the smallest normal half.
    if (rest > 0.5f || (rest == 0.5f && (q & 1u))) ++r;
    return static_cast<std::uint16_t>(sign | r);
  }
  const std::uint32_t mant = abs & 0x7FFFFFu;
  // The exponent is moved from bias 127 to bias 15: 1.0 has 127 - 112 = 15, giving 0x3C00.
  std::uint32_t h = ((abs >> 23) - 112) << 10 | (mant >> 13);
  const std::uint32_t rest = mant & 0x1FFFu;
  // A carry out of a full mantissa runs into the exponent, which is the right next value: 65520
  // starts as 0x7BFF, is a tie on an odd value, and becomes 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

void to_fp16(const float* in, std::uint16_t* out, std::int64_t n) {
  kernels().to_fp16(in, out, n);
}

void from_fp16(const std::uint16_t* in, float* out, std::int64_t n) {
  kernels().from_fp16(in, out, n);
}

float dot_f32(const float* a, const float* b, std::int64_t n) {
  return kernels().dot_f32(a, b, n);
}

float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n) {
  return kernels().dot_f16(a, b, n);
}

void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  kernels().axpy_f16(alpha, x, y, n);
}

void dot_columns_f16(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                     float* out, std::int64_t width) {
  kernels().dot_columns_f16(m, stride, q, d, out, width);
}

float exp_shifted(float* v, std::int64_t n, float shift) {
  return kernels().exp_shifted(v, n, shift);
}

void gelu_exact(float* v, std::int64_t n) {
  kernels().gelu_exact(v, n);
}

float max_f32(const float* v, std::int64_t n) {
  return kernels().max_f32(v, n);
}

void scale_f32(float* v, std::int64_t n, float by) {
  kernels().scale_f32(v, n, by);
}

void layer_norm_row(const float* x, std::int64_t d, const float* gamma, const float* beta,
                    float eps, float* y) {
  const auto row = kernels().layer_norm_row;
  (row ? row : plain_layer_norm_row)(x, d, gamma, beta, eps, y);
}

bool takes_q16(GgmlType type) {
  return ggml_traits(type).quantised;
}

void quantize_q16(const float* x, std::int64_t n, Q16Block* out) {
  kernels().quantize_q16(x, n, out);
}

float dot_row(GgmlType type, const std::uint8_t* row, const float* x, const Q16Block* xq,
              std::int64_t n) {
  const KernelSet& k = kernels();
  // Rows of a mapped file may be unaligned; the kernels load unaligned.
  if (type == GgmlType::f32) return k.dot_f32(reinterpret_cast<const float*>(row), x, n);
  if (type == GgmlType::f16) return k.dot_f16(reinterpret_cast<const std::uint16_t*>(row), x, n);
  // f32 and f16 rows have returned by now having read x; quantised rows read only xq, so a caller
  // needs to fill just the one its type uses.
  return (eight_bit_products() ? dot8_of(k, type) : k.dot_q16(type))(row, xq, n);
}

void dot_rows(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
              const float* x, const Q16Block* xq, std::int64_t n, float* out) {
  const KernelSet& k = kernels();
  if (type == GgmlType::f16 && k.rows_f16) return k.rows_f16(rows, row_bytes, n_rows, x, n, out);
  // The q5_0 rows take the 8-bit activations either way; the others' rows the 16-bit ones.
  const bool eight = eight_bit_products() && ggml_traits(type).quantised && type != GgmlType::q5_0;
  // A set's many-row loop is skipped in 8-bit mode because it works on the 16-bit activations. For
  // q5_0 `eight` is false, so its loop is used in either mode.
  if (const RowsQ16 many = k.rows_q16(type); many && !eight)
    return many(rows, row_bytes, n_rows, xq, n, out);
  if (eight) {
    const DotQ16 dot = dot8_of(k, type);
    for (std::int64_t r = 0; r < n_rows; ++r)
      out[r] = dot(rows + static_cast<std::size_t>(r) * row_bytes, xq, n);
    return;
  }
  // Left for f32, for f16 without a many-row loop, and for quantised types the set has no such
  // loop for.
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = dot_row(type, rows + static_cast<std::size_t>(r) * row_bytes, x, xq, n);
}

std::int64_t panel_rows() {
  const std::int64_t width = kernels().panel_rows;
  // Sets without a panel width, such as the plain one, report 0, which would make no progress as a
  // step; 32 stands in.
  return width > 0 ? width : 32;
}

void pack_panels(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k, float* out,
                 std::int64_t first, std::int64_t last, std::int64_t width) {
  const KernelSet& set = kernels();
  for (std::int64_t p = first; p < last; ++p) {
    // Placed by absolute panel number, so callers working on different ranges [first, last) can
    // share one `out`.
    float* panel = out + p * k * width;
    // The set's packer knows just its own width; any other width goes to the loop below.
    if (set.pack_panel && width == set.panel_rows) {
      set.pack_panel(w + p * width * ldw, ldw, std::clamp<std::int64_t>(rows - p * width, 0, width),
                     k, panel);
      continue;
    }
    for (std::int64_t j = 0; j < width; ++j) {
      const std::int64_t r = p * width + j;
      // Column c of all the panel's rows lies together. With 70 rows and width 32, panel 2 holds
      // rows 64 to 69 and 26 zeros per column.
      for (std::int64_t c = 0; c < k; ++c) panel[c * width + j] = r < rows ? w[r * ldw + c] : 0.0f;
    }
  }
}

// Gives the layout of pack_panels() from weights stored the other way round, w[c * ldw + r]. The
// values of one column are already adjacent there, so each is a copy followed by zero padding.
void pack_panels_transposed(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k,
                            float* out, std::int64_t width) {
  for (std::int64_t p = 0; p * width < rows; ++p) {
    const std::int64_t r0 = p * width;
    const std::int64_t nr = std::min(width, rows - r0);
    float* panel = out + p * k * width;
    for (std::int64_t c = 0; c < k; ++c) {
      std::copy(w + c * ldw + r0, w + c * ldw + r0 + nr, panel + c * width);
      std::fill(panel + c * width + nr, panel + (c + 1) * width, 0.0f);
    }
  }
}

bool has_gemm_panels() {
  return kernels().gemm_panels != nullptr;
}

std::int64_t panel_tile_rows() {
  // Callers split work in multiples of this, so the 0 of a set without panels must become 1.
  return std::max<std::int64_t>(1, kernels().panel_tile_rows);
}

void gemm_panels(const float* x, std::int64_t ldx, std::int64_t n, const float* panels,
                 std::int64_t rows, std::int64_t k, const float* bias, float* y, std::int64_t ldy) {
  // The pointer is not tested, so has_gemm_panels() must have returned true for the current set.
  kernels().gemm_panels(x, ldx, n, panels, rows, k, bias, y, ldy);
}

void convert_row(GgmlType type, const std::uint8_t* data, float* out, std::int64_t n) {
  const KernelSet& set = kernels();
  if (type == GgmlType::f16)
    return set.from_fp16(reinterpret_cast<const std::uint16_t*>(data), out, n);
  if (type != GgmlType::f32 && set.convert_blocks) return set.convert_blocks(type, data, out, n);
  const auto un = static_cast<std::size_t>(n);
  // n must fill whole blocks, otherwise the optional dereferenced here is empty. The span sizes
  // come from the same n, so dequantize() cannot refuse them.
  dequantize(type, {data, *ggml_data_bytes(type, un)}, std::span<float>(out, un));
}

bool takes_q8_panels(GgmlType type, std::int64_t k) {
  // Panels are built from whole blocks, so a row length that is not a multiple of 32 must take
  // another path.
  return eight_bit_products() && ggml_traits(type).quantised && k % kBlock == 0;
}

void pack_q8_panels(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                    std::int64_t n_rows, std::int64_t k, std::uint8_t* out, std::int64_t first,
                    std::int64_t last) {
  const KernelSet& set = kernels();
  // Unlike pack_panels(), `out` receives panel `first` at its start, so each range needs its own
  // place to write. `last` must not go past the panel holding the final row, or the row count
  // turns negative.
  for (std::int64_t p = first; p < last; ++p)
    set.pack_q8_panel(type, rows + static_cast<std::size_t>(p * kQ8PanelRows) * row_bytes,
                      row_bytes, std::min(kQ8PanelRows, n_rows - p * kQ8PanelRows), k,
                      out + (p - first) * q8_panel_bytes(kQ8PanelRows, k));
}

// Grows the buffers when needed and otherwise reuses them: after ready(10, 64), ready(4, 128)
// needs 512 values and keeps the 640 it has. New memory is uninitialised and old contents are
// dropped on growth, so this must finish before any quantize() starts.
void Q8Activations::ready(std::int64_t n, std::int64_t k) {
  k_ = k;
  if (n * k > capacity_) {
    q_.reset(new std::int8_t[static_cast<std::size_t>(n * k)]);
    capacity_ = n * k;
  }
  if (n * (k / kBlock) > block_capacity_) {
    const auto blocks = static_cast<std::size_t>(n * (k / kBlock));
    d_.reset(new float[blocks]);
    s_.reset(new float[blocks]);
    sum_.reset(new std::int32_t[blocks]);
    block_capacity_ = n * (k / kBlock);
  }
}

// Each input row writes its own part of the buffers, so separate ranges [t0, t1) may be filled at
// the same time. k must be the one given to ready(), since gemm_q8() finds rows by the stored
// value.
void Q8Activations::quantize(const float* x, std::int64_t ldx, std::int64_t k, std::int64_t t0,
                             std::int64_t t1) {
  const KernelSet& set = kernels();
  const std::int64_t blocks = k / kBlock;
  for (std::int64_t t = t0; t < t1; ++t)
    set.quantize_q8(x + t * ldx, k, q_.get() + t * k, d_.get() + t * blocks, s_.get() + t * blocks,
                    sum_.get() + t * blocks);
}

std::int64_t q8_tile_rows() {
  return kernels().q8_tile_rows;
}

// Moves the activation pointers to row t0 but leaves y alone, so y's first row receives input t0.
// signed_codes must match the type the panels were packed from, as it decides whether 128 is taken
// off each code and whether the adds are used.
void gemm_q8(const Q8Activations& x, std::int64_t t0, std::int64_t n, const std::uint8_t* panels,
             std::int64_t rows, bool signed_codes, const float* bias, float* y, std::int64_t ldy) {
  const std::int64_t blocks = x.k() / kBlock;
  const Q8Rows rows_at{x.q() + t0 * x.k(), x.d() + t0 * blocks, x.s() + t0 * blocks,
                       x.sum() + t0 * blocks, x.k()};
  kernels().gemm_q8(rows_at, n, panels, rows, bias, y, ldy, signed_codes);
}

}  // namespace tolvanmere::stt::whisper
