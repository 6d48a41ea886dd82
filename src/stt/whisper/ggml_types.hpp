#pragma once
// The tensor element types of ggml model files and their conversion to f32. Block layouts are
// ggml's: 32 values per block for the quantised types, little-endian halves for the scales.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvanmere::stt::whisper {

// Values are ggml's type ids as they appear in the files.
enum class GgmlType : std::int32_t {
  f32 = 0,
  f16 = 1,
  q4_0 = 2,
  q4_1 = 3,
  q5_0 = 6,
  q5_1 = 7,
  q8_0 = 8,
};

// Values in one block of every quantised type.
inline constexpr std::size_t kGgmlBlockValues = 32;

// One block of a quantised type in f32: kGgmlBlockValues values.
void q4_0_block_to_f32(const std::uint8_t* block, float* out);
void q4_1_block_to_f32(const std::uint8_t* block, float* out);
void q5_0_block_to_f32(const std::uint8_t* block, float* out);
void q5_1_block_to_f32(const std::uint8_t* block, float* out);
void q8_0_block_to_f32(const std::uint8_t* block, float* out);

// What ggml stores for one type: one row each, like ggml's own type traits. A quantised
// block's value j is (code j - offset) * d + m: d and m halves, m zero where the type has none.
// Codes of 4 and 5 bits: the low nibble of byte j of the packed values for j < 16, the high
// nibble of byte j - 16 after, and for 5 bits bit j of the high-bit word as the fifth bit.
// Codes of 8 bits are the bytes themselves, signed.
struct GgmlTypeTraits {
  GgmlType type;
  std::string_view name;
  std::size_t block_values = 1;  // 1 for f32 and f16
  std::size_t block_bytes = 0;   // the scales (halves), any high-bit word, then the weights
  bool quantised = false;
  void (*block_to_f32)(const std::uint8_t* block, float* out) = nullptr;  // null for f32 and f16
  int code_bits = 0;         // 4, 5 or 8 for the quantised types
  int offset = 0;            // 8 for q4_0, 16 for q5_0
  int min_at = -1;           // byte of the half m, or -1
  int high_bits_at = -1;     // byte of the 32-bit word of fifth bits, or -1
  std::size_t codes_at = 0;  // first byte of the packed codes (d is at byte 0)
};

// Written by name: a field added to the rows shifts no other.
inline constexpr std::array<GgmlTypeTraits, 7> kGgmlTypes{{
    {.type = GgmlType::f32, .name = "f32", .block_bytes = 4},
    {.type = GgmlType::f16, .name = "f16", .block_bytes = 2},
    {.type = GgmlType::q4_0,
     .name = "q4_0",
     .block_values = kGgmlBlockValues,
     .block_bytes = 2 + 16,
     .quantised = true,
     .block_to_f32 = q4_0_block_to_f32,
     .code_bits = 4,
     .offset = 8,
     .codes_at = 2},
    {.type = GgmlType::q4_1,
     .name = "q4_1",
     .block_values = kGgmlBlockValues,
     .block_bytes = 2 + 2 + 16,
     .quantised = true,
     .block_to_f32 = q4_1_block_to_f32,
     .code_bits = 4,
     .min_at = 2,
     .codes_at = 4},
    {.type = GgmlType::q5_0,
     .name = "q5_0",
     .block_values = kGgmlBlockValues,
     .block_bytes = 2 + 4 + 16,
     .quantised = true,
     .block_to_f32 = q5_0_block_to_f32,
     .code_bits = 5,
     .offset = 16,
     .high_bits_at = 2,
     .codes_at = 6},
    {.type = GgmlType::q5_1,
     .name = "q5_1",
     .block_values = kGgmlBlockValues,
     .block_bytes = 2 + 2 + 4 + 16,
     .quantised = true,
     .block_to_f32 = q5_1_block_to_f32,
     .code_bits = 5,
     .min_at = 2,
     .high_bits_at = 4,
     .codes_at = 8},
    {.type = GgmlType::q8_0,
     .name = "q8_0",
     .block_values = kGgmlBlockValues,
     .block_bytes = 2 + 32,
     .quantised = true,
     .block_to_f32 = q8_0_block_to_f32,
     .code_bits = 8,
     .codes_at = 2},
}};

// The row of `type`; every GgmlType has one.
constexpr const GgmlTypeTraits& ggml_traits(GgmlType type) {
  for (const GgmlTypeTraits& row : kGgmlTypes) {
    if (row.type == type) return row;
  }
  return kGgmlTypes.front();
}

// The type for a file's type id, or none for ids this engine does not read.
std::optional<GgmlType> ggml_type_from_id(std::int32_t id);
constexpr std::string_view ggml_type_name(GgmlType type) {
  return ggml_traits(type).name;
}
constexpr std::size_t ggml_block_values(GgmlType type) {
  return ggml_traits(type).block_values;
}
constexpr std::size_t ggml_block_bytes(GgmlType type) {
  return ggml_traits(type).block_bytes;
}
// Bytes that `n_values` values take, or none when they do not fill whole blocks.
std::optional<std::uint64_t> ggml_data_bytes(GgmlType type, std::uint64_t n_values);

float fp16_to_fp32(std::uint16_t bits);

// A quantised block's 32 codes as unsigned bytes, code j + 128 for q8_0 (so that every type's
// codes are unsigned), with the scale d and the term every value adds: m - offset * d, and
// -128 * d for q8_0.
struct BlockCodes {
  std::uint8_t codes[kGgmlBlockValues];
  float d;
  float add;
};
BlockCodes block_codes(const GgmlTypeTraits& traits, const std::uint8_t* block);

// Converts `out.size()` values stored in `data` to f32. `data` must hold exactly
// ggml_data_bytes(type, out.size()) bytes; returns false (and writes nothing) otherwise.
bool dequantize(GgmlType type, std::span<const std::uint8_t> data, std::span<float> out);

}  // namespace tolvanmere::stt::whisper
