// The kernels for processors with AVX-512 (F, BW, DQ, VL): sixteen lanes a register, masked
// loads for the ends of rows, and a whole quantised block per integer product. Only the functions
// below are built for those instructions (the target pragma comes after every include).
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "stt/whisper/kernel_sets.hpp"

// glibc's vector maths (libmvec), sixteen lanes in the AVX-512 calling convention.
extern "C" __m512 _ZGVeN16v_expf(__m512 x);
extern "C" __m512 _ZGVeN16v_erff(__m512 x);

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma,f16c")
// GCC 12's AVX-512 headers start some intrinsics from an "undefined" register and then warn
// about it when they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int64_t kBlock = kGgmlBlockValues;

// The first `left` (at most 16) lanes.
__mmask16 tail_mask(std::int64_t left) {
  return static_cast<__mmask16>((1u << left) - 1u);
}

float half(const std::uint8_t* p) {
  return _cvtsh_ss(static_cast<unsigned short>(p[0] | (p[1] << 8)));
}

__m512 load_halves(const std::uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__m512 load_halves_masked(const std::uint16_t* p, __mmask16 m) {
  return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, p));
}

float dot_f32(const float* a, const float* b, std::int64_t n) {
  __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                   _mm512_setzero_ps()};
  std::int64_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (int k = 0; k < 4; ++k)
      acc[k] =
          _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16 * k), _mm512_loadu_ps(b + i + 16 * k), acc[k]);
  for (; i + 16 <= n; i += 16)
    acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc[0]);
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    acc[1] =
        _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, a + i), _mm512_maskz_loadu_ps(m, b + i), acc[1]);
  }
  return _mm512_reduce_add_ps(
      _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}

float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n) {
  __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                   _mm512_setzero_ps()};
  std::int64_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (int k = 0; k < 4; ++k)
      acc[k] =
          _mm512_fmadd_ps(load_halves(a + i + 16 * k), _mm512_loadu_ps(b + i + 16 * k), acc[k]);
  for (; i + 16 <= n; i += 16)
    acc[0] = _mm512_fmadd_ps(load_halves(a + i), _mm512_loadu_ps(b + i), acc[0]);
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    acc[1] = _mm512_fmadd_ps(load_halves_masked(a + i, m), _mm512_maskz_loadu_ps(m, b + i), acc[1]);
  }
  return _mm512_reduce_add_ps(
      _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}

void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  const __m512 va = _mm512_set1_ps(alpha);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm512_storeu_ps(y + i, _mm512_fmadd_ps(va, load_halves(x + i), _mm512_loadu_ps(y + i)));
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    _mm512_mask_storeu_ps(
        y + i, m,
        _mm512_fmadd_ps(va, load_halves_masked(x + i, m), _mm512_maskz_loadu_ps(m, y + i)));
  }
}

// Columns [j, j + 16 * V) of dot_columns_f16: each row's 16 * V halves are read in one piece.
template <int V>
void column_block(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                  float* out) {
  __m512 acc[V];
#pragma GCC unroll 16
  for (int k = 0; k < V; ++k) acc[k] = _mm512_setzero_ps();
  for (std::int64_t i = 0; i < d; ++i) {
    const __m512 qi = _mm512_set1_ps(q[i]);
#pragma GCC unroll 16
    for (int k = 0; k < V; ++k)
      acc[k] = _mm512_fmadd_ps(qi, load_halves(m + i * stride + 16 * k), acc[k]);
  }
#pragma GCC unroll 16
  for (int k = 0; k < V; ++k) _mm512_storeu_ps(out + 16 * k, acc[k]);
}

void dot_columns_f16(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                     float* out, std::int64_t width) {
  std::int64_t j = 0;
  for (; j + 256 <= width; j += 256) column_block<16>(m + j, stride, q, d, out + j);
  for (; j + 64 <= width; j += 64) {
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                     _mm512_setzero_ps()};
    for (std::int64_t i = 0; i < d; ++i) {
      const __m512 qi = _mm512_set1_ps(q[i]);
      for (int k = 0; k < 4; ++k)
        acc[k] = _mm512_fmadd_ps(qi, load_halves(m + i * stride + j + 16 * k), acc[k]);
    }
    for (int k = 0; k < 4; ++k) _mm512_storeu_ps(out + j + 16 * k, acc[k]);
  }
  for (; j < width; j += 16) {
    const __mmask16 mask = tail_mask(width - j < 16 ? width - j : 16);
    __m512 acc = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < d; ++i)
      acc =
          _mm512_fmadd_ps(_mm512_set1_ps(q[i]), load_halves_masked(m + i * stride + j, mask), acc);
    _mm512_mask_storeu_ps(out + j, mask, acc);
  }
}

void to_fp16(const float* in, std::uint16_t* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm512_cvtps_ph(_mm512_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    _mm256_mask_storeu_epi16(
        out + i, m, _mm512_cvtps_ph(_mm512_maskz_loadu_ps(m, in + i), _MM_FROUND_TO_NEAREST_INT));
  }
}

void from_fp16(const std::uint16_t* in, float* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (int k = 0; k < 4; ++k) _mm512_storeu_ps(out + i + 16 * k, load_halves(in + i + 16 * k));
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, load_halves(in + i));
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    _mm512_mask_storeu_ps(out + i, m, load_halves_masked(in + i, m));
  }
}

// Shifted values below kExpFloor are raised to it: exp then gives the smallest normal floats
// (about 1.6e-38, against 0 or a subnormal) instead of sending the lane to the vector library's
// slow scalar path for underflow, which softmax rows with a wide range of scores hit often.
constexpr float kExpFloor = -87.0f;

float exp_shifted(float* v, std::int64_t n, float shift) {
  const __m512 by = _mm512_set1_ps(shift);
  const __m512 floor = _mm512_set1_ps(kExpFloor);
  const auto shifted = [&](__m512 x) { return _mm512_max_ps(_mm512_sub_ps(x, by), floor); };
  __m512 acc = _mm512_setzero_ps();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 e = _ZGVeN16v_expf(shifted(_mm512_loadu_ps(v + i)));
    _mm512_storeu_ps(v + i, e);
    acc = _mm512_add_ps(acc, e);
  }
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    const __m512 e = _ZGVeN16v_expf(shifted(_mm512_maskz_loadu_ps(m, v + i)));
    _mm512_mask_storeu_ps(v + i, m, e);
    acc = _mm512_mask_add_ps(acc, m, acc, e);
  }
  return _mm512_reduce_add_ps(acc);
}

// The end of a row goes through the same vector erf, masked: a value must not depend on where
// the row was cut, as the outputs of a product are cut between threads.
void gelu_exact(float* v, std::int64_t n) {
  const __m512 half_v = _mm512_set1_ps(0.5f);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 inv_sqrt2 = _mm512_set1_ps(0.70710678118654752f);
  const auto gelu = [&](__m512 x) {
    const __m512 e = _ZGVeN16v_erff(_mm512_mul_ps(x, inv_sqrt2));
    return _mm512_mul_ps(_mm512_mul_ps(half_v, x), _mm512_add_ps(one, e));
  };
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(v + i, gelu(_mm512_loadu_ps(v + i)));
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    _mm512_mask_storeu_ps(v + i, m, gelu(_mm512_maskz_loadu_ps(m, v + i)));
  }
}

float max_f32(const float* v, std::int64_t n) {
  __m512 m = _mm512_set1_ps(v[0]);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) m = _mm512_max_ps(m, _mm512_loadu_ps(v + i));
  if (i < n)
    m = _mm512_mask_max_ps(m, tail_mask(n - i), m, _mm512_maskz_loadu_ps(tail_mask(n - i), v + i));
  return _mm512_reduce_max_ps(m);
}

void scale_f32(float* v, std::int64_t n, float by) {
  const __m512 b = _mm512_set1_ps(by);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(v + i, _mm512_mul_ps(_mm512_loadu_ps(v + i), b));
  if (i < n) {
    const __mmask16 m = tail_mask(n - i);
    _mm512_mask_storeu_ps(v + i, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, v + i), b));
  }
}

void quantize_q16(const float* x, std::int64_t n, Q16Block* out) {
  const __m512 lo_scale = _mm512_set1_ps(32768.0f);
  constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const float* xb = x + b * kBlock;
    const __m512 v[2] = {_mm512_loadu_ps(xb), _mm512_loadu_ps(xb + 16)};
    const float top = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v[0]), _mm512_abs_ps(v[1])));
    const float d = top / 32767.0f;
    const __m512 inv = _mm512_set1_ps(d > 0.0f ? 1.0f / d : 0.0f);
    __m512i sum_hi = _mm512_setzero_si512();
    __m512i sum_lo = _mm512_setzero_si512();
    for (int k = 0; k < 2; ++k) {
      const __m512 scaled = _mm512_mul_ps(v[k], inv);
      const __m512 hi = _mm512_roundscale_ps(scaled, kRound);
      const __m512i hi_i = _mm512_cvtps_epi32(hi);
      const __m512i lo_i = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_sub_ps(scaled, hi), lo_scale));
      sum_hi = _mm512_add_epi32(sum_hi, hi_i);
      sum_lo = _mm512_add_epi32(sum_lo, lo_i);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[b].hi + 16 * k),
                          _mm512_cvtsepi32_epi16(hi_i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[b].lo + 16 * k),
                          _mm512_cvtsepi32_epi16(lo_i));
      // The byte digits, as set_q16_digits() makes them.
      const __m512i lsb = _mm512_set1_epi32(128);
      const __m512i byte = _mm512_set1_epi32(255);
      __m512i rest = _mm512_srai_epi32(
          _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(hi_i, 15), lo_i), lsb), 8);
      __m512i digits[3];
      for (int digit = 2; digit > 0; --digit) {
        digits[digit] = _mm512_sub_epi32(_mm512_and_si512(_mm512_add_epi32(rest, lsb), byte), lsb);
        rest = _mm512_srai_epi32(_mm512_sub_epi32(rest, digits[digit]), 8);
      }
      digits[0] = rest;
      for (int digit = 0; digit < 3; ++digit)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].digits[digit] + 16 * k),
                         _mm512_cvtepi32_epi8(digits[digit]));
    }
    out[b].d = d;
    out[b].s = d * (static_cast<float>(_mm512_reduce_add_epi32(sum_hi)) +
                    static_cast<float>(_mm512_reduce_add_epi32(sum_lo)) * kQ16LoStep);
    const float d8 = top / 127.0f;
    const __m512 inv8 = _mm512_set1_ps(d8 > 0.0f ? 1.0f / d8 : 0.0f);
    __m512i sum8 = _mm512_setzero_si512();
    for (int k = 0; k < 2; ++k) {
      const __m512i q = _mm512_cvtps_epi32(_mm512_mul_ps(v[k], inv8));
      sum8 = _mm512_add_epi32(sum8, q);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b].q8 + 16 * k), _mm512_cvtepi32_epi8(q));
    }
    out[b].d8 = d8;
    out[b].s8 = d8 * static_cast<float>(_mm512_reduce_add_epi32(sum8));
  }
}

// A block's 32 stored values as bytes (before any offset). The 4-bit values: the 16 bytes twice,
// the second copy shifted to its high nibbles (value j is the low nibble of byte j for j < 16,
// the high nibble of byte j - 16 after); the fifth bits are added through a mask.
template <GgmlType kType>
__m256i block_values(const std::uint8_t* p) {
  constexpr GgmlTypeTraits kLayout = ggml_traits(kType);
  if constexpr (kLayout.code_bits == 8) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kLayout.codes_at));
  } else {
    const __m256i both = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kLayout.codes_at)));
    const __m256i v =
        _mm256_and_si256(_mm256_mask_srli_epi16(both, 0xFF00, both, 4), _mm256_set1_epi8(0x0F));
    if constexpr (kLayout.high_bits_at < 0) {
      return v;
    } else {
      std::uint32_t qh;
      std::memcpy(&qh, p + kLayout.high_bits_at, 4);
      return _mm256_mask_add_epi8(v, static_cast<__mmask32>(qh), v, _mm256_set1_epi8(0x10));
    }
  }
}

template <GgmlType kType>
float dot_q16(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr std::size_t kBytes = kQuantBlockBytes<kType>;
  constexpr float kOffset = static_cast<float>(ggml_traits(kType).offset);
  __m512 acc0 = _mm512_setzero_ps();
  __m512 acc1 = _mm512_setzero_ps();
  float extra = 0.0f;  // the offsets' and minimums' part
  const __m512 lo_step = _mm512_set1_ps(kQ16LoStep);
  const auto one = [&](std::int64_t i, __m512& acc) {
    const std::uint8_t* p = row + static_cast<std::size_t>(i) * kBytes;
    const __m256i w = block_values<kType>(p);
    const __m512i wide =
        kType == GgmlType::q8_0 ? _mm512_cvtepi8_epi16(w) : _mm512_cvtepu8_epi16(w);
    const __m512 sum = _mm512_fmadd_ps(
        _mm512_cvtepi32_ps(_mm512_madd_epi16(wide, _mm512_loadu_si512(x[i].lo))), lo_step,
        _mm512_cvtepi32_ps(_mm512_madd_epi16(wide, _mm512_loadu_si512(x[i].hi))));
    const float dw = half(p);
    acc = _mm512_fmadd_ps(_mm512_set1_ps(dw * x[i].d), sum, acc);
    if constexpr (kType == GgmlType::q4_1 || kType == GgmlType::q5_1)
      extra += half(p + 2) * x[i].s;
    else if constexpr (kOffset != 0)
      extra -= kOffset * dw * x[i].s;
  };
  const std::int64_t blocks = n / kBlock;
  std::int64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    one(b, acc0);
    one(b + 1, acc1);
  }
  if (b < blocks) one(b, acc0);
  return _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1)) + extra;
}

// The many-row kernels take one row after another: on this kind of processor, streams of
// several rows at once read memory more slowly than one, though they share the activations'
// loads. Each row asks for its bytes this far ahead, past its end into the next row, which the
// processor's own prefetching starts too late.
constexpr int kPrefetchBytes = 4096;

float f16_row(const std::uint16_t* a, const float* x, std::int64_t n) {
  __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  std::int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(a + i) + kPrefetchBytes, _MM_HINT_T0);
    acc[0] = _mm512_fmadd_ps(load_halves(a + i), _mm512_loadu_ps(x + i), acc[0]);
    acc[1] = _mm512_fmadd_ps(load_halves(a + i + 16), _mm512_loadu_ps(x + i + 16), acc[1]);
  }
  for (; i < n; i += 16) {
    const __mmask16 m = tail_mask(n - i < 16 ? n - i : 16);
    acc[0] = _mm512_fmadd_ps(load_halves_masked(a + i, m), _mm512_maskz_loadu_ps(m, x + i), acc[0]);
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(acc[0], acc[1]));
}

void rows_f16(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows, const float* x,
              std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = f16_row(
        reinterpret_cast<const std::uint16_t*>(rows + static_cast<std::size_t>(r) * row_bytes), x,
        n);
}

// The 32 values of a quantised block as 16-bit integers, the offset of q4_0 and q5_0 taken off.
template <GgmlType kType>
__m512i wide_values(const std::uint8_t* p) {
  const __m256i bytes = block_values<kType>(p);
  if constexpr (kType == GgmlType::q8_0) return _mm512_cvtepi8_epi16(bytes);
  constexpr short kOffset = static_cast<short>(ggml_traits(kType).offset);
  const __m512i wide = _mm512_cvtepu8_epi16(bytes);
  if constexpr (kOffset == 0) return wide;
  return _mm512_sub_epi16(wide, _mm512_set1_epi16(kOffset));
}

// The integer dot products of one quantised block with the activations' block, by lane;
// without the two scales.
template <GgmlType kType>
__m512 block_product(const std::uint8_t* p, __m512i xh, __m512i xl) {
  const __m512i wide = wide_values<kType>(p);
  return _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_madd_epi16(wide, xl)),
                         _mm512_set1_ps(kQ16LoStep),
                         _mm512_cvtepi32_ps(_mm512_madd_epi16(wide, xh)));
}

// Calls one(b, k) for every block b of a row, k taking turns between 0 and 1 for two
// accumulators. Two blocks are at most 68 bytes: one request per pair, this far ahead, covers
// every line.
template <std::size_t kBytes, class One>
inline __attribute__((always_inline)) void for_block_pairs(const std::uint8_t* row,
                                                           std::int64_t blocks, One&& one) {
  std::int64_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    _mm_prefetch(
        reinterpret_cast<const char*>(row + static_cast<std::size_t>(b) * kBytes) + kPrefetchBytes,
        _MM_HINT_T0);
    one(b, 0);
    one(b + 1, 1);
  }
  if (b < blocks) one(b, 0);
}

template <GgmlType kType>
float q16_row(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr std::size_t kBytes = kQuantBlockBytes<kType>;
  __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  float mins = 0.0f;  // q4_1 and q5_1: the blocks' minimums times the activations' sums
  const auto one = [&](std::int64_t b, __m512& into) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    const __m512 sum =
        block_product<kType>(p, _mm512_loadu_si512(x[b].hi), _mm512_loadu_si512(x[b].lo));
    into = _mm512_fmadd_ps(_mm512_set1_ps(half(p) * x[b].d), sum, into);
    if constexpr (kType == GgmlType::q4_1 || kType == GgmlType::q5_1)
      mins = std::fma(half(p + 2), x[b].s, mins);
  };
  for_block_pairs<kBytes>(row, n / kBlock, [&](std::int64_t b, int k) { one(b, acc[k]); });
  return _mm512_reduce_add_ps(_mm512_add_ps(acc[0], acc[1])) + mins;
}

template <GgmlType kType>
void rows_q16(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
              const Q16Block* x, std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = q16_row<kType>(rows + static_cast<std::size_t>(r) * row_bytes, x, n);
}

float sum_lanes(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  return _mm_cvtss_f32(_mm_add_ss(s, _mm_movehdup_ps(s)));
}

// A q5_0 block's values less their offset, as signed bytes in [-16, 15].
__m256i q5_0_signed(const std::uint8_t* p) {
  return _mm256_sub_epi8(block_values<GgmlType::q5_0>(p), _mm256_set1_epi8(16));
}

// q5_0 rows against the 8-bit activations: the byte product takes its first operand unsigned,
// so it gets |w| and q with the sign of w (|w| <= 16: the pairs' 16-bit sums never saturate).
// 256-bit registers, one block each, as for the byte products below.
float q5_0_row(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr std::size_t kBytes = kQuantBlockBytes<GgmlType::q5_0>;
  __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  const auto one = [&](std::int64_t b, int k) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    const __m256i w = q5_0_signed(p);
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q8));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(w, w), _mm256_sign_epi8(q, w));
    const __m256i sum = _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
    acc[k] = _mm256_fmadd_ps(_mm256_set1_ps(half(p) * x[b].d8), _mm256_cvtepi32_ps(sum), acc[k]);
  };
  for_block_pairs<kBytes>(row, n / kBlock, one);
  return sum_lanes(_mm256_add_ps(acc[0], acc[1]));
}

void q5_0_rows(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
               const Q16Block* x, std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = q5_0_row(rows + static_cast<std::size_t>(r) * row_bytes, x, n);
}

// MR input rows by one panel of 32 outputs over the whole depth k; the accumulators stay in
// registers (MR * 2 of the 32). Only the first `width` outputs are stored.
template <int MR>
void micro_panel(const float* x, std::int64_t ldx, const float* panel, std::int64_t k,
                 const float* bias, float* y, std::int64_t ldy, std::int64_t width) {
  __m512 acc[MR][2];
  const __mmask16 m0 = tail_mask(width < 16 ? width : 16);
  const __mmask16 m1 = tail_mask(width > 16 ? width - 16 : 0);
  const __m512 b0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
  const __m512 b1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
#pragma GCC unroll 16
  for (int i = 0; i < MR; ++i) {
    acc[i][0] = b0;
    acc[i][1] = b1;
  }
  for (std::int64_t c = 0; c < k; ++c) {
    const __m512 w0 = _mm512_loadu_ps(panel + c * 32);
    const __m512 w1 = _mm512_loadu_ps(panel + c * 32 + 16);
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
      const __m512 a = _mm512_set1_ps(x[i * ldx + c]);
      acc[i][0] = _mm512_fmadd_ps(a, w0, acc[i][0]);
      acc[i][1] = _mm512_fmadd_ps(a, w1, acc[i][1]);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < MR; ++i) {
    _mm512_mask_storeu_ps(y + i * ldy, m0, acc[i][0]);
    _mm512_mask_storeu_ps(y + i * ldy + 16, m1, acc[i][1]);
  }
}

constexpr int kMicroRows = 14;

using MicroPanel = void (*)(const float*, std::int64_t, const float*, std::int64_t, const float*,
                            float*, std::int64_t, std::int64_t);

template <int... I>
constexpr std::array<MicroPanel, sizeof...(I)> micro_table(std::integer_sequence<int, I...>) {
  return {micro_panel<I + 1>...};
}

void gemm_panels(const float* x, std::int64_t ldx, std::int64_t n, const float* panels,
                 std::int64_t rows, std::int64_t k, const float* bias, float* y, std::int64_t ldy) {
  static constexpr auto kMicro = micro_table(std::make_integer_sequence<int, kMicroRows>());
  for (std::int64_t r0 = 0; r0 < rows; r0 += 32) {
    const float* panel = panels + r0 * k;
    const std::int64_t width = rows - r0 < 32 ? rows - r0 : 32;
    for (std::int64_t t = 0; t < n; t += kMicroRows) {
      const std::int64_t mr = n - t < kMicroRows ? n - t : kMicroRows;
      kMicro[static_cast<std::size_t>(mr - 1)](
          x + t * ldx, ldx, panel, k, bias ? bias + r0 : nullptr, y + t * ldy + r0, ldy, width);
    }
  }
}

// The 8-bit activations and their products come from the AVX2 set (with_q8 below).
constexpr KernelSet kSet = {
    .name = "avx512",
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
                .q5_0 = q5_0_row,
                .q5_1 = dot_q16<GgmlType::q5_1>,
                .q8_0 = dot_q16<GgmlType::q8_0>},
    .gemm_panels = gemm_panels,
    .rows_f16 = rows_f16,
    .rows_q16 = {.q4_0 = rows_q16<GgmlType::q4_0>,
                 .q4_1 = rows_q16<GgmlType::q4_1>,
                 .q5_0 = q5_0_rows,
                 .q5_1 = rows_q16<GgmlType::q5_1>,
                 .q8_0 = rows_q16<GgmlType::q8_0>},
    .panel_tile_rows = kMicroRows,
    .panel_rows = 32,
    .dot8 = {.q5_0 = q5_0_row},
};

}  // namespace

const KernelSet& avx2_kernel_set();

// `set` with the AVX2 set's 8-bit activations, packing, products and rows where it has none of
// its own, and its layer norm (the plain loop's bits, which wider registers would not speed up).
KernelSet with_q8(KernelSet set) {
  const KernelSet& avx2 = avx2_kernel_set();
  set.quantize_q8 = avx2.quantize_q8;
  set.pack_q8_panel = avx2.pack_q8_panel;
  if (!set.layer_norm_row) set.layer_norm_row = avx2.layer_norm_row;
  if (!set.gemm_q8) {
    set.gemm_q8 = avx2.gemm_q8;
    set.q8_tile_rows = avx2.q8_tile_rows;
  }
  return set;
}

const KernelSet& avx512_kernel_set() {
  static const KernelSet set = with_q8(kSet);
  return set;
}

}  // namespace tolvanmere::stt::whisper

#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx2,fma,f16c")

namespace tolvanmere::stt::whisper {

namespace {

// The integer product of one block with the activations' digits, by lane.
template <GgmlType kType>
__m256i block_digits_product(const std::uint8_t* p, const Q16Block& x) {
  const __m256i w = block_values<kType>(p);
  const auto digit = [&](int d) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.digits[d]));
  };
  __m256i t = _mm256_dpbusd_epi32(_mm256_setzero_si256(), w, digit(0));
  t = _mm256_dpbusd_epi32(_mm256_slli_epi32(t, 8), w, digit(1));
  return _mm256_dpbusd_epi32(_mm256_slli_epi32(t, 8), w, digit(2));
}

// Rows of the types whose stored values are unsigned (all but q8_0) on byte products: a block's
// 32 values before their offset against the activations' three byte digits, four products a
// lane and eight lanes a block per instruction, the digits joined in the integer lanes. 256-bit
// registers, one block each: a processor that splits 512-bit operations in two does as much
// with them. The offset (q4_0) and minimums (q4_1, q5_1) come through the sums `s`.
template <GgmlType kType>
float byte_row(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  static_assert(kType != GgmlType::q8_0);
  constexpr std::size_t kBytes = kQuantBlockBytes<kType>;
  constexpr bool kMinimum = kType == GgmlType::q4_1 || kType == GgmlType::q5_1;
  constexpr float kOffset = static_cast<float>(ggml_traits(kType).offset);
  __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  // Scale (or minimum) times the activations' sum, one chain each block of a pair.
  float sums[2] = {0.0f, 0.0f};
  const auto one = [&](std::int64_t b, int k) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    const __m256i t = block_digits_product<kType>(p, x[b]);
    const float dw = half(p);
    acc[k] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(t), _mm256_set1_ps(dw * x[b].d), acc[k]);
    sums[k] = std::fma(kMinimum ? half(p + 2) : dw, x[b].s, sums[k]);
  };
  for_block_pairs<kBytes>(row, n / kBlock, one);
  const float extra = (sums[0] + sums[1]) * (kMinimum ? 1.0f : -kOffset);
  return sum_lanes(_mm256_add_ps(acc[0], acc[1])) * (1.0f / 128.0f) + extra;
}

// q5_0 rows against the 8-bit activations, a block's signed product in one instruction.
float q5_0_vnni_row(const std::uint8_t* row, const Q16Block* x, std::int64_t n) {
  constexpr std::size_t kBytes = kQuantBlockBytes<GgmlType::q5_0>;
  __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  const auto one = [&](std::int64_t b, int k) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    const __m256i w = q5_0_signed(p);
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q8));
    const __m256i sum =
        _mm256_dpbusd_epi32(_mm256_setzero_si256(), _mm256_sign_epi8(w, w), _mm256_sign_epi8(q, w));
    acc[k] = _mm256_fmadd_ps(_mm256_set1_ps(half(p) * x[b].d8), _mm256_cvtepi32_ps(sum), acc[k]);
  };
  for_block_pairs<kBytes>(row, n / kBlock, one);
  return sum_lanes(_mm256_add_ps(acc[0], acc[1]));
}

void q5_0_vnni_rows(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
                    const Q16Block* x, std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = q5_0_vnni_row(rows + static_cast<std::size_t>(r) * row_bytes, x, n);
}

template <GgmlType kType>
void byte_rows(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
               const Q16Block* x, std::int64_t n, float* out) {
  for (std::int64_t r = 0; r < n_rows; ++r)
    out[r] = byte_row<kType>(rows + static_cast<std::size_t>(r) * row_bytes, x, n);
}

// The product on 8-bit activations, sixteen outputs (a panel) a register: one instruction a
// group of four inputs by row. Codes are unsigned; signed ones (q8_0, stored plus 128) start
// from -128 times the activations' sum, so that the integers are those of the plain loop.
template <int MR, bool kSigned>
void q8_tile(const Q8Rows& x, std::int64_t t0, const std::uint8_t* panel, const float* bias,
             float* y, std::int64_t ldy, std::int64_t width) {
  const std::int64_t blocks = x.k / 32;
  const __mmask16 mask = tail_mask(width);
  const __m512 b = bias ? _mm512_maskz_loadu_ps(mask, bias) : _mm512_setzero_ps();
  __m512 acc[MR];
#pragma GCC unroll 16
  for (int i = 0; i < MR; ++i) acc[i] = b;
  for (std::int64_t blk = 0; blk < blocks; ++blk) {
    const std::uint8_t* pb = panel + blk * kQ8PanelBlockBytes;
    const std::uint8_t* codes = pb + 2 * kQ8PanelRows * 4;
    __m512i sums[MR];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
      sums[i] = kSigned ? _mm512_set1_epi32(-128 * x.sum[(t0 + i) * blocks + blk])
                        : _mm512_setzero_si512();
      // Not unrolled: the compiler would load every group's codes first and spill them.
#pragma GCC unroll 1
    for (int g = 0; g < 8; ++g) {
      const __m512i w = _mm512_loadu_si512(codes + 64 * g);
#pragma GCC unroll 16
      for (int i = 0; i < MR; ++i) {
        std::int32_t four;
        std::memcpy(&four, x.q + (t0 + i) * x.k + blk * 32 + 4 * g, 4);
        sums[i] = _mm512_dpbusd_epi32(sums[i], w, _mm512_set1_epi32(four));
      }
    }
    const __m512 scales = _mm512_loadu_ps(pb);
    const __m512 adds = _mm512_loadu_ps(pb + kQ8PanelRows * 4);
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
      const std::int64_t at = (t0 + i) * blocks + blk;
      acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[i]),
                               _mm512_mul_ps(scales, _mm512_set1_ps(x.d[at])), acc[i]);
      if constexpr (!kSigned) acc[i] = _mm512_fmadd_ps(adds, _mm512_set1_ps(x.s[at]), acc[i]);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < MR; ++i) _mm512_mask_storeu_ps(y + i * ldy, mask, acc[i]);
}

// Accumulators and sums of twelve rows take 24 of the 32 registers.
constexpr int kQ8TileRows = 12;

using Q8Tile = void (*)(const Q8Rows&, std::int64_t, const std::uint8_t*, const float*, float*,
                        std::int64_t, std::int64_t);

template <bool kSigned, int... I>
constexpr std::array<Q8Tile, sizeof...(I)> q8_tiles(std::integer_sequence<int, I...>) {
  return {q8_tile<I + 1, kSigned>...};
}

}  // namespace

// Exported for the tile set, which leaves the rows short of a whole tile to it.
void vnni_gemm_q8(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels, std::int64_t rows,
                  const float* bias, float* y, std::int64_t ldy, bool signed_codes) {
  static constexpr std::array<std::array<Q8Tile, kQ8TileRows>, 2> kTiles = {
      q8_tiles<false>(std::make_integer_sequence<int, kQ8TileRows>()),
      q8_tiles<true>(std::make_integer_sequence<int, kQ8TileRows>())};
  const auto& tiles = kTiles[signed_codes ? 1 : 0];
  const std::int64_t blocks = x.k / 32;
  for (std::int64_t r0 = 0; r0 < rows; r0 += kQ8PanelRows) {
    const std::uint8_t* panel = panels + r0 / kQ8PanelRows * blocks * kQ8PanelBlockBytes;
    const std::int64_t width = rows - r0 < kQ8PanelRows ? rows - r0 : kQ8PanelRows;
    for (std::int64_t t = 0; t < n; t += kQ8TileRows) {
      const std::int64_t mr = n - t < kQ8TileRows ? n - t : kQ8TileRows;
      tiles[static_cast<std::size_t>(mr - 1)](x, t, panel, bias ? bias + r0 : nullptr,
                                              y + t * ldy + r0, ldy, width);
    }
  }
}

namespace {

constexpr KernelSet vnni_set() {
  KernelSet set = kSet;
  set.name = "avx512-vnni";
  set.rows_q16.q4_0 = byte_rows<GgmlType::q4_0>;
  set.rows_q16.q4_1 = byte_rows<GgmlType::q4_1>;
  set.rows_q16.q5_0 = q5_0_vnni_rows;
  set.rows_q16.q5_1 = byte_rows<GgmlType::q5_1>;
  set.dot8.q5_0 = q5_0_vnni_row;
  set.gemm_q8 = vnni_gemm_q8;
  set.q8_tile_rows = kQ8TileRows;
  return set;
}

}  // namespace

const KernelSet& avx512_vnni_kernel_set() {
  static const KernelSet set = with_q8(vnni_set());
  return set;
}

}  // namespace tolvanmere::stt::whisper

#pragma GCC diagnostic pop
#pragma GCC pop_options
