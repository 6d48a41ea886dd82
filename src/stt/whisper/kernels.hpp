#pragma once
// Inner loops of the engine: dot products straight on the file's weight rows (so no matrix is
// converted to f32 as a whole; quantised rows against integer activations), half-precision
// conversion for the key-value caches, the softmax and GELU loops, and the panel product for
// many input rows. Each loop exists in a plain version and in versions for AVX2 with F16C and
// for AVX-512; the widest one the processor has is chosen at run time (kernel_sets.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "stt/whisper/ggml_types.hpp"

namespace tolvanmere::stt::whisper {

// 32 activations as integers for the integer dot products with quantised weight rows: value j
// is d * (hi[j] + lo[j] / 32768), hi the 16-bit quantised value and lo the rest in 1/32768
// steps, so that the products keep the precision of f32 ones; s = d * the sum of the values.
// `digits` hold the same values to 22 bits for products on bytes: value j is d / 128 *
// (digits[0][j] * 65536 + digits[1][j] * 256 + digits[2][j]), that sum being hi * 128 + lo / 256
// rounded; each digit is in [-128, 127], the first in [-64, 64]. `q8` holds the values in 8
// bits for the rows that take them (q5_0): value j is about d8 * q8[j], d8 = max |x| / 127 and
// q8[j] = x[j] / d8 rounded to nearest even, the block's largest value exactly +-127.
struct Q16Block {
  float d;
  float s;
  std::int16_t hi[32];
  std::int16_t lo[32];
  std::int8_t digits[3][32];
  float d8;
  float s8;  // d8 * the sum of q8
  std::int8_t q8[32];
};
inline constexpr float kQ16LoStep = 1.0f / 32768.0f;

std::uint16_t fp32_to_fp16(float value);  // round to nearest even
void to_fp16(const float* in, std::uint16_t* out, std::int64_t n);
void from_fp16(const std::uint16_t* in, float* out, std::int64_t n);

float dot_f32(const float* a, const float* b, std::int64_t n);
float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n);
// y += alpha * x
void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n);
// out[j] = sum over i < d of q[i] * m[i * stride + j], for j < width: the product of a vector
// with `width` columns of a half matrix stored by rows.
void dot_columns_f16(const std::uint16_t* m, std::int64_t stride, const float* q, std::int64_t d,
                     float* out, std::int64_t width);

// v[i] = exp(v[i] - shift); returns the sum of the new values.
float exp_shifted(float* v, std::int64_t n, float shift);
// v[i] = GELU(v[i]) in its exact form, 0.5 v (1 + erf(v / sqrt 2)).
void gelu_exact(float* v, std::int64_t n);
float max_f32(const float* v, std::int64_t n);  // n > 0
void scale_f32(float* v, std::int64_t n, float by);
// y[i] = float((x[i] - mean) / sqrt(variance + eps)) * gamma[i] + beta[i] over a row of d values,
// the mean and variance summed in double in eight lanes (lane i % 8 takes value i) and the lanes
// added in order, so that every set gives the same bits.
void layer_norm_row(const float* x, std::int64_t d, const float* gamma, const float* beta,
                    float eps, float* y);

// Whether rows of `type` take their activations quantised (quantize_q16) rather than in f32.
// With eight_bit_products() every quantised type reads the 8-bit values, else q5_0 rows alone.
bool takes_q16(GgmlType type);
// `n` a multiple of 32.
void quantize_q16(const float* x, std::int64_t n, Q16Block* out);

// The dot product of one weight row of `n` values stored as `type` with `x`: in f32 for f32 and
// f16 rows, through `x` quantised (`xq`, n / 32 blocks) for the quantised types.
float dot_row(GgmlType type, const std::uint8_t* row, const float* x, const Q16Block* xq,
              std::int64_t n);

// out[r] = dot_row() of row r of `n_rows` rows `row_bytes` apart, through the streaming row
// kernels where the processor's set has them.
void dot_rows(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes, std::int64_t n_rows,
              const float* x, const Q16Block* xq, std::int64_t n, float* out);

// The rows of a panel of gemm_panels on this processor (32 where it has no panel product).
std::int64_t panel_rows();
// Weights for gemm_panels: w(r, c) = w[r * ldw + c] for r < rows, c < k, stored as panels of
// `width` rows (the set's panel_rows), panel p holding w(width p + j, c) at
// out[(p * k + c) * width + j], zero past the last row. `out` holds panel_floats(rows, k) values.
inline std::int64_t panel_floats(std::int64_t rows, std::int64_t k,
                                 std::int64_t width = panel_rows()) {
  return (rows + width - 1) / width * width * k;
}
// Panels [first, last) only, so that callers can split the packing.
void pack_panels(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k, float* out,
                 std::int64_t first, std::int64_t last, std::int64_t width = panel_rows());
// pack_panels() of all panels of w(r, c) = w[c * ldw + r], a matrix stored by columns.
void pack_panels_transposed(const float* w, std::int64_t ldw, std::int64_t rows, std::int64_t k,
                            float* out, std::int64_t width = panel_rows());
// Whether gemm_panels runs on this processor (else the caller uses BLAS).
bool has_gemm_panels();
// The input rows gemm_panels computes together: inputs split in multiples of it waste none.
std::int64_t panel_tile_rows();
// y[t * ldy + r] = bias[r] (0 without) + sum over c < k of x[t * ldx + c] * w(r, c), for t < n
// and r < rows, with w packed by pack_panels.
void gemm_panels(const float* x, std::int64_t ldx, std::int64_t n, const float* panels,
                 std::int64_t rows, std::int64_t k, const float* bias, float* y, std::int64_t ldy);

// `n` values of `type` to f32 (a whole number of blocks for the quantised types).
void convert_row(GgmlType type, const std::uint8_t* data, float* out, std::int64_t n);

// Whether quantised weights meet 8-bit activations in every product (the default) or, for
// comparison, the products as they were before: the encoder's over weights converted to f32 and
// the decoder's rows of all types but q5_0 on the 16-bit activations. Set in the environment,
// TOLVANMERE_WHISPER_PRODUCTS=f32 chooses the latter for the whole process.
bool eight_bit_products();
// For benches and tests; not while products run.
void set_eight_bit_products(bool on);

// Weights for the products on 8-bit activations: panels of kQ8PanelRows outputs, each a run of
// blocks of 32 inputs. A block holds the outputs' scales d and terms `add` (f32, as
// block_codes() gives them), then, for each group of four inputs, every output's four codes: the
// layout of the byte products' and the tiles' second operand.
inline constexpr std::int64_t kQ8PanelRows = 16;
inline constexpr std::int64_t kQ8PanelBlockBytes = 2 * kQ8PanelRows * 4 + 32 * kQ8PanelRows;
inline std::int64_t q8_panel_bytes(std::int64_t rows, std::int64_t k) {
  return (rows + kQ8PanelRows - 1) / kQ8PanelRows * (k / 32) * kQ8PanelBlockBytes;
}
// Whether a matrix of `type` with rows of `k` values goes through the 8-bit products.
bool takes_q8_panels(GgmlType type, std::int64_t k);
// Panels [first, last) of a quantised matrix of `n_rows` rows `row_bytes` apart, `k` values each
// (whole blocks), zero past the last row; `out` points at the first panel.
void pack_q8_panels(GgmlType type, const std::uint8_t* rows, std::size_t row_bytes,
                    std::int64_t n_rows, std::int64_t k, std::uint8_t* out, std::int64_t first,
                    std::int64_t last);

// Input rows quantised for gemm_q8, kept from one product to the next (its storage is reused
// when asked again for no more).
class Q8Activations {
 public:
  // Rows [t0, t1) of x, rows of k values (whole blocks) ldx apart, into this one's rows t0..t1;
  // ready() with n rows first.
  void quantize(const float* x, std::int64_t ldx, std::int64_t k, std::int64_t t0, std::int64_t t1);
  void ready(std::int64_t n, std::int64_t k);
  std::int64_t k() const { return k_; }
  const std::int8_t* q() const { return q_.get(); }
  const float* d() const { return d_.get(); }
  const float* s() const { return s_.get(); }
  const std::int32_t* sum() const { return sum_.get(); }

 private:
  std::unique_ptr<std::int8_t[]> q_;
  std::unique_ptr<float[]> d_, s_;
  std::unique_ptr<std::int32_t[]> sum_;
  std::int64_t k_ = 0, capacity_ = 0, block_capacity_ = 0;
};
// The input rows gemm_q8 computes together.
std::int64_t q8_tile_rows();
// y[t * ldy + r] = bias[r] + input row t0 + t of x times output r, for t < n and r < rows of the
// panels (from a panel's first output on), k of the weights being x.k().
void gemm_q8(const Q8Activations& x, std::int64_t t0, std::int64_t n, const std::uint8_t* panels,
             std::int64_t rows, bool signed_codes, const float* bias, float* y, std::int64_t ldy);

}  // namespace tolvanmere::stt::whisper
