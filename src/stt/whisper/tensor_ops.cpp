#include "stt/whisper/tensor_ops.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "stt/whisper/kernels.hpp"

extern "C" void openblas_set_num_threads(int);

namespace tolvanmere::stt::whisper {

namespace {

constexpr float kLayerNormEps = 1e-5f;
// Inputs of at most this many rows use the row kernels; above it BLAS wins.
constexpr std::int64_t kRowKernelMax = 4;
constexpr std::int64_t kBlasBlockRows = 64;
constexpr std::int64_t kMinTaskMacs = 1 << 18;
// From this many input rows on, products split the inputs rather than the weights.
constexpr std::int64_t kTallMinRows = 256;
constexpr std::int64_t kTallBlockRows = 64;

void linear_rows(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
                 const float* bias, float* y) {
  // Small products run on the caller: a loop of a few microseconds costs less than waking the
  // pool, and on a busy machine every parallel loop risks waiting for a descheduled worker.
  const std::int64_t grain =
      std::max<std::int64_t>(16, kMinTaskMacs / std::max<std::int64_t>(1, w.cols * n));
  pool.parallel_for(w.rows, grain, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const float b = bias ? bias[r] : 0.0f;
      for (std::int64_t t = 0; t < n; ++t)
        y[t * w.rows + r] = dot_row(w.type, w.row(r), x + t * w.cols, w.cols) + b;
    }
  });
}

void linear_blas(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
                 const float* bias, float* y) {
  const std::int64_t blocks = (w.rows + kBlasBlockRows - 1) / kBlasBlockRows;
  pool.run(blocks, [&](std::int64_t block) {
    const std::int64_t r0 = block * kBlasBlockRows;
    const std::int64_t nr = std::min(kBlasBlockRows, w.rows - r0);
    thread_local Matrix weights;
    weights.resize(static_cast<std::size_t>(nr * w.cols));
    dequantize(w.type, {w.row(r0), static_cast<std::size_t>(nr) * w.row_bytes}, weights);
    if (bias)
      for (std::int64_t t = 0; t < n; ++t)
        std::copy(bias + r0, bias + r0 + nr, y + t * w.rows + r0);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), static_cast<int>(nr),
                static_cast<int>(w.cols), 1.0f, x, static_cast<int>(w.cols), weights.data(),
                static_cast<int>(w.cols), bias ? 1.0f : 0.0f, y + r0, static_cast<int>(w.rows));
  });
}

// Many input rows (the encoder's 1500 frames): the matrix is converted once, in parallel, and
// the inputs are split by rows, so every product is a tall one and no input is packed twice.
void linear_blas_tall(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
                      const float* bias, float* y) {
  Matrix weights(static_cast<std::size_t>(w.rows * w.cols));
  pool.parallel_for(w.rows, kBlasBlockRows, [&](std::int64_t begin, std::int64_t end) {
    dequantize(w.type, {w.row(begin), static_cast<std::size_t>(end - begin) * w.row_bytes},
               std::span<float>(weights.data() + begin * w.cols,
                                static_cast<std::size_t>((end - begin) * w.cols)));
  });
  // Two blocks a thread: large enough for the product to run near its peak, small enough that a
  // descheduled thread does not hold up the rest for long.
  const std::int64_t tasks =
      std::max<std::int64_t>(1, std::min<std::int64_t>(n / kTallBlockRows, pool.size() * 2));
  const std::int64_t step = (n + tasks - 1) / tasks;
  pool.run(tasks, [&](std::int64_t task) {
    const std::int64_t begin = task * step;
    const std::int64_t end = std::min(n, begin + step);
    if (begin >= end) return;
    if (bias)
      for (std::int64_t t = begin; t < end; ++t) std::copy(bias, bias + w.rows, y + t * w.rows);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin),
                static_cast<int>(w.rows), static_cast<int>(w.cols), 1.0f, x + begin * w.cols,
                static_cast<int>(w.cols), weights.data(), static_cast<int>(w.cols),
                bias ? 1.0f : 0.0f, y + begin * w.rows, static_cast<int>(w.rows));
  });
}

}  // namespace

WeightMatrix WeightMatrix::of(const TensorView& t) {
  WeightMatrix w;
  w.type = t.type;
  w.data = t.data.data();
  w.rows = t.ne[static_cast<std::size_t>(t.n_dims - 1)];
  w.cols = t.n_values() / w.rows;
  w.row_bytes = t.data.size() / static_cast<std::size_t>(w.rows);
  return w;
}

Matrix vector_values(const TensorView& t) {
  Matrix out(static_cast<std::size_t>(t.n_values()));
  dequantize(t.type, t.data, out);
  return out;
}

Matrix linear(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
              const float* bias) {
  use_single_threaded_blas();
  Matrix y(static_cast<std::size_t>(n * w.rows));
  if (n <= kRowKernelMax)
    linear_rows(pool, x, n, w, bias, y.data());
  else if (n >= kTallMinRows)
    linear_blas_tall(pool, x, n, w, bias, y.data());
  else
    linear_blas(pool, x, n, w, bias, y.data());
  return y;
}

Matrix layer_norm(ThreadPool& pool, const Matrix& x, std::int64_t n, const Matrix& gamma,
                  const Matrix& beta) {
  const auto d = static_cast<std::int64_t>(gamma.size());
  Matrix y(x.size());
  pool.parallel_for(n, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      const float* row = x.data() + r * d;
      double mean = 0.0;
      for (std::int64_t i = 0; i < d; ++i) mean += row[i];
      mean /= static_cast<double>(d);
      double var = 0.0;
      for (std::int64_t i = 0; i < d; ++i) var += (row[i] - mean) * (row[i] - mean);
      var /= static_cast<double>(d);
      const double inv = 1.0 / std::sqrt(var + kLayerNormEps);
      for (std::int64_t i = 0; i < d; ++i)
        y[static_cast<std::size_t>(r * d + i)] =
            static_cast<float>((row[i] - mean) * inv) * gamma[static_cast<std::size_t>(i)] +
            beta[static_cast<std::size_t>(i)];
    }
  });
  return y;
}

void gelu(ThreadPool& pool, Matrix& x) {
  pool.parallel_for(
      static_cast<std::int64_t>(x.size()), 4096,
      [&](std::int64_t begin, std::int64_t end) { gelu_exact(x.data() + begin, end - begin); });
}

void add_into(Matrix& x, const Matrix& y) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

void softmax_in_place(float* row, std::int64_t n) {
  const float top = *std::max_element(row, row + n);
  const float scale = 1.0f / exp_shifted(row, n, top);
  for (std::int64_t i = 0; i < n; ++i) row[i] *= scale;
}

void use_single_threaded_blas() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace tolvanmere::stt::whisper
