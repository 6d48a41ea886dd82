// The start-up check of a wide kernel set: a small fixed product on the set and on the plain loop,
// which must agree to the bit (the 8-bit products' integers are exact and their scaling is the
// same chain of float operations in every set). A set is offered only once it has passed, so a
// processor, a kernel or a build that gets a wide path wrong costs speed, never a transcript.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stt/whisper/kernel_sets.hpp"
#include "util/log.hpp"

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt::whisper";

// Three whole tiles of the widest sets' input rows (16) and a few more, two whole panels and an
// odd width of outputs, an odd number of blocks.
constexpr std::int64_t kInputs = 3 * 16 + 5;
constexpr std::int64_t kOutputs = 2 * kQ8PanelRows + 5;
constexpr std::int64_t kValues = 5 * kGgmlBlockValues;
constexpr std::int64_t kBlocks = kValues / kGgmlBlockValues;

constexpr GgmlType kTypes[] = {GgmlType::q4_0, GgmlType::q4_1, GgmlType::q5_0, GgmlType::q5_1,
                               GgmlType::q8_0};

// A fixed sequence, the same on every machine.
class Sequence {
 public:
  std::uint32_t next() { return (state_ = state_ * 1664525u + 1013904223u) >> 8; }
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() % 65536) / 65535.0f;
  }

 private:
  std::uint32_t state_ = 20240613u;
};

void put_half(std::uint8_t* at, float value) {
  const std::uint16_t h = fp32_to_fp16(value);
  at[0] = static_cast<std::uint8_t>(h & 0xFF);
  at[1] = static_cast<std::uint8_t>(h >> 8);
}

// Weight rows of `type`: the first all the largest codes (q8_0's -128), the second all the
// smallest (q8_0's +127), the third codes alternating between the two, one with a zero scale,
// the rest random; scales of 1 on the extreme rows, small random ones elsewhere.
std::vector<std::uint8_t> weight_rows(GgmlType type, Sequence& seq) {
  const GgmlTypeTraits& t = ggml_traits(type);
  const bool signed_codes = t.code_bits == 8;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kOutputs * kBlocks) * t.block_bytes);
  for (std::int64_t r = 0; r < kOutputs; ++r)
    for (std::int64_t b = 0; b < kBlocks; ++b) {
      std::uint8_t* block = rows.data() + static_cast<std::size_t>(r * kBlocks + b) * t.block_bytes;
      const std::uint8_t top = signed_codes ? 0x80 : 0xFF, bottom = signed_codes ? 0x7F : 0x00;
      for (std::size_t i = 2; i < t.block_bytes; ++i)
        block[i] = r == 0   ? top
                   : r == 1 ? bottom
                   : r == 2 ? (i % 2 ? top : bottom)
                            : static_cast<std::uint8_t>(seq.next());
      const bool extreme = r < 3;
      put_half(block, r == 5 ? 0.0f : extreme ? 1.0f : seq.uniform(-0.05f, 0.05f));
      if (t.min_at >= 0) put_half(block + t.min_at, extreme ? -1.0f : seq.uniform(-0.05f, 0.05f));
    }
  return rows;
}

// Input rows: all +1, all -1, signs alternating by group of four, a zero row, a row one huge
// value above tiny ones, the rest random.
std::vector<float> input_rows(Sequence& seq) {
  std::vector<float> x(static_cast<std::size_t>(kInputs * kValues));
  for (std::int64_t t = 0; t < kInputs; ++t)
    for (std::int64_t j = 0; j < kValues; ++j)
      x[static_cast<std::size_t>(t * kValues + j)] = t == 0   ? 1.0f
                                                     : t == 1 ? -1.0f
                                                     : t == 2 ? (j / 4 % 2 ? 2.0f : -2.0f)
                                                     : t == 3 ? 0.0f
                                                     : t == 4 ? (j % 32 == 7 ? 3.0e4f : 1.0e-3f)
                                                              : seq.uniform(-3.0f, 3.0f);
  return x;
}

struct Activations {
  std::vector<std::int8_t> q;
  std::vector<float> d, s;
  std::vector<std::int32_t> sum;
  Q8Rows view() const { return {q.data(), d.data(), s.data(), sum.data(), kValues}; }
  bool operator==(const Activations&) const = default;
};

Activations quantised(const KernelSet& set, const std::vector<float>& x) {
  Activations a{std::vector<std::int8_t>(static_cast<std::size_t>(kInputs * kValues)),
                std::vector<float>(static_cast<std::size_t>(kInputs * kBlocks)),
                std::vector<float>(static_cast<std::size_t>(kInputs * kBlocks)),
                std::vector<std::int32_t>(static_cast<std::size_t>(kInputs * kBlocks))};
  for (std::int64_t t = 0; t < kInputs; ++t)
    set.quantize_q8(x.data() + t * kValues, kValues, a.q.data() + t * kValues,
                    a.d.data() + t * kBlocks, a.s.data() + t * kBlocks, a.sum.data() + t * kBlocks);
  return a;
}

std::vector<std::uint8_t> packed(const KernelSet& set, GgmlType type,
                                 const std::vector<std::uint8_t>& rows, std::uint8_t fill) {
  const std::size_t row_bytes = static_cast<std::size_t>(kBlocks) * ggml_block_bytes(type);
  const std::int64_t panel_bytes = q8_panel_bytes(kQ8PanelRows, kValues);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(q8_panel_bytes(kOutputs, kValues)), fill);
  for (std::int64_t p = 0; p * kQ8PanelRows < kOutputs; ++p)
    set.pack_q8_panel(type, rows.data() + static_cast<std::size_t>(p * kQ8PanelRows) * row_bytes,
                      row_bytes, std::min(kQ8PanelRows, kOutputs - p * kQ8PanelRows), kValues,
                      out.data() + p * panel_bytes);
  return out;
}

// The first value of a product that differs from the plain loop's, in words.
std::string product_difference(const KernelSet& set, GgmlType type, const Activations& x,
                               const std::vector<std::uint8_t>& panels, const float* bias) {
  const bool signed_codes = ggml_traits(type).code_bits == 8;
  // A few spare values after each row, which neither may touch.
  constexpr std::int64_t ldy = kOutputs + 3;
  std::vector<float> got(static_cast<std::size_t>(kInputs * ldy), -7.0f), want = got;
  set.gemm_q8(x.view(), kInputs, panels.data(), kOutputs, bias, got.data(), ldy, signed_codes);
  plain_kernels().gemm_q8(x.view(), kInputs, panels.data(), kOutputs, bias, want.data(), ldy,
                          signed_codes);
  for (std::size_t i = 0; i < got.size(); ++i)
    if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]))
      return fmt::format("{} product{} of input {} and output {} is {} for {}",
                         ggml_type_name(type), bias ? " with bias" : "",
                         i / static_cast<std::size_t>(ldy), i % static_cast<std::size_t>(ldy),
                         got[i], want[i]);
  return {};
}

}  // namespace

std::string kernel_set_difference(const KernelSet& set) {
  Sequence seq;
  const std::vector<float> x = input_rows(seq);
  const Activations xq = quantised(set, x);
  if (!(xq == quantised(plain_kernels(), x))) return "8-bit activations differ";
  std::vector<float> bias(static_cast<std::size_t>(kOutputs));
  for (float& b : bias) b = seq.uniform(-1.0f, 1.0f);
  for (const GgmlType type : kTypes) {
    const std::vector<std::uint8_t> rows = weight_rows(type, seq);
    const std::vector<std::uint8_t> panels = packed(plain_kernels(), type, rows, 0x00);
    // Filled differently beforehand, so that a byte the set leaves unwritten shows.
    if (packed(set, type, rows, 0xCD) != panels)
      return fmt::format("{} panels differ", ggml_type_name(type));
    for (const float* b :
         {static_cast<const float*>(nullptr), static_cast<const float*>(bias.data())})
      if (std::string d = product_difference(set, type, xq, panels, b); !d.empty()) return d;
  }
  return {};
}

const KernelSet* trusted_kernels(const KernelSet* set, KernelCheck check) {
  if (!set) return nullptr;
  const std::string difference = check(*set);
  if (difference.empty()) return set;
  log::warn(kTarget, "whisper kernel set failed its start-up check; using a narrower one",
            {{"kernels", set->name}, {"difference", difference}});
  return nullptr;
}

}  // namespace tolvanmere::stt::whisper
