// The kernels for processors with AVX2, FMA and F16C. Only the functions below are built for
// those instructions (the target pragma comes after every include), so nothing of this file runs
// before the processor has been checked.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "stt/whisper/kernel_sets.hpp"

// glibc's vector maths (libmvec), eight lanes in the AVX2 calling convention; special inputs
// (infinities, NaN, underflow) are handled as the scalar functions handle them.
extern "C" __m256 _ZGVdN8v_erff(__m256 x);

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int64_t kBlock = kGgmlBlockValues;

float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
  return _mm_cvtss_f32(lo);
}

float half(const std::uint8_t* p) {
  return _cvtsh_ss(static_cast<unsigned short>(p[0] | (p[1] << 8)));
}

__m256 load_halves(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

float dot_f32(const float* a, const float* b, std::int64_t n) {
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                   _mm256_setzero_ps()};
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k)
      acc[k] =
          _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k), acc[k]);
  for (; i + 8 <= n; i += 8)
    acc[0] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc[0]);
  float s = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// A row streamed from memory asks for its bytes this far ahead (past its end into the next
// row): the processor's own prefetching starts too late for rows of a few kilobytes.
constexpr int kPrefetchBytes = 4096;

template <bool kPrefetch>
float f16_row(const std::uint16_t* a, const float* b, std::int64_t n) {
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                   _mm256_setzero_ps()};
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    if constexpr (kPrefetch)
      _mm_prefetch(reinterpret_cast<const char*>(a + i) + kPrefetchBytes, _MM_HINT_T0);
    for (int k = 0; k < 4; ++k)
      acc[k] = _mm256_fmadd_ps(load_halves(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k), acc[k]);
  }
  for (; i + 8 <= n; i += 8)
    acc[0] = _mm256_fmadd_ps(load_halves(a + i), _mm256_loadu_ps(b + i), acc[0]);
  float s = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
  for (; i < n; ++i) s += _cvtsh_ss(a[i]) * b[i];
  return s;
}

float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n) {
  return f16_row<false>(a, b, n);
}

// Each row summed as dot_f16 sums it, so the rows give its bits however they are split.
void rows_f16(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows, const float* x,
              std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = f16_row<true>(
        reinterpret_cast<const std::uint16_t*>(rows + static_cast<std::size_t>(r) * row_bytes), x,
        n);
}

void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  const __m256 va = _mm256_set1_ps(alpha);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, load_halves(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += alpha * _cvtsh_ss(x[i]);
}

// Columns [j, j + 8 * V) of dot_columns_f16, V sums in flight.
template <int V>
void column_block(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                  float* out) {
  __m256 acc[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; ++k) acc[k] = _mm256_setzero_ps();
  for (std::int64_t i = 0; i < d; ++i) {
    const __m256 qi = _mm256_set1_ps(q[i]);
#pragma GCC unroll 8
    for (int k = 0; k < V; ++k)
      acc[k] = _mm256_fmadd_ps(qi, load_halves(m + i * stride + 8 * k), acc[k]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < V; ++k) _mm256_storeu_ps(out + 8 * k, acc[k]);
}

// Each column summed over the rows in order, whatever block it falls in: 64 columns at a time
// (a row's 128 bytes in one piece, eight sums in flight), then 32, 8 and one.
void dot_columns_f16(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                     float* out, std::int64_t width) {
  std::int64_t j = 0;
  for (; j + 64 <= width; j += 64) column_block<8>(m + j, stride, q, d, out + j);
  for (; j + 32 <= width; j += 32) column_block<4>(m + j, stride, q, d, out + j);
  for (; j + 8 <= width; j += 8) column_block<1>(m + j, stride, q, d, out + j);
  for (; j < width; ++j) {
    float s = 0.0f;
    for (std::int64_t i = 0; i < d; ++i) s += q[i] * _cvtsh_ss(m[i * stride + j]);
    out[j] = s;
  }
}

void to_fp16(const float* in, std::uint16_t* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
}

void from_fp16(const std::uint16_t* in, float* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, load_halves(in + i));
  for (; i < n; ++i) out[i] = _cvtsh_ss(in[i]);
}

// e^x within two units in the last place for x in [-87, 88]: x = n ln 2 + r with |r| <= ln 2 / 2,
// e^r by a polynomial of degree 6 (fitted for the least relative error on that range, within an
// ulp), 2^n into the exponent. n comes rounded from adding 1.5 * 2^23, whose low bits then hold it.
// The library's vector expf takes half as long again, and the softmax of the encoder's attention
// spends most of its time here.
inline __attribute__((always_inline)) __m256 exp_near(__m256 x) {
  const __m256 round = _mm256_set1_ps(12582912.0f);
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
  const __m256 k = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), round);
  const __m256 n = _mm256_sub_ps(k, round);
  // ln 2 in two parts, the first exact in a few bits, so that n ln 2 loses nothing.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.381459878757596e-3f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.368716575205326e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.166838899254799e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.666652113199234e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.999999403953552e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  const __m256i scale =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_castps_si256(k), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

float exp_shifted(float* v, std::int64_t n, float shift) {
  const __m256 by = _mm256_set1_ps(shift);
  __m256 acc = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = exp_near(_mm256_sub_ps(_mm256_loadu_ps(v + i), by));
    _mm256_storeu_ps(v + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  float sum = hsum(acc);
  for (; i < n; ++i) sum += (v[i] = std::exp(v[i] - shift));
  return sum;
}

// The end of a row goes through the same vector erf: a value must not depend on where the row
// was cut, as the outputs of a product are cut between threads.
void gelu_exact(float* v, std::int64_t n) {
  const __m256 half_v = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 inv_sqrt2 = _mm256_set1_ps(0.70710678118654752f);
  const auto gelu = [&](__m256 x) {
    const __m256 e = _ZGVdN8v_erff(_mm256_mul_ps(x, inv_sqrt2));
    return _mm256_mul_ps(_mm256_mul_ps(half_v, x), _mm256_add_ps(one, e));
  };
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(v + i, gelu(_mm256_loadu_ps(v + i)));
  if (i < n) {
    float tail[8] = {};
    const auto bytes = static_cast<std::size_t>(n - i) * sizeof(float);
    std::memcpy(tail, v + i, bytes);
    _mm256_storeu_ps(tail, gelu(_mm256_loadu_ps(tail)));
    std::memcpy(v + i, tail, bytes);
  }
}

float max_f32(const float* v, std::int64_t n) {
  float top = v[0];
  std::int64_t i = 0;
  if (n >= 8) {
    __m256 m = _mm256_loadu_ps(v);
    for (i = 8; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(v + i));
    __m128 lo = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    lo = _mm_max_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_max_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    top = _mm_cvtss_f32(lo);
  }
  for (; i < n; ++i) top = v[i] > top ? v[i] : top;
  return top;
}

void scale_f32(float* v, std::int64_t n, float by) {
  const __m256 b = _mm256_set1_ps(by);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(v + i, _mm256_mul_ps(_mm256_loadu_ps(v + i), b));
  for (; i < n; ++i) v[i] *= by;
}

// The layer norm keeps the plain loop's bits: its products and sums stay apart, where the
// compiler would otherwise fuse them into multiply-adds.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

// The plain loop's sums of (v[i] - centre)^power in eight lanes of doubles (lanes 0-3 and 4-7 in
// two vectors), the last values into the first lanes, the lanes added in order.
template <int power>
double lane_sum(const float* v, std::int64_t n, double centre) {
  const __m256d c = _mm256_set1_pd(centre);
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  const auto term = [&](const float* p) {
    const __m256d e = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(p)), c);
    return power == 1 ? e : _mm256_mul_pd(e, e);
  };
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lo = _mm256_add_pd(lo, term(v + i));
    hi = _mm256_add_pd(hi, term(v + i + 4));
  }
  alignas(32) double lanes[8];
  _mm256_store_pd(lanes, lo);
  _mm256_store_pd(lanes + 4, hi);
  for (std::int64_t j = 0; i < n; ++i, ++j) {
    const double e = v[i] - centre;
    lanes[j] += power == 1 ? e : e * e;
  }
  double sum = 0.0;
  for (const double lane : lanes) sum += lane;
  return sum;
}

void layer_norm_row(const float* x, std::int64_t d, const float* gamma, const float* beta,
                    float eps, float* y) {
  const double mean = lane_sum<1>(x, d, 0.0) / static_cast<double>(d);
  const double var = lane_sum<2>(x, d, mean) / static_cast<double>(d);
  const double inv = 1.0 / std::sqrt(var + eps);
  const __m256d m = _mm256_set1_pd(mean);
  const __m256d by = _mm256_set1_pd(inv);
  const auto normed = [&](const float* p) {
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(p)), m), by));
  };
  std::int64_t i = 0;
  for (; i + 8 <= d; i += 8) {
    const __m256 v = _mm256_set_m128(normed(x + i + 4), normed(x + i));
    _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_mul_ps(v, _mm256_loadu_ps(gamma + i)),
                                          _mm256_loadu_ps(beta + i)));
  }
  for (; i < d; ++i) y[i] = static_cast<float>((x[i] - mean) * inv) * gamma[i] + beta[i];
}

#pragma GCC pop_options

// Eight 32-bit lanes to 16-bit words, in order.
__m128i words(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

int hsum_i32(__m256i v) {
  __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s4 = _mm_hadd_epi32(s4, s4);
  s4 = _mm_hadd_epi32(s4, s4);
  return _mm_cvtsi128_si32(s4);
}

// A block's 32 values times inv8, rounded to nearest even, as bytes in order, and their sum.
void eight_bits(const __m256 v[4], __m256 inv8, std::int8_t* out, std::int32_t& sum) {
  __m256i q[4];
  for (int k = 0; k < 4; ++k) q[k] = _mm256_cvtps_epi32(_mm256_mul_ps(v[k], inv8));
  sum = hsum_i32(_mm256_add_epi32(_mm256_add_epi32(q[0], q[1]), _mm256_add_epi32(q[2], q[3])));
  // The packs interleave the 128-bit lanes; the permutation puts the values back in order.
  const __m256i bytes =
      _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

void quantize_q16(const float* x, std::int64_t n, Q16Block* out) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 lo_scale = _mm256_set1_ps(32768.0f);
  constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const float* xb = x + b * kBlock;
    __m256 v[4];
    __m256 m = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm256_loadu_ps(xb + 8 * k);
      m = _mm256_max_ps(m, _mm256_andnot_ps(sign, v[k]));
    }
    __m128 top = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    top = _mm_max_ps(top, _mm_movehl_ps(top, top));
    top = _mm_max_ss(top, _mm_shuffle_ps(top, top, 1));
    const float d = _mm_cvtss_f32(top) / 32767.0f;
    const __m256 inv = _mm256_set1_ps(d > 0.0f ? 1.0f / d : 0.0f);
    __m256i sum_hi = _mm256_setzero_si256();
    __m256i sum_lo = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
      const __m256 scaled = _mm256_mul_ps(v[k], inv);
      const __m256 hi = _mm256_round_ps(scaled, kRound);
      const __m256i hi_i = _mm256_cvtps_epi32(hi);
      const __m256i lo_i = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_sub_ps(scaled, hi), lo_scale));
      sum_hi = _mm256_add_epi32(sum_hi, hi_i);
      sum_lo = _mm256_add_epi32(sum_lo, lo_i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].hi + 8 * k), words(hi_i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].lo + 8 * k), words(lo_i));
    }
    out[b].d = d;
    out[b].s = d * (static_cast<float>(hsum_i32(sum_hi)) +
                    static_cast<float>(hsum_i32(sum_lo)) * kQ16LoStep);
    set_q16_digits(out[b]);
    const float d8 = _mm_cvtss_f32(top) / 127.0f;
    const __m256 inv8 = _mm256_set1_ps(d8 > 0.0f ? 1.0f / d8 : 0.0f);
    std::int32_t sum8;
    eight_bits(v, inv8, out[b].q8, sum8);
    out[b].d8 = d8;
    out[b].s8 = d8 * static_cast<float>(sum8);
  }
}

void quantize_q8(const float* x, std::int64_t n, std::int8_t* q, float* d, float* s,
                 std::int32_t* sum) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    __m256 v[4];
    __m256 m = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm256_loadu_ps(x + b * kBlock + 8 * k);
      m = _mm256_max_ps(m, _mm256_andnot_ps(sign, v[k]));
    }
    __m128 top = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    top = _mm_max_ps(top, _mm_movehl_ps(top, top));
    top = _mm_max_ss(top, _mm_shuffle_ps(top, top, 1));
    const float d8 = _mm_cvtss_f32(top) / 127.0f;
    eight_bits(v, _mm256_set1_ps(d8 > 0.0f ? 1.0f / d8 : 0.0f), q + b * kBlock, sum[b]);
    d[b] = d8;
    s[b] = d8 * static_cast<float>(sum[b]);
  }
}

// Value j of a 4-bit block: low nibble of byte j for j < 16, high nibble of byte j - 16 after.
// The 16 bytes in both halves, the upper half shifted.
__m256i nibbles32(const std::uint8_t* qs) {
  const __m256i both =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs)));
  const __m256i split = _mm256_blend_epi32(both, _mm256_srli_epi16(both, 4), 0xF0);
  return _mm256_and_si256(split, _mm256_set1_epi8(0x0F));
}

// Byte j is all ones when bit j of the high-bit word is set, else zero.
__m256i fifth_bit_set32(const std::uint8_t* qh_bytes) {
  std::uint32_t qh;
  std::memcpy(&qh, qh_bytes, 4);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(qh)), spread);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
}

// Byte j is 0x10 when bit j of the high-bit word is set.
__m256i fifth_bits32(const std::uint8_t* qh_bytes) {
  return _mm256_and_si256(fifth_bit_set32(qh_bytes), _mm256_set1_epi8(0x10));
}

// A block's 32 codes as bytes, as the type table lays them out: unsigned (before the offset) for
// 4 and 5 bits, the signed bytes for 8.
template <GgmlType kType>
__m256i block_codes32(const std::uint8_t* p) {
  constexpr GgmlTypeTraits kLayout = ggml_traits(kType);
  if constexpr (kLayout.code_bits == 8) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kLayout.codes_at));
  } else if constexpr (kLayout.high_bits_at >= 0) {
    return _mm256_or_si256(nibbles32(p + kLayout.codes_at), fifth_bits32(p + kLayout.high_bits_at));
  } else {
    return nibbles32(p + kLayout.codes_at);
  }
}

// Sum of w[j] * x[j] over a block in eight 32-bit lanes; `w` the widened weights (two halves
// of 16 words), `x` 32 words.
__m256i dot_words(const __m256i w[2], const std::int16_t* x) {
  return _mm256_add_epi32(
      _mm256_madd_epi16(w[0], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x))),
      _mm256_madd_epi16(w[1], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16))));
}

// The block's weights as 16-bit words; signed for q8_0, unsigned (before the offset) otherwise.
template <GgmlType kType>
void widen(__m256i bytes, __m256i out[2]) {
  const __m128i lo = _mm256_castsi256_si128(bytes);
  const __m128i hi = _mm256_extracti128_si256(bytes, 1);
  if constexpr (kType == GgmlType::q8_0) {
    out[0] = _mm256_cvtepi8_epi16(lo);
    out[1] = _mm256_cvtepi8_epi16(hi);
  } else {
    out[0] = _mm256_cvtepu8_epi16(lo);
    out[1] = _mm256_cvtepu8_epi16(hi);
  }
}

// A row product's blocks in two chains, so that a block's multiply-add need not wait on the one
// before it: `one(b, acc)` adds block b into acc, the even blocks (and an odd last one) into the
// first chain, the odd into the second. The order is fixed: the results are held to the bit.
template <class One>
inline __attribute__((always_inline)) __m256 two_chains(std::int64_t blocks, One one) {
  __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  std::int64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    one(b, acc[0]);
    one(b + 1, acc[1]);
  }
  if (b < blocks) one(b, acc[0]);
  return _mm256_add_ps(acc[0], acc[1]);
}

template <GgmlType kType>
float dot_q16(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr GgmlTypeTraits kLayout = ggml_traits(kType);
  constexpr float kOffset = static_cast<float>(kLayout.offset);
  float extra = 0.0f;  // the offsets' and minimums' part
  const __m256 lo_step = _mm256_set1_ps(kQ16LoStep);
  const auto one = [&](std::int64_t i, __m256& acc) {
    const std::uint8_t* p = row + static_cast<std::size_t>(i) * kLayout.block_bytes;
    __m256i w[2];
    widen<kType>(block_codes32<kType>(p), w);
    const __m256 sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot_words(w, x[i].lo)), lo_step,
                                       _mm256_cvtepi32_ps(dot_words(w, x[i].hi)));
    const float dw = half(p);
    acc = _mm256_fmadd_ps(_mm256_set1_ps(dw * x[i].d), sum, acc);
    if constexpr (kLayout.min_at >= 0)
      extra += half(p + kLayout.min_at) * x[i].s;
    else if constexpr (kOffset != 0)
      extra -= kOffset * dw * x[i].s;
  };
  return hsum(two_chains(n / kBlock, one)) + extra;
}

// A q5_0 block's values less their offset, as signed bytes: value - 16 is the low nibble with
// 0xF0 in the high one where the fifth bit is clear.
__m256i q5_0_signed(const std::uint8_t* p) {
  constexpr GgmlTypeTraits kLayout = ggml_traits(GgmlType::q5_0);
  return _mm256_or_si256(
      nibbles32(p + kLayout.codes_at),
      _mm256_andnot_si256(fifth_bit_set32(p + kLayout.high_bits_at), _mm256_set1_epi8(char(0xF0))));
}

// The sum of w[j] * q[j] over 32 signed bytes, in eight 32-bit lanes: the byte product takes its
// first operand unsigned, so it gets |w| and q with the sign of w. |w| <= 16 here, so the pairs'
// 16-bit sums never saturate.
__m256i dot_signed_bytes(__m256i w, __m256i q) {
  const __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(w, w), _mm256_sign_epi8(q, w));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// q5_0 rows against the 8-bit activations, one block's integer sum per lane set, then scaled;
// rows streamed from memory ask for their bytes ahead, once a pair of blocks (44 bytes, less than
// a line apart).
template <bool kPrefetch = false>
inline __attribute__((always_inline)) float dot_q5_0_q8(const std::uint8_t* row, const Q16Block* x,
                                                        std::int64_t n) {
  constexpr std::size_t kBytes = kQuantBlockBytes<GgmlType::q5_0>;
  const auto one = [&](std::int64_t b, __m256& into) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    if constexpr (kPrefetch)
      if (b % 2 == 0) _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes, _MM_HINT_T0);
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q8));
    const __m256i sum = dot_signed_bytes(q5_0_signed(p), q);
    into = _mm256_fmadd_ps(_mm256_set1_ps(half(p) * x[b].d8), _mm256_cvtepi32_ps(sum), into);
  };
  return hsum(two_chains(n / kBlock, one));
}

float dot_q5_0(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  return dot_q5_0_q8(row, x, n);
}

// One row after another in one loop, the constants of the unpacking loaded once.
void rows_q5_0(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
               const Q16Block* x, std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = dot_q5_0_q8<true>(rows + static_cast<std::size_t>(r) * row_bytes, x, n);
}

// Rows of any quantised type against the 8-bit activations: a block's codes times the values in
// eight 32-bit lanes (|w| and q with the sign of w for the signed codes, whose products reach
// 128 * 127 a pair; unsigned codes reach 31 * 127), scaled, the offset or minimum through the
// activations' sum.
template <GgmlType kType>
float dot8(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr const GgmlTypeTraits& t = ggml_traits(kType);
  constexpr bool kSigned = t.code_bits == 8;
  float extra = 0.0f;
  const __m256i ones = _mm256_set1_epi16(1);
  const auto one = [&](std::int64_t b, __m256& into) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * t.block_bytes;
    const __m256i w = block_codes32<kType>(p);
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q8));
    const __m256i pairs = kSigned
                              ? _mm256_maddubs_epi16(_mm256_sign_epi8(w, w), _mm256_sign_epi8(q, w))
                              : _mm256_maddubs_epi16(w, q);
    const float d = half(p);
    into = _mm256_fmadd_ps(_mm256_set1_ps(d * x[b].d8),
                           _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones)), into);
    if constexpr (!kSigned) {
      const float m = t.min_at >= 0 ? half(p + t.min_at) : 0.0f;
      extra = std::fma(m - static_cast<float>(t.offset) * d, x[b].s8, extra);
    }
  };
  return hsum(two_chains(n / kBlock, one)) + extra;
}

// The byte product on AVX2: pairs of byte products in 16 bits (which saturate past 32767:
// unsigned codes of q8_0 would, so signed codes go as |w| and q with the sign of w), then summed
// into 32-bit lanes.
struct Bytes {
  static constexpr bool kUnsignedSums = false;
  struct Weights {
    __m256i magnitude, sign;
  };
  template <bool kSigned>
  static Weights weights(__m256i codes) {
    if constexpr (!kSigned) return {codes, codes};
    const __m256i w = _mm256_xor_si256(codes, _mm256_set1_epi8(char(0x80)));
    return {_mm256_abs_epi8(w), w};
  }
  template <bool kSigned>
  static __m256i dot(__m256i acc, const Weights& w, __m256i q) {
    const __m256i pairs =
        _mm256_maddubs_epi16(w.magnitude, kSigned ? _mm256_sign_epi8(q, w.sign) : q);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
  }
};

#include "stt/whisper/kernels_q8_gemm.inc"

// Codes below 32 (every type but q8_0's) times activations in [-127, 127]: a pair of byte
// products is at most 2 * 31 * 127 = 7,874, so the pairs of four groups add up in 16 bits
// (31,496) without wrapping, and a block is widened to 32 bits twice rather than after each of
// its eight groups. MR input rows by the 16 outputs of one panel: with four rows a half's sums,
// a group's codes and the broadcast activations fill the sixteen registers. Each half is widened
// as soon as it is summed, into the block's 32-bit sums, so that its 16-bit sums never wait on
// the stack for the other half's; the compiler keeps the f32 accumulators there, a few stores a
// block. Integer additions may be regrouped, and the compiler would then compute every group's
// products before adding any and spill them: this fixes each sum in a register where it is made.
inline void in_register(__m256i& v) {
  __asm__("" : "+x"(v));
}

template <int MR>
void q8_word_tile(const Q8Rows& x, std::int64_t t0, const std::uint8_t* panel, const float* bias,
                  float* y, std::int64_t ldy, std::int64_t width) {
  const std::int64_t blocks = x.k / 32;
  const __m256i mask[2] = {q8_lane_mask(width), q8_lane_mask(width - 8)};
  const __m256i ones = _mm256_set1_epi16(1);
  __m256 acc[MR][2];
#pragma GCC unroll 2
  for (int v = 0; v < 2; ++v) {
    const __m256 b = bias ? _mm256_maskload_ps(bias + 8 * v, mask[v]) : _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) acc[i][v] = b;
  }
  const std::int8_t* q = x.q + t0 * x.k;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::uint8_t* pb = panel + b * kQ8PanelBlockBytes;
    const std::uint8_t* codes = pb + 2 * kQ8PanelRows * 4;
    __m256i sums[MR][2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m256i words[MR][2];
#pragma GCC unroll 4
      for (int g = 4 * h; g < 4 * h + 4; ++g) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 64 * g));
        const __m256i w1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 64 * g + 32));
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
          std::int32_t four;
          std::memcpy(&four, q + i * x.k + b * 32 + 4 * g, 4);
          const __m256i qi = _mm256_set1_epi32(four);
          const __m256i p0 = _mm256_maddubs_epi16(w0, qi);
          const __m256i p1 = _mm256_maddubs_epi16(w1, qi);
          words[i][0] = g % 4 == 0 ? p0 : _mm256_add_epi16(words[i][0], p0);
          words[i][1] = g % 4 == 0 ? p1 : _mm256_add_epi16(words[i][1], p1);
          in_register(words[i][0]);
          in_register(words[i][1]);
        }
      }
#pragma GCC unroll 8
      for (int i = 0; i < MR; ++i)
#pragma GCC unroll 2
        for (int v = 0; v < 2; ++v) {
          const __m256i wide = _mm256_madd_epi16(words[i][v], ones);
          sums[i][v] = h == 0 ? wide : _mm256_add_epi32(sums[i][v], wide);
          in_register(sums[i][v]);
        }
    }
    const float* scales = reinterpret_cast<const float*>(pb);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
      const __m256 dx = _mm256_set1_ps(x.d[(t0 + i) * blocks + b]);
      const __m256 sx = _mm256_set1_ps(x.s[(t0 + i) * blocks + b]);
#pragma GCC unroll 2
      for (int v = 0; v < 2; ++v) {
        acc[i][v] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[i][v]),
                                    _mm256_mul_ps(_mm256_loadu_ps(scales + 8 * v), dx), acc[i][v]);
        acc[i][v] = _mm256_fmadd_ps(_mm256_loadu_ps(scales + kQ8PanelRows + 8 * v), sx, acc[i][v]);
      }
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < MR; ++i)
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      if (width == kQ8PanelRows)
        _mm256_storeu_ps(y + i * ldy + 8 * v, acc[i][v]);
      else
        _mm256_maskstore_ps(y + i * ldy + 8 * v, mask[v], acc[i][v]);
    }
}

constexpr int kQ8WordTileRows = 4;

template <int... I>
constexpr std::array<Q8Tile, sizeof...(I)> q8_word_tiles(std::integer_sequence<int, I...>) {
  return {q8_word_tile<I + 1>...};
}

// Unsigned codes on the 16-bit sums above; q8_0's signed codes, whose pairs reach 2 * 128 * 127,
// on the 32-bit sums of every group.
void avx2_gemm_q8(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels, std::int64_t rows,
                  const float* bias, float* y, std::int64_t ldy, bool signed_codes) {
  if (signed_codes) return gemm_q8(x, n, panels, rows, bias, y, ldy, signed_codes);
  static constexpr auto kTiles = q8_word_tiles(std::make_integer_sequence<int, kQ8WordTileRows>());
  const std::int64_t blocks = x.k / 32;
  for (std::int64_t r0 = 0; r0 < rows; r0 += kQ8PanelRows) {
    const std::uint8_t* panel = panels + r0 / kQ8PanelRows * blocks * kQ8PanelBlockBytes;
    const std::int64_t width = std::min(kQ8PanelRows, rows - r0);
    for (std::int64_t t = 0; t < n; t += kQ8WordTileRows) {
      const std::int64_t mr = std::min<std::int64_t>(kQ8WordTileRows, n - t);
      kTiles[static_cast<std::size_t>(mr - 1)](x, t, panel, bias ? bias + r0 : nullptr,
                                               y + t * ldy + r0, ldy, width);
    }
  }
}

// A block's values in f32 as dequantize() computes them: (q - offset) * d, plus the minimum
// for the formats that have one (q5_0 adds its zero, as the plain loop does).
template <GgmlType kType>
void convert_blocks_of(const std::uint8_t* data, float* out, std::int64_t n) {
  constexpr GgmlTypeTraits kLayout = ggml_traits(kType);
  constexpr bool kAdds =
      kType == GgmlType::q4_1 || kType == GgmlType::q5_0 || kType == GgmlType::q5_1;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const std::uint8_t* p = data + static_cast<std::size_t>(b) * kLayout.block_bytes;
    const __m256i bytes = block_codes32<kType>(p);
    const __m256 d = _mm256_set1_ps(half(p));
    const __m256 m = _mm256_set1_ps(kLayout.min_at >= 0 ? half(p + kLayout.min_at) : 0.0f);
    const __m128i halves[2] = {_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)};
    float* y = out + b * kBlock;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i eight = k % 2 == 0 ? halves[k / 2] : _mm_srli_si128(halves[k / 2], 8);
      __m256i v =
          kType == GgmlType::q8_0 ? _mm256_cvtepi8_epi32(eight) : _mm256_cvtepu8_epi32(eight);
      if constexpr (kLayout.offset != 0) v = _mm256_sub_epi32(v, _mm256_set1_epi32(kLayout.offset));
      __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(v), d);
      if constexpr (kAdds) value = _mm256_add_ps(value, m);
      _mm256_storeu_ps(y + 8 * k, value);
    }
  }
}

void convert_blocks(GgmlType type, const std::uint8_t* data, float* out, std::int64_t n) {
  switch (type) {
    case GgmlType::q4_0:
      return convert_blocks_of<GgmlType::q4_0>(data, out, n);
    case GgmlType::q4_1:
      return convert_blocks_of<GgmlType::q4_1>(data, out, n);
    case GgmlType::q5_0:
      return convert_blocks_of<GgmlType::q5_0>(data, out, n);
    case GgmlType::q5_1:
      return convert_blocks_of<GgmlType::q5_1>(data, out, n);
    default:
      return convert_blocks_of<GgmlType::q8_0>(data, out, n);
  }
}

// v[g] becomes lane g of each of v[0..8): an 8 x 8 transpose of 32-bit lanes.
void transpose8(__m256i* v) {
  __m256i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm256_unpacklo_epi32(v[2 * i], v[2 * i + 1]);
    a[2 * i + 1] = _mm256_unpackhi_epi32(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    b[4 * i] = _mm256_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
    b[4 * i + 1] = _mm256_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
    b[4 * i + 2] = _mm256_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm256_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x20);
    v[i + 4] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x31);
  }
}

// A panel's blocks as the plain packing lays them out: each output's 32 codes in a register,
// their groups of four bytes gathered by output with two transposes.
template <GgmlType kType>
void pack_q8_panel_of(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
                      std::int64_t k, std::uint8_t* panel) {
  constexpr const GgmlTypeTraits& t = ggml_traits(kType);
  constexpr bool kSigned = t.code_bits == 8;
  for (std::int64_t b = 0; b < k / kBlock; ++b) {
    std::uint8_t* pb = panel + b * kQ8PanelBlockBytes;
    float scales[kQ8PanelRows] = {};
    float adds[kQ8PanelRows] = {};
    __m256i codes[kQ8PanelRows];
    for (std::int64_t j = 0; j < kQ8PanelRows; ++j) {
      if (j >= n_rows) {
        codes[j] = _mm256_setzero_si256();
        continue;
      }
      const std::uint8_t* p = rows + static_cast<std::size_t>(j) * row_bytes +
                              static_cast<std::size_t>(b) * t.block_bytes;
      const __m256i c = block_codes32<kType>(p);
      codes[j] = kSigned ? _mm256_xor_si256(c, _mm256_set1_epi8(char(0x80))) : c;
      scales[j] = half(p);
      // offset * d is exact (a power of two times a half), so this is block_codes()'s value
      // whether or not the two operations are fused.
      if constexpr (!kSigned)
        adds[j] =
            (t.min_at >= 0 ? half(p + t.min_at) : 0.0f) - static_cast<float>(t.offset) * scales[j];
    }
    transpose8(codes);
    transpose8(codes + 8);
    std::uint8_t* out = pb + 2 * kQ8PanelRows * 4;
    for (int g = 0; g < 8; ++g) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * g), codes[g]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * g + 32), codes[8 + g]);
    }
    std::memcpy(pb, scales, sizeof scales);
    std::memcpy(pb + sizeof scales, adds, sizeof adds);
  }
}

void pack_q8_panel(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                   std::int64_t n_rows, std::int64_t k, std::uint8_t* panel) {
  switch (type) {
    case GgmlType::q4_0:
      return pack_q8_panel_of<GgmlType::q4_0>(rows, row_bytes, n_rows, k, panel);
    case GgmlType::q4_1:
      return pack_q8_panel_of<GgmlType::q4_1>(rows, row_bytes, n_rows, k, panel);
    case GgmlType::q5_0:
      return pack_q8_panel_of<GgmlType::q5_0>(rows, row_bytes, n_rows, k, panel);
    case GgmlType::q5_1:
      return pack_q8_panel_of<GgmlType::q5_1>(rows, row_bytes, n_rows, k, panel);
    default:
      return pack_q8_panel_of<GgmlType::q8_0>(rows, row_bytes, n_rows, k, panel);
  }
}

// The first `n` (at most 8) lanes set, for masked loads and stores at the ends of rows.
__m256i lane_mask(std::int64_t n) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), lanes);
}

// Outputs a panel holds: four rows by 24 outputs (three vectors) is the widest tile whose
// twelve accumulators, three weight registers and a broadcast fit the sixteen registers, and it
// loads 7 times for 12 multiply-adds, where six rows by 16 outputs load 8 times. On cores whose
// loads are shared or contended that is a tenth more work done.
constexpr std::int64_t kPanelWidth = 24;
constexpr int kVectors = static_cast<int>(kPanelWidth / 8);
// Rows a tile takes: four for the three vectors of a whole panel, six for the one or two of a
// product's last panel when it is narrower.
constexpr int kWideRows = 4;
constexpr int kNarrowRows = 6;

// MR input rows by the first NV vectors of a panel over the whole depth k: `panel` points at
// the panel's first column, whose rows are kPanelWidth floats apart. Only the first `width`
// outputs are stored. Each output is one chain of multiply-adds over c in order, so that it
// never depends on the rows or outputs computed beside it.
template <int MR, int NV>
void micro_panel(const float* x, std::int64_t ldx, const float* panel, std::int64_t k,
                 const float* bias, float* y, std::int64_t ldy, std::int64_t width) {
  __m256i mask[NV];
  __m256 acc[MR][NV];
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) {
    mask[v] = lane_mask(width - 8 * v);
    const __m256 b = bias ? _mm256_maskload_ps(bias + 8 * v, mask[v]) : _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) acc[i][v] = b;
  }
  for (std::int64_t c = 0; c < k; ++c) {
    __m256 w[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) w[v] = _mm256_loadu_ps(panel + c * kPanelWidth + 8 * v);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
      const __m256 a = _mm256_broadcast_ss(x + i * ldx + c);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) acc[i][v] = _mm256_fmadd_ps(a, w[v], acc[i][v]);
    }
  }
  // Masked stores are slow on some processors: only a product's last panel takes them.
  if (width == 8 * NV) {
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) _mm256_storeu_ps(y + i * ldy + 8 * v, acc[i][v]);
    return;
  }
#pragma GCC unroll 8
  for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) _mm256_maskstore_ps(y + i * ldy + 8 * v, mask[v], acc[i][v]);
}

// One panel from its first `rows` rows (zero past them): eight rows by eight columns at a time,
// transposed in registers, each column stored as a vector of the panel's row for that depth.
void pack_panel(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k, float* panel) {
  const std::int64_t whole = k / 8 * 8;
  for (std::int64_t j0 = 0; j0 < kPanelWidth; j0 += 8) {
    const std::int64_t nr = std::clamp<std::int64_t>(rows - j0, 0, 8);
    for (std::int64_t c0 = 0; c0 < whole; c0 += 8) {
      __m256 r[8];
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i)
        r[i] = i < nr ? _mm256_loadu_ps(w + (j0 + i) * ldw + c0) : _mm256_setzero_ps();
      __m256 t[8], u[8];
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
      }
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        u[4 * h] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0x44);
        u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0xee);
        u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
        u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xee);
      }
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(panel + (c0 + i) * kPanelWidth + j0,
                         _mm256_permute2f128_ps(u[i], u[i + 4], 0x20));
        _mm256_storeu_ps(panel + (c0 + i + 4) * kPanelWidth + j0,
                         _mm256_permute2f128_ps(u[i], u[i + 4], 0x31));
      }
    }
    for (std::int64_t c = whole; c < k; ++c)
      for (std::int64_t i = 0; i < 8; ++i)
        panel[c * kPanelWidth + j0 + i] = i < nr ? w[(j0 + i) * ldw + c] : 0.0f;
  }
}

using MicroPanel = void (*)(const float*, std::int64_t, const float*, std::int64_t, const float*,
                            float*, std::int64_t, std::int64_t);

template <int NV, int... I>
constexpr std::array<MicroPanel, sizeof...(I)> micro_table(std::integer_sequence<int, I...>) {
  return {micro_panel<I + 1, NV>...};
}

void gemm_panels(const float* x, std::int64_t ldx, std::int64_t n, const float* panels,
                 std::int64_t rows, std::int64_t k, const float* bias, float* y, std::int64_t ldy) {
  static constexpr auto kWide = micro_table<kVectors>(std::make_integer_sequence<int, kWideRows>());
  static constexpr std::array<std::array<MicroPanel, kNarrowRows>, kVectors - 1> kNarrow = {
      micro_table<1>(std::make_integer_sequence<int, kNarrowRows>()),
      micro_table<2>(std::make_integer_sequence<int, kNarrowRows>())};
  for (std::int64_t r0 = 0; r0 < rows; r0 += kPanelWidth) {
    const float* panel = panels + r0 * k;
    const std::int64_t width = rows - r0 < kPanelWidth ? rows - r0 : kPanelWidth;
    const std::int64_t vectors = (width + 7) / 8;
    const std::int64_t tile = vectors == kVectors ? kWideRows : kNarrowRows;
    const MicroPanel* micro =
        vectors == kVectors ? kWide.data() : kNarrow[static_cast<std::size_t>(vectors - 1)].data();
    for (std::int64_t t = 0; t < n; t += tile) {
      const std::int64_t mr = n - t < tile ? n - t : tile;
      micro[mr - 1](x + t * ldx, ldx, panel, k, bias ? bias + r0 : nullptr, y + t * ldy + r0, ldy,
                    width);
    }
  }
}

constexpr KernelSet kSet = {
    .name = "avx2",
    .dot_f32 = dot_f32,
    .dot_f16 = dot_f16,
    .axpy_f16 = axpy_f16,
    .dot_columns_f16 = dot_columns_f16,
    .to_fp16 = to_fp16,
    .from_fp16 = from_fp16,
    .exp_shifted = exp_shifted,
    .gelu_exact = gelu_exact,
    .max_f32 = max_f32,
    .scale_f32 = scale_f32,
    .quantize_q16 = quantize_q16,
    .dot_q16 = {.q4_0 = dot_q16<GgmlType::q4_0>,
                .q4_1 = dot_q16<GgmlType::q4_1>,
                .q5_0 = dot_q5_0,
                .q5_1 = dot_q16<GgmlType::q5_1>,
                .q8_0 = dot_q16<GgmlType::q8_0>},
    .gemm_panels = gemm_panels,
    .rows_f16 = rows_f16,
    .rows_q16 = {.q5_0 = rows_q5_0},
    .panel_tile_rows = std::lcm(kWideRows, kNarrowRows),
    .panel_rows = kPanelWidth,
    .pack_panel = pack_panel,
    .convert_blocks = convert_blocks,
    .quantize_q8 = quantize_q8,
    .gemm_q8 = avx2_gemm_q8,
    .q8_tile_rows = std::lcm(kQ8WordTileRows, kQ8TileRows),
    .dot8 = {.q4_0 = dot8<GgmlType::q4_0>,
             .q4_1 = dot8<GgmlType::q4_1>,
             .q5_0 = dot_q5_0,
             .q5_1 = dot8<GgmlType::q5_1>,
             .q8_0 = dot8<GgmlType::q8_0>},
    .pack_q8_panel = pack_q8_panel,
    .layer_norm_row = layer_norm_row,
};

}  // namespace

const KernelSet& avx2_kernel_set() {
  return kSet;
}

}  // namespace tolvanmere::stt::whisper

#pragma GCC pop_options
