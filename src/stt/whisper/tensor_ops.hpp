#pragma once
// The layer operations the encoder and decoder share, run on a state's thread pool. Weight
// matrices are read from the mapped file in its own format.
#include <cstdint>
#include <span>
#include <vector>

#include "stt/whisper/model_file.hpp"
#include "stt/whisper/thread_pool.hpp"

namespace tolvanmere::stt::whisper {

using Matrix = std::vector<float>;  // row-major, shape carried by the caller

// A weight tensor seen as [rows][cols]: the outermost dimension is the output, the inner ones
// (one for a matrix, two for a convolution) flatten into the input.
struct WeightMatrix {
  GgmlType type = GgmlType::f32;
  const std::uint8_t* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::size_t row_bytes = 0;

  static WeightMatrix of(const TensorView& t);
  const std::uint8_t* row(std::int64_t r) const {
    return data + static_cast<std::size_t>(r) * row_bytes;
  }
};

// A 1-D tensor's values in f32.
Matrix vector_values(const TensorView& t);

// y[n][rows] = x[n][cols] * W^T (+ bias). Few rows go through the row dot kernels; more through
// BLAS on blocks of W converted to f32 a block at a time; many (the encoder's frames) through
// the panel product, or BLAS, over W converted once.
Matrix linear(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
              const float* bias);

struct Projection {
  const WeightMatrix* w;
  const float* bias;  // or null
};
// linear() of the same input through several matrices; for a few input rows all of them run in
// one parallel loop.
std::vector<Matrix> linear_each(ThreadPool& pool, const float* x, std::int64_t n,
                                std::span<const Projection> projections);

// A weight matrix converted once for products with many input rows: packed in panels for the
// vector product where the processor has it, else f32 rows for BLAS.
struct ConvertedWeights {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  bool panels = false;
  Matrix data;
};
ConvertedWeights convert_weights(ThreadPool& pool, const WeightMatrix& w);
// linear() through converted weights, for many input rows.
Matrix linear_converted(ThreadPool& pool, const float* x, std::int64_t n, const ConvertedWeights& w,
                        const float* bias);

Matrix layer_norm(ThreadPool& pool, const Matrix& x, std::int64_t n, const Matrix& gamma,
                  const Matrix& beta);
void gelu(ThreadPool& pool, Matrix& x);
void add_into(Matrix& x, const Matrix& y);
void softmax_in_place(float* row, std::int64_t n);

// Makes this process's OpenBLAS single-threaded once; parallelism comes from the pools.
void use_single_threaded_blas();

}  // namespace tolvanmere::stt::whisper
