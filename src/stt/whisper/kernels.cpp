#include "stt/whisper/kernels.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int64_t kBlock = 32;

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                          __builtin_cpu_supports("f16c");
  return yes;
}

std::uint16_t half_bits(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Portable versions.

float dot_row_scalar(GgmlType type, const std::uint8_t* row, const float* x, std::int64_t n) {
  if (type == GgmlType::f32) {
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      float w;
      std::memcpy(&w, row + 4 * i, 4);
      s += w * x[i];
    }
    return s;
  }
  if (type == GgmlType::f16) {
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += fp16_to_fp32(half_bits(row + 2 * i)) * x[i];
    return s;
  }
  const std::size_t bytes = ggml_block_bytes(type);
  float block[kBlock];
  float s = 0;
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    dequantize(type, {row + static_cast<std::size_t>(b) * bytes, bytes}, block);
    for (std::int64_t j = 0; j < kBlock; ++j) s += block[j] * x[b * kBlock + j];
  }
  return s;
}

// AVX2 versions.
#define AVX2_TARGET __attribute__((target("avx2,fma,f16c")))

}  // namespace

// glibc's vector maths (libmvec), eight lanes in the AVX2 calling convention; special inputs
// (infinities, NaN, underflow) are handled as the scalar functions handle them.
extern "C" __m256 _ZGVdN8v_expf(__m256 x);
extern "C" __m256 _ZGVdN8v_erff(__m256 x);

namespace {

AVX2_TARGET float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
  return _mm_cvtss_f32(lo);
}

AVX2_TARGET float dot_f32_avx2(const float* a, const float* b, std::int64_t n) {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
  }
  float s = hsum(_mm256_add_ps(acc0, acc1));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

AVX2_TARGET float dot_f16_avx2(const std::uint16_t* a, const float* b, std::int64_t n) {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256 a1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
    acc0 = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b + i + 8), acc1);
  }
  float s = hsum(_mm256_add_ps(acc0, acc1));
  for (; i < n; ++i) s += fp16_to_fp32(a[i]) * b[i];
  return s;
}

AVX2_TARGET void axpy_f16_avx2(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  const __m256 va = _mm256_set1_ps(alpha);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vx = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, vx, _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) y[i] += alpha * fp16_to_fp32(x[i]);
}

// Sum over 32 signed bytes q of q[j] * x[j], as a vector of partial sums.
AVX2_TARGET __m256 dot_i8x32(__m256i q, const float* x) {
  const __m128i lo = _mm256_castsi256_si128(q);
  const __m128i hi = _mm256_extracti128_si256(q, 1);
  const __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo));
  const __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8)));
  const __m256 f2 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi));
  const __m256 f3 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8)));
  __m256 s = _mm256_mul_ps(f0, _mm256_loadu_ps(x));
  s = _mm256_fmadd_ps(f1, _mm256_loadu_ps(x + 8), s);
  s = _mm256_fmadd_ps(f2, _mm256_loadu_ps(x + 16), s);
  return _mm256_fmadd_ps(f3, _mm256_loadu_ps(x + 24), s);
}

AVX2_TARGET __m256 sum_x32(const float* x) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(x + 8)),
                       _mm256_add_ps(_mm256_loadu_ps(x + 16), _mm256_loadu_ps(x + 24)));
}

// Value j of a 4-bit block: low nibble of byte j for j < 16, high nibble of byte j - 16 after.
AVX2_TARGET __m256i nibbles32(const std::uint8_t* qs) {
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
  const __m128i mask = _mm_set1_epi8(0x0F);
  const __m128i lo = _mm_and_si128(q, mask);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(q, 4), mask);
  return _mm256_set_m128i(hi, lo);
}

// Byte j is 0x10 when bit j of the high-bit word is set.
AVX2_TARGET __m256i fifth_bits32(const std::uint8_t* qh_bytes) {
  std::uint32_t qh;
  std::memcpy(&qh, qh_bytes, 4);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(qh)), spread);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
  return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

AVX2_TARGET inline float half_avx2(const std::uint8_t* p) {
  return _cvtsh_ss(half_bits(p));
}

template <GgmlType kType>
AVX2_TARGET float dot_quant_avx2(const std::uint8_t* row, const float* x, std::int64_t n) {
  constexpr std::size_t kBytes = kType == GgmlType::q4_0   ? 18
                                 : kType == GgmlType::q4_1 ? 20
                                 : kType == GgmlType::q5_0 ? 22
                                 : kType == GgmlType::q5_1 ? 24
                                                           : 34;
  __m256 acc = _mm256_setzero_ps();
  __m256 acc_min = _mm256_setzero_ps();
  for (std::int64_t b = 0; b < n / kBlock; ++b) {
    const std::uint8_t* p = row + static_cast<std::size_t>(b) * kBytes;
    const float* xb = x + b * kBlock;
    __m256i q;
    if constexpr (kType == GgmlType::q4_0) {
      q = _mm256_sub_epi8(nibbles32(p + 2), _mm256_set1_epi8(8));
    } else if constexpr (kType == GgmlType::q4_1) {
      q = nibbles32(p + 4);
    } else if constexpr (kType == GgmlType::q5_0) {
      q = _mm256_sub_epi8(_mm256_or_si256(nibbles32(p + 6), fifth_bits32(p + 2)),
                          _mm256_set1_epi8(16));
    } else if constexpr (kType == GgmlType::q5_1) {
      q = _mm256_or_si256(nibbles32(p + 8), fifth_bits32(p + 4));
    } else {
      q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    }
    acc = _mm256_fmadd_ps(_mm256_set1_ps(half_avx2(p)), dot_i8x32(q, xb), acc);
    if constexpr (kType == GgmlType::q4_1 || kType == GgmlType::q5_1)
      acc_min = _mm256_fmadd_ps(_mm256_set1_ps(half_avx2(p + 2)), sum_x32(xb), acc_min);
  }
  return hsum(_mm256_add_ps(acc, acc_min));
}

AVX2_TARGET void to_fp16_avx2(const float* in, std::uint16_t* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = fp32_to_fp16(in[i]);
}

AVX2_TARGET float exp_shifted_avx2(float* v, std::int64_t n, float shift) {
  const __m256 by = _mm256_set1_ps(shift);
  __m256 acc = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 e = _ZGVdN8v_expf(_mm256_sub_ps(_mm256_loadu_ps(v + i), by));
    _mm256_storeu_ps(v + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  float sum = hsum(acc);
  for (; i < n; ++i) sum += (v[i] = std::exp(v[i] - shift));
  return sum;
}

AVX2_TARGET void gelu_exact_avx2(float* v, std::int64_t n) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 inv_sqrt2 = _mm256_set1_ps(0.70710678118654752f);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(v + i);
    const __m256 e = _ZGVdN8v_erff(_mm256_mul_ps(x, inv_sqrt2));
    _mm256_storeu_ps(v + i, _mm256_mul_ps(_mm256_mul_ps(half, x), _mm256_add_ps(one, e)));
  }
  for (; i < n; ++i) v[i] = 0.5f * v[i] * (1.0f + std::erf(v[i] * 0.70710678118654752f));
}

}  // namespace

std::uint16_t fp32_to_fp16(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t abs = x & 0x7FFFFFFFu;
  if (abs > 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7E00u);   // NaN
  if (abs >= 0x47800000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): scale into the integer range and round to nearest even.
    const float scaled = std::bit_cast<float>(abs) * 16777216.0f;  // 2^24
    const auto q = static_cast<std::uint32_t>(scaled);
    const float rest = scaled - static_cast<float>(q);
    std::uint32_t r = q;
    if (rest > 0.5f || (rest == 0.5f && (q & 1u))) ++r;
    return static_cast<std::uint16_t>(sign | r);
  }
  const std::uint32_t mant = abs & 0x7FFFFFu;
  std::uint32_t h = ((abs >> 23) - 112) << 10 | (mant >> 13);
  const std::uint32_t rest = mant & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

void to_fp16(const float* in, std::uint16_t* out, std::int64_t n) {
  if (has_avx2()) return to_fp16_avx2(in, out, n);
  for (std::int64_t i = 0; i < n; ++i) out[i] = fp32_to_fp16(in[i]);
}

void from_fp16(const std::uint16_t* in, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = fp16_to_fp32(in[i]);
}

float dot_f32(const float* a, const float* b, std::int64_t n) {
  if (has_avx2()) return dot_f32_avx2(a, b, n);
  float s = 0;
  for (std::int64_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n) {
  if (has_avx2()) return dot_f16_avx2(a, b, n);
  float s = 0;
  for (std::int64_t i = 0; i < n; ++i) s += fp16_to_fp32(a[i]) * b[i];
  return s;
}

void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n) {
  if (has_avx2()) return axpy_f16_avx2(alpha, x, y, n);
  for (std::int64_t i = 0; i < n; ++i) y[i] += alpha * fp16_to_fp32(x[i]);
}

float exp_shifted(float* v, std::int64_t n, float shift) {
  if (has_avx2()) return exp_shifted_avx2(v, n, shift);
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) sum += (v[i] = std::exp(v[i] - shift));
  return sum;
}

void gelu_exact(float* v, std::int64_t n) {
  if (has_avx2()) return gelu_exact_avx2(v, n);
  for (std::int64_t i = 0; i < n; ++i)
    v[i] = 0.5f * v[i] * (1.0f + std::erf(v[i] * 0.70710678118654752f));
}

float dot_row(GgmlType type, const std::uint8_t* row, const float* x, std::int64_t n) {
  if (!has_avx2()) return dot_row_scalar(type, row, x, n);
  switch (type) {
    case GgmlType::f32: {
      // Rows of a mapped file may be unaligned; loadu handles that.
      return dot_f32_avx2(reinterpret_cast<const float*>(row), x, n);
    }
    case GgmlType::f16:
      return dot_f16_avx2(reinterpret_cast<const std::uint16_t*>(row), x, n);
    case GgmlType::q4_0:
      return dot_quant_avx2<GgmlType::q4_0>(row, x, n);
    case GgmlType::q4_1:
      return dot_quant_avx2<GgmlType::q4_1>(row, x, n);
    case GgmlType::q5_0:
      return dot_quant_avx2<GgmlType::q5_0>(row, x, n);
    case GgmlType::q5_1:
      return dot_quant_avx2<GgmlType::q5_1>(row, x, n);
    case GgmlType::q8_0:
      return dot_quant_avx2<GgmlType::q8_0>(row, x, n);
  }
  return 0.0f;
}

}  // namespace tolvanmere::stt::whisper
