/*
 * Checks the half-float conversion, the block sizes of each tensor type and the decoding of
 * quantised blocks against constants written out by hand. The block tests feed raw little-endian
 * bytes to dequantize() and compare exactly, which works because the scale 0.5 and minimum 1.0
 * make each expected value representable in a float.
 */
#include "stt/whisper/ggml_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolvanmere::stt::whisper {
namespace {

TEST(WhisperGgmlTypes, HalfPrecisionCoversNormalSubnormalAndSpecialValues) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  // 0x0400 is the smallest normal half and 0x03FF the largest subnormal, so the pair straddles the
  // change of formula. 0x3555 has exponent 13 and mantissa 341: (1 + 341/1024) / 4 =
  // 0.333251953125.
  const Case cases[] = {
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x7BFF, 65504.0f},
      {0x0400, std::ldexp(1.0f, -14)},
      {0x0001, std::ldexp(1.0f, -24)},
      {0x03FF, std::ldexp(1023.0f, -24)},
      {0x8001, -std::ldexp(1.0f, -24)},
      {0x3555, 0.333251953125f},
      {0x7C00, std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(fp16_to_fp32(c.bits), c.value) << std::hex << c.bits;
  // Negative zero compares equal to zero, so only the sign bit tells them apart; NaN equals
  // nothing and needs isnan.
  EXPECT_TRUE(std::signbit(fp16_to_fp32(0x8000)));
  EXPECT_EQ(fp16_to_fp32(0x8000), 0.0f);
  EXPECT_TRUE(std::isnan(fp16_to_fp32(0x7E00)));
}

TEST(WhisperGgmlTypes, BlockSizesFollowGgml) {
  struct Case {
    GgmlType type;
    std::size_t values, bytes;
  };
  const Case cases[] = {{GgmlType::f32, 1, 4},    {GgmlType::f16, 1, 2},
                        {GgmlType::q4_0, 32, 18}, {GgmlType::q4_1, 32, 20},
                        {GgmlType::q5_0, 32, 22}, {GgmlType::q5_1, 32, 24},
                        {GgmlType::q8_0, 32, 34}};
  for (const auto& c : cases) {
    EXPECT_EQ(ggml_block_values(c.type), c.values) << ggml_type_name(c.type);
    EXPECT_EQ(ggml_block_bytes(c.type), c.bytes) << ggml_type_name(c.type);
    // 64 values make two quantised blocks: for q5_0, 64 / 32 * 22 = 44 bytes.
    EXPECT_EQ(ggml_data_bytes(c.type, 64), 64 / c.values * c.bytes);
  }
  // 33 values do not fill whole blocks, so there is no size to give.
  EXPECT_FALSE(ggml_data_bytes(GgmlType::q8_0, 33));
  EXPECT_FALSE(ggml_type_from_id(4));
  EXPECT_FALSE(ggml_type_from_id(-1));
  EXPECT_EQ(ggml_type_from_id(7), GgmlType::q5_1);
}

TEST(WhisperGgmlTypes, DequantizeRefusesDataOfTheWrongSize) {
  std::vector<std::uint8_t> block(34, 0);
  std::vector<float> out(32, 7.0f);
  EXPECT_FALSE(dequantize(GgmlType::q8_0, std::span(block).first(33), out));
  EXPECT_FALSE(dequantize(GgmlType::q4_0, block, out));
  EXPECT_FALSE(dequantize(GgmlType::q8_0, block, std::span(out).first(31)));
  // The 7.0 put in beforehand survives, so the refused calls left this value unwritten.
  EXPECT_EQ(out[0], 7.0f);
}

// One hand-built block per layout, so a fault shared by the generator and the engine still shows.
TEST(WhisperGgmlTypes, HandBuiltBlocksDecodeToKnownValues) {
  // d = 0.5 (0x3800), m = 1.0 (0x3C00); byte 0 holds nibbles lo 0x1, hi 0xF.
  std::vector<std::uint8_t> q4_0 = {0x00, 0x38, 0xF1};
  // Nibble 8 less the offset 8 decodes to zero. Byte 0 holds value 0 in its low nibble and value
  // 16 in its high one.
  q4_0.resize(18, 0x88);
  std::vector<float> out(32);
  ASSERT_TRUE(dequantize(GgmlType::q4_0, q4_0, out));
  EXPECT_EQ(out[0], (1 - 8) * 0.5f);
  EXPECT_EQ(out[16], (15 - 8) * 0.5f);
  EXPECT_EQ(out[1], 0.0f);

  std::vector<std::uint8_t> q4_1 = {0x00, 0x38, 0x00, 0x3C, 0xF1};
  q4_1.resize(20, 0x00);
  ASSERT_TRUE(dequantize(GgmlType::q4_1, q4_1, out));
  EXPECT_EQ(out[0], 1 * 0.5f + 1.0f);
  EXPECT_EQ(out[16], 15 * 0.5f + 1.0f);
  EXPECT_EQ(out[31], 1.0f);

  // High bits: bit 0 (value 0) and bit 16 (value 16) set.
  std::vector<std::uint8_t> q5_0 = {0x00, 0x38, 0x01, 0x00, 0x01, 0x00, 0xF1};
  q5_0.resize(22, 0x00);
  ASSERT_TRUE(dequantize(GgmlType::q5_0, q5_0, out));
  EXPECT_EQ(out[0], ((1 | 16) - 16) * 0.5f);
  EXPECT_EQ(out[16], ((15 | 16) - 16) * 0.5f);
  // Without its high bit, code 0 decodes to the bottom of the range, -8.0.
  EXPECT_EQ(out[1], -16 * 0.5f);

  // The 0x80 in the last mask byte is bit 31, giving value 31 the code 16: 16 * 0.5 + 1 = 9.
  std::vector<std::uint8_t> q5_1 = {0x00, 0x38, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x80, 0xF1};
  q5_1.resize(24, 0x00);
  ASSERT_TRUE(dequantize(GgmlType::q5_1, q5_1, out));
  EXPECT_EQ(out[0], 1 * 0.5f + 1.0f);
  EXPECT_EQ(out[16], 15 * 0.5f + 1.0f);
  EXPECT_EQ(out[31], 16 * 0.5f + 1.0f);

  std::vector<std::uint8_t> q8_0 = {0x00, 0x38, 0x80, 0x7F, 0xFF};
  q8_0.resize(34, 0x00);
  ASSERT_TRUE(dequantize(GgmlType::q8_0, q8_0, out));
  EXPECT_EQ(out[0], -128 * 0.5f);
  EXPECT_EQ(out[1], 127 * 0.5f);
  EXPECT_EQ(out[2], -0.5f);
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
