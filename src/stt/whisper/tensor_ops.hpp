#pragma once
// The layer operations the encoder and decoder share, run on a state's thread pool. Weight
// matrices are read from the mapped file in its own format.
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "stt/whisper/model_file.hpp"
#include "stt/whisper/thread_pool.hpp"

namespace tolvanmere::stt::whisper {

struct Q16Block;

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

// The products of the same few input rows through several matrices, split in a fixed number of
// tasks of weight rows, for a caller that runs them as one phase among others (see
// ThreadPool::run_phases): prepare() once x is written, then run(task) for every task in
// [0, count()). The split depends on the thread count only, and no output on the split.
class ProductTasks {
 public:
  // Projection i writes y[i], [n][rows]. `rows_per_task`, when set, fixes the split (a task of
  // each matrix per attention head, say); else it follows `threads`.
  ProductTasks(const float* x, std::int64_t n, std::span<const Projection> projections,
               std::span<float* const> y, int threads, std::int64_t rows_per_task = 0);
  ProductTasks(ProductTasks&&) noexcept;
  ~ProductTasks();
  void prepare();
  // prepare() of the input columns [begin, end) alone (whole blocks of 32), for a caller whose
  // tasks write the input piece by piece; the pieces together prepare it as prepare() does.
  void prepare(std::int64_t begin, std::int64_t end);
  std::int64_t count() const { return first_task_.back(); }
  void run(std::int64_t task) const;
  // Asks for the weight rows run(task) reads (the first of them, up to what a core's cache
  // holds), before its input is ready.
  void warm(std::int64_t task) const;
  // The projection and the output columns [begin, end) that `task` writes.
  struct Range {
    std::size_t projection;
    std::int64_t begin, end;
  };
  Range range(std::int64_t task) const;

 private:
  struct Part {
    Projection p;
    float* y;
    std::int64_t chunk;
    std::shared_ptr<Q16Block[]> xq;  // shared by matrices of one width
  };
  const float* x_;
  std::int64_t n_;
  std::vector<Part> parts_;
  std::vector<std::int64_t> first_task_{0};
};

// Floats left uninitialised until first written, so that a large buffer is neither zeroed by
// one thread nor faulted in by it: the parallel loop that fills it touches its pages. Keeps its
// storage when asked again for no more than it holds. The storage starts on a cache line, so
// that the vector kernels' loads and stores of rows whose width is a multiple of 16 floats never
// straddle two lines (the allocator alone gives 16 bytes: every other 32-byte load of a panel
// would).
class Scratch {
 public:
  static constexpr std::size_t kAlignment = 64;

  float* get(std::int64_t n);
  float* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
  };
  std::unique_ptr<float[], Free> data_;
  std::int64_t size_ = 0;
};

// A weight matrix converted once for products with many input rows: a quantised one in the
// panels of the products on 8-bit activations (q8), else in f32, packed in panels for the vector
// product where the processor has it or as rows for BLAS.
struct ConvertedWeights {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  bool panels = false;
  bool q8 = false;
  bool signed_codes = false;  // q8 of q8_0
  Scratch data;
  std::uint8_t* q8_panels() const { return reinterpret_cast<std::uint8_t*>(data.data()); }
};
ConvertedWeights convert_weights(ThreadPool& pool, const WeightMatrix& w);
// Converts several matrices in one parallel loop, into `out` (one per matrix), reusing their
// storage; `extra` runs its tasks [0, extra_tasks) in the same loop, after the conversions'.
void convert_weights_each(ThreadPool& pool, std::span<const WeightMatrix> w,
                          std::span<ConvertedWeights* const> out, std::int64_t extra_tasks = 0,
                          const std::function<void(std::int64_t)>& extra = {});

// One product of tall_products(): y[t * ldy + r] = x[t] W^T + bias. `finish`, when set, runs on
// each block of y just written (input rows [t0, t1), outputs [r0, r1)) while it is still in the
// cache: an activation, a scale or a residual sum that would otherwise be a loop of its own.
struct TallProduct {
  const ConvertedWeights* w;
  const float* bias;  // or null
  float* y;
  std::int64_t ldy;
  std::function<void(std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1)> finish;
};
// The products of the same n input rows (x[t] at x + t * cols) in one parallel loop, split in
// blocks of input rows by blocks of outputs, so that threads finish together and a late one
// leaves little behind. Every output is summed the same way whatever the split.
void tall_products(ThreadPool& pool, const float* x, std::int64_t n,
                   std::span<const TallProduct> products);
// Products of different inputs in one loop: products[i] of the n rows at inputs[i].
struct TallInput {
  const float* x;
  std::int64_t n;
};
void tall_products(ThreadPool& pool, std::span<const TallInput> inputs,
                   std::span<const TallProduct> products);
// linear() through converted weights, for many input rows.
Matrix linear_converted(ThreadPool& pool, const float* x, std::int64_t n, const ConvertedWeights& w,
                        const float* bias);

// Layer norm of n rows at x into y, on the pool.
void layer_norm_into(ThreadPool& pool, const float* x, std::int64_t n, const Matrix& gamma,
                     const Matrix& beta, float* y);
// layer_norm_into() of rows [begin, end) on the calling thread.
void layer_norm_rows(const float* x, std::int64_t begin, std::int64_t end, const Matrix& gamma,
                     const Matrix& beta, float* y);
void add_into(Matrix& x, const Matrix& y);
void softmax_in_place(float* row, std::int64_t n);
// Asks for the bytes [p, p + n) (up to what a core's cache holds) ahead of their use.
void warm_bytes(const void* p, std::size_t n);

// Makes this process's OpenBLAS single-threaded once; parallelism comes from the pools.
void use_single_threaded_blas();

}  // namespace tolvanmere::stt::whisper
