#pragma once
// The tensor element types of ggml model files and their conversion to f32. Block layouts are
// ggml's: 32 values per block for the quantised types, little-endian halves for the scales.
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

// The type for a file's type id, or none for ids this engine does not read.
std::optional<GgmlType> ggml_type_from_id(std::int32_t id);
std::string_view ggml_type_name(GgmlType type);
// Values per block (1 for f32 and f16, 32 for the quantised types) and bytes per block.
std::size_t ggml_block_values(GgmlType type);
std::size_t ggml_block_bytes(GgmlType type);
// Bytes that `n_values` values take, or none when they do not fill whole blocks.
std::optional<std::uint64_t> ggml_data_bytes(GgmlType type, std::uint64_t n_values);

float fp16_to_fp32(std::uint16_t bits);

// Converts `out.size()` values stored in `data` to f32. `data` must hold exactly
// ggml_data_bytes(type, out.size()) bytes; returns false (and writes nothing) otherwise.
bool dequantize(GgmlType type, std::span<const std::uint8_t> data, std::span<float> out);

}  // namespace tolvanmere::stt::whisper
