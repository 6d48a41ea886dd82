#pragma once
// The engine's inner loops as a table per instruction set. The plain set runs everywhere; the
// others exist only when the processor (not the build machine) has the instructions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stt/whisper/kernels.hpp"

namespace tolvanmere::stt::whisper {

using DotQ16 = float (*)(const std::uint8_t* row, const Q16Block* x, std::int64_t n);
// out[r] = the dot product of row r of `n_rows` rows, `row_bytes` apart, with one activation
// vector, the rows streamed from memory with prefetching. Each row is summed the same way
// whatever `n_rows` is, so that results never depend on how the rows were split.
using RowsF16 = void (*)(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
                         const float* x, std::int64_t n, float* out);
using RowsQ16 = void (*)(const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
                         const Q16Block* x, std::int64_t n, float* out);

// Fills `digits` of a block whose hi and lo are set; every quantize_q16 calls it.
void set_q16_digits(Q16Block& block);

// Input rows in 8 bits for gemm_q8: row t's k values at q + t * k, and for its block b (of k / 32)
// at t * (k / 32) + b: the scale d8 in d, the integer sum of the block's values in sum and d8
// times that sum in s.
struct Q8Rows {
  const std::int8_t* q;
  const float* d;
  const float* s;
  const std::int32_t* sum;
  std::int64_t k;
};
// y[t * ldy + r] = bias[r] (0 without) + the product of input row t of x (rows [0, n)) with
// output r of `rows` outputs packed by pack_q8_panels, starting at the first output of a panel.
// Each output adds its blocks in order: acc = fma(integer sum, d * d8, acc), then, unless
// `signed_codes`, acc = fma(add, s, acc). With `signed_codes` (q8_0) the integer sum is that of
// the codes less 128. The integers are exact, so every set gives the same bits.
using GemmQ8 = void (*)(const Q8Rows& x, std::int64_t n, const std::uint8_t* panels,
                        std::int64_t rows, const float* bias, float* y, std::int64_t ldy,
                        bool signed_codes);

// Bytes of one block of a quantised type, for the kernels' constant strides.
template <GgmlType kType>
inline constexpr std::size_t kQuantBlockBytes = ggml_block_bytes(kType);

// One kernel for each quantised type, named by the type; null for a type the set leaves to
// another. `of(type)` is null for the types that are not quantised.
template <class F>
struct ByQuantType {
  F q4_0 = nullptr;
  F q4_1 = nullptr;
  F q5_0 = nullptr;
  F q5_1 = nullptr;
  F q8_0 = nullptr;

  constexpr F operator()(GgmlType type) const {
    switch (type) {
      case GgmlType::q4_0:
        return q4_0;
      case GgmlType::q4_1:
        return q4_1;
      case GgmlType::q5_0:
        return q5_0;
      case GgmlType::q5_1:
        return q5_1;
      case GgmlType::q8_0:
        return q8_0;
      default:
        return nullptr;
    }
  }
};

// The sets are written with designated initialisers: a member left out is null (or 0), and a
// kernel added here shifts no other set's members.
struct KernelSet {
  const char* name = nullptr;
  float (*dot_f32)(const float* a, const float* b, std::int64_t n) = nullptr;
  float (*dot_f16)(const std::uint16_t* a, const float* b, std::int64_t n) = nullptr;
  void (*axpy_f16)(float alpha, const std::uint16_t* x, float* y, std::int64_t n) = nullptr;
  void (*dot_columns_f16)(const std::uint16_t* m, std::int64_t stride, const float* q,
                          std::int64_t d, float* out, std::int64_t width) = nullptr;
  void (*to_fp16)(const float* in, std::uint16_t* out, std::int64_t n) = nullptr;
  void (*from_fp16)(const std::uint16_t* in, float* out, std::int64_t n) = nullptr;
  float (*exp_shifted)(float* v, std::int64_t n, float shift) = nullptr;
  void (*gelu_exact)(float* v, std::int64_t n) = nullptr;
  float (*max_f32)(const float* v, std::int64_t n) = nullptr;
  void (*scale_f32)(float* v, std::int64_t n, float by) = nullptr;
  void (*quantize_q16)(const float* x, std::int64_t n, Q16Block* out) = nullptr;
  // A row against the activations of quantize_q16, by the row's type; every set has all five.
  ByQuantType<DotQ16> dot_q16 = {};
  // The product of many input rows with weights packed in panels (pack_panels); null where
  // BLAS does it better.
  void (*gemm_panels)(const float* x, std::int64_t ldx, std::int64_t n, const float* panels,
                      std::int64_t rows, std::int64_t k, const float* bias, float* y,
                      std::int64_t ldy) = nullptr;
  // Null where the loop over the dot products serves as well.
  RowsF16 rows_f16 = nullptr;
  ByQuantType<RowsQ16> rows_q16 = {};
  // Input rows gemm_panels takes at a time; callers split inputs in multiples of it.
  std::int64_t panel_tile_rows = 0;
  // Outputs a panel of gemm_panels holds (pack_panels), chosen with the set's tile: as many as
  // its vector registers hold beside the tile's accumulators.
  std::int64_t panel_rows = 0;
  // One panel of pack_panels from its first `rows` (at most panel_rows) rows, w(j, c) at
  // w[j * ldw + c]; null where the plain loop serves.
  void (*pack_panel)(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k,
                     float* panel) = nullptr;
  // `n` values of a quantised type (whole blocks) in f32, the same bits as dequantize(); null
  // where dequantize() serves.
  void (*convert_blocks)(GgmlType type, const std::uint8_t* data, float* out,
                         std::int64_t n) = nullptr;

  // One row's 8-bit activations (`n` values, whole blocks), as quantize_q16 makes q8 and d8.
  void (*quantize_q8)(const float* x, std::int64_t n, std::int8_t* q, float* d, float* s,
                      std::int32_t* sum) = nullptr;
  // The product on 8-bit activations for many input rows, in tiles of q8_tile_rows of them.
  GemmQ8 gemm_q8 = nullptr;
  std::int64_t q8_tile_rows = 0;
  // Rows against the 8-bit activations q8 and d8 (s8 for the offsets and minimums); null where
  // another set's serve (the AVX2 set's, else the plain loop's).
  ByQuantType<DotQ16> dot8 = {};
  // One panel of pack_q8_panels from its first `n_rows` rows (at most kQ8PanelRows; zero past
  // them), `row_bytes` apart.
  void (*pack_q8_panel)(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                        std::int64_t n_rows, std::int64_t k, std::uint8_t* panel) = nullptr;
  // One row of layer_norm_row(), with the plain loop's bits; null where the plain loop serves.
  void (*layer_norm_row)(const float* x, std::int64_t d, const float* gamma, const float* beta,
                         float eps, float* y) = nullptr;
};

const KernelSet& plain_kernels();
// Each wide set below is offered only when the processor has its instructions and the set passed
// kernel_set_difference(); null otherwise.
// Null when this processor lacks AVX2, FMA and F16C.
const KernelSet* avx2_kernels();
// Null when this processor lacks AVX-512 (F, BW, DQ, VL).
const KernelSet* avx512_kernels();
// The AVX-512 set with its quantised rows on byte products (VNNI); null without VNNI.
const KernelSet* avx512_vnni_kernels();
// The AVX2 set with its 8-bit products on AVX-VNNI's 256-bit byte products; null without.
const KernelSet* avx_vnni_kernels();
// The AVX-512 VNNI set with its 8-bit products on AMX tiles; null without AMX-INT8 or when the
// kernel refuses the tile state.
const KernelSet* amx_kernels();
// The widest set this processor runs.
const KernelSet& kernels();
// Every set this processor runs, the plain one first.
std::vector<const KernelSet*> runnable_kernels();
// Makes `set` the one every loop runs (for tests and benches comparing sets); null returns to
// the widest. Not while products run.
void use_kernels(const KernelSet* set);

// The first difference between `set` and the plain loop on a small fixed product (8-bit
// activations, panels and products over every quantised type: several whole tiles of input rows,
// odd numbers of outputs and blocks, the extreme codes and activations), in words; empty when they
// agree to the bit.
std::string kernel_set_difference(const KernelSet& set);
using KernelCheck = std::string (*)(const KernelSet& set);
// `set` when `check` finds no difference; otherwise null, the set's name and the difference
// logged as a warning.
const KernelSet* trusted_kernels(const KernelSet* set, KernelCheck check = kernel_set_difference);

}  // namespace tolvanmere::stt::whisper
