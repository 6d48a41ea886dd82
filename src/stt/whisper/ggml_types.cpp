/*
 * Turns packed tensor blocks into floats along two paths. dequantize() writes finished values
 * through the block function in the type table, while block_codes() keeps the integer codes apart
 * from their scale and added term, for callers that multiply in integers first. Both paths read
 * their scales through fp16_to_fp32(). ggml_data_bytes() settles the sizes before dequantize()
 * touches any data; the block functions check nothing and take whole blocks on trust.
 */
#include "stt/whisper/ggml_types.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::size_t kBlock = kGgmlBlockValues;

std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read_u32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since p[3] << 24 as an int would reach the
  // sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float half(const std::uint8_t* p) {
  return fp16_to_fp32(read_u16(p));
}

// The fifth bit of value j is bit j of the 32-bit high-bit word.
void q5_values(const std::uint8_t* qh_bytes, const std::uint8_t* qs, int offset, float d, float m,
               float* y) {
  const std::uint32_t qh = read_u32(qh_bytes);
  for (std::size_t j = 0; j < kBlock / 2; ++j) {
    const int hi0 = static_cast<int>((qh >> j) & 1u) << 4;
    const int hi1 = static_cast<int>((qh >> (j + kBlock / 2)) & 1u) << 4;
    // For byte 0x3A with bit j set and bit j + 16 clear, offset 16 gives (10 | 16) - 16 = 10 here
    // and 3 - 16 = -13 for the high nibble.
    y[j] = static_cast<float>(((qs[j] & 0x0F) | hi0) - offset) * d + m;
    y[j + kBlock / 2] = static_cast<float>(((qs[j] >> 4) | hi1) - offset) * d + m;
  }
}

}  // namespace

// q4_0: d, 16 bytes of nibbles; low nibbles are values 0..15, high nibbles 16..31.
void q4_0_block_to_f32(const std::uint8_t* b, float* y) {
  const float d = half(b);
  const std::uint8_t* qs = b + 2;
  for (std::size_t j = 0; j < kBlock / 2; ++j) {
    y[j] = static_cast<float>((qs[j] & 0x0F) - 8) * d;
    y[j + kBlock / 2] = static_cast<float>((qs[j] >> 4) - 8) * d;
  }
}

void q4_1_block_to_f32(const std::uint8_t* b, float* y) {
  const float d = half(b);
  const float m = half(b + 2);
  const std::uint8_t* qs = b + 4;
  for (std::size_t j = 0; j < kBlock / 2; ++j) {
    y[j] = static_cast<float>(qs[j] & 0x0F) * d + m;
    y[j + kBlock / 2] = static_cast<float>(qs[j] >> 4) * d + m;
  }
}

void q5_0_block_to_f32(const std::uint8_t* b, float* y) {
  q5_values(b + 2, b + 6, 16, half(b), 0.0f, y);
}

void q5_1_block_to_f32(const std::uint8_t* b, float* y) {
  q5_values(b + 4, b + 8, 0, half(b), half(b + 2), y);
}

void q8_0_block_to_f32(const std::uint8_t* b, float* y) {
  const float d = half(b);
  for (std::size_t j = 0; j < kBlock; ++j)
    y[j] = static_cast<float>(std::bit_cast<std::int8_t>(b[2 + j])) * d;
}

BlockCodes block_codes(const GgmlTypeTraits& t, const std::uint8_t* b) {
  BlockCodes out;
  out.d = half(b);
  const std::uint8_t* qs = b + t.codes_at;
  // Flipping the top bit adds 128 to a signed byte: -128 becomes 0, -1 becomes 127 and 127 becomes
  // 255. The term of -128 * d takes that shift out again.
  if (t.code_bits == 8) {
    for (std::size_t j = 0; j < kBlock; ++j)
      out.codes[j] = static_cast<std::uint8_t>(qs[j] ^ 0x80u);
    out.add = -128.0f * out.d;
    return out;
  }
  // Without a high-bit word qh stays 0, so the same loop leaves 4-bit codes within 0..15.
  const std::uint32_t qh = t.high_bits_at >= 0 ? read_u32(b + t.high_bits_at) : 0;
  for (std::size_t j = 0; j < kBlock / 2; ++j) {
    const std::uint32_t high = qh >> j;
    out.codes[j] = static_cast<std::uint8_t>((qs[j] & 0x0Fu) | ((high & 1u) << 4));
    out.codes[j + kBlock / 2] =
        static_cast<std::uint8_t>((qs[j] >> 4) | (((high >> (kBlock / 2)) & 1u) << 4));
  }
  // For q4_0 with d = 0.5 the term is -4, so code 10 stands for 10 * 0.5 - 4 = 1.
  out.add = (t.min_at >= 0 ? half(b + t.min_at) : 0.0f) - static_cast<float>(t.offset) * out.d;
  return out;
}

std::optional<GgmlType> ggml_type_from_id(std::int32_t id) {
  for (const GgmlTypeTraits& row : kGgmlTypes) {
    if (static_cast<std::int32_t>(row.type) == id) return row.type;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ggml_data_bytes(GgmlType type, std::uint64_t n_values) {
  const std::uint64_t per = ggml_block_values(type);
  // Zero values pass this test and take 0 bytes, which is a result and not a failure.
  if (n_values % per != 0) return std::nullopt;
  const std::uint64_t blocks = n_values / per;
  const std::uint64_t size = ggml_block_bytes(type);
  // Dividing first finds an overflow without performing it.
  if (blocks > std::numeric_limits<std::uint64_t>::max() / size) return std::nullopt;
  return blocks * size;
}

float fp16_to_fp32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    // A zero mantissa gives infinity; any other stays nonzero after the shift, so a NaN stays a
    // NaN.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
    // becomes 127, so the result is 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: shift the mantissa up until its leading one becomes implicit.
    exponent = 113;
    // For 0x0001 this takes ten shifts and leaves exponent 103, which is 2^-24. It ends because
    // the mantissa is nonzero here.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

bool dequantize(GgmlType type, std::span<const std::uint8_t> data, std::span<float> out) {
  const auto expected = ggml_data_bytes(type, out.size());
  if (!expected || *expected != data.size()) return false;
  const std::uint8_t* src = data.data();
  float* dst = out.data();
  const std::size_t n = out.size();
  if (type == GgmlType::f32) {
    // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
    if (n != 0) std::memcpy(dst, src, n * sizeof(float));
    return true;
  }
  if (type == GgmlType::f16) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = fp16_to_fp32(read_u16(src + 2 * i));
    return true;
  }
  const GgmlTypeTraits& traits = ggml_traits(type);
  // n is a multiple of kBlock here, since ggml_data_bytes() gave a size, so no values are left
  // over.
  for (std::size_t b = 0; b < n / kBlock; ++b)
    traits.block_to_f32(src + b * traits.block_bytes, dst + b * kBlock);
  return true;
}

}  // namespace tolvanmere::stt::whisper
