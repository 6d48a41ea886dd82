#include "stt/whisper/tensor_ops.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "stt/whisper/kernels.hpp"
#include "stt/whisper/work_times.hpp"

extern "C" void openblas_set_num_threads(int);
extern "C" int blas_thread_shutdown_(void);

namespace tolvanmere::stt::whisper {

namespace {

constexpr float kLayerNormEps = 1e-5f;
// Inputs of at most this many rows use the row kernels; above it BLAS wins.
constexpr std::int64_t kRowKernelMax = 4;
constexpr std::int64_t kBlasBlockRows = 64;
constexpr std::int64_t kMinTaskBytes = 4 << 10;
// Weight bytes a few input rows share before the next block (held in the second-level cache),
// for tasks whose rows that cache would not keep from one input to the next.
constexpr std::int64_t kRowBlockBytes = 64 << 10;
constexpr std::int64_t kCachedTaskBytes = 1 << 20;
// A task of a few input rows reads at most this many weight bytes (when the matrix gives each
// thread four such tasks or more): a large matrix (the logits) in many short tasks, so that the
// threads finish together. What a warmed task asks for at most, well within a core's
// second-level cache.
constexpr std::int64_t kMaxTaskBytes = 256 << 10;
constexpr std::size_t kWarmBytes = kMaxTaskBytes;
// From this many input rows on, products split the inputs rather than the weights.
constexpr std::int64_t kTallMinRows = 256;
// Input rows per block: about this many, a whole number of the panel product's tiles.
constexpr std::int64_t kTallBlockRows = 96;
// Outputs per block: this many panels of the panel product.
constexpr std::int64_t kTallBlockPanels = 4;

// Rows [begin, end) of y = x W^T + bias for a few input rows.
void rows_of(const float* x, const Q16Block* xq, std::int64_t n, const WeightMatrix& w,
             const float* bias, float* y, std::int64_t begin, std::int64_t end) {
  const std::int64_t per = w.cols / 32;
  // With several input rows, every input goes over a block of weight rows while the block is
  // still in the cache, so that each weight row comes from memory once (a task of the logits'
  // rows is more than the cache holds).
  const auto row_bytes = static_cast<std::int64_t>(w.row_bytes);
  const bool reread = n > 1 && (end - begin) * row_bytes > kCachedTaskBytes;
  const std::int64_t block =
      reread ? std::max<std::int64_t>(1, kRowBlockBytes / row_bytes) : end - begin;
  for (std::int64_t r0 = begin; r0 < end; r0 += block) {
    const std::int64_t r1 = std::min(end, r0 + block);
    for (std::int64_t t = 0; t < n; ++t) {
      float* out = y + t * w.rows;
      dot_rows(w.type, w.row(r0), w.row_bytes, r1 - r0, x + t * w.cols, xq ? xq + t * per : nullptr,
               w.cols, out + r0);
      if (bias)
        for (std::int64_t r = r0; r < r1; ++r) out[r] += bias[r];
    }
  }
}

// Weight rows per task: enough bytes that a task outweighs taking it from the pool.
std::int64_t row_grain(const WeightMatrix& w) {
  return std::max<std::int64_t>(4, kMinTaskBytes / static_cast<std::int64_t>(w.row_bytes));
}

// Weight rows [r0, r0 + nr) of y = x W^T + bias through BLAS, over those rows converted to f32.
void blas_block(const float* x, std::int64_t n, const WeightMatrix& w, const float* bias, float* y,
                std::int64_t r0, std::int64_t nr) {
  thread_local Matrix weights;
  weights.resize(static_cast<std::size_t>(nr * w.cols));
  convert_row(w.type, w.row(r0), weights.data(), nr * w.cols);
  if (bias)
    for (std::int64_t t = 0; t < n; ++t) std::copy(bias + r0, bias + r0 + nr, y + t * w.rows + r0);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), static_cast<int>(nr),
              static_cast<int>(w.cols), 1.0f, x, static_cast<int>(w.cols), weights.data(),
              static_cast<int>(w.cols), bias ? 1.0f : 0.0f, y + r0, static_cast<int>(w.rows));
}

void linear_blas(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
                 const float* bias, float* y) {
  const std::int64_t blocks = (w.rows + kBlasBlockRows - 1) / kBlasBlockRows;
  pool.run(blocks, [&](std::int64_t block) {
    const std::int64_t r0 = block * kBlasBlockRows;
    const TimedWork timed(Work::products);
    blas_block(x, n, w, bias, y, r0, std::min(kBlasBlockRows, w.rows - r0));
  });
}

// Many input rows (the encoder's 1500 frames): blocks of input rows by blocks of outputs over
// converted matrices, so that every product is a tall one and no input is packed. A block holds
// enough work to run the product near its peak and is small enough that eight threads get
// dozens of them from one matrix.
void tall_block(const float* x, const Q8Activations* xq, std::int64_t t0, std::int64_t t1,
                const TallProduct& p, std::int64_t r0, std::int64_t r1) {
  const TimedWork timed(Work::products);
  const ConvertedWeights& w = *p.w;
  const float* bias = p.bias ? p.bias + r0 : nullptr;
  float* y = p.y + t0 * p.ldy + r0;
  if (w.q8) {
    gemm_q8(*xq, t0, t1 - t0, w.q8_panels() + q8_panel_bytes(r0, w.cols), r1 - r0, w.signed_codes,
            bias, y, p.ldy);
  } else if (w.panels) {
    gemm_panels(x + t0 * w.cols, w.cols, t1 - t0, w.data.data() + r0 * w.cols, r1 - r0, w.cols,
                bias, y, p.ldy);
  } else {
    if (bias)
      for (std::int64_t t = 0; t < t1 - t0; ++t) std::copy(bias, bias + (r1 - r0), y + t * p.ldy);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(t1 - t0),
                static_cast<int>(r1 - r0), static_cast<int>(w.cols), 1.0f, x + t0 * w.cols,
                static_cast<int>(w.cols), w.data.data() + r0 * w.cols, static_cast<int>(w.cols),
                bias ? 1.0f : 0.0f, y, static_cast<int>(p.ldy));
  }
  if (p.finish) p.finish(t0, t1, r0, r1);
}

}  // namespace

float* Scratch::get(std::int64_t n) {
  if (n > size_) {
    data_.reset(static_cast<float*>(::operator new[](static_cast<std::size_t>(n) * sizeof(float),
                                                     std::align_val_t{kAlignment})));
    size_ = n;
  }
  return data_.get();
}

void tall_products(ThreadPool& pool, const float* x, std::int64_t n,
                   std::span<const TallProduct> products) {
  const std::vector<TallInput> inputs(products.size(), TallInput{x, n});
  tall_products(pool, inputs, products);
}

namespace {

// The inputs of the products through 8-bit panels, each quantised once, in tasks of a few rows
// that run first in the products' own loop: a block of products waits only for the tasks of its
// rows, not for a loop of its own. The buffers stay with the calling thread for its next
// products.
class QuantisedInputs {
 public:
  static constexpr std::int64_t kRowsPerTask = 16;

  QuantisedInputs(std::span<const TallInput> inputs, std::span<const TallProduct> products) {
    thread_local std::vector<Q8Activations> kept_here;
    // The pool's threads write this thread's buffers, not their own.
    kept_ = &kept_here;
    index_.assign(products.size(), SIZE_MAX);
    for (std::size_t m = 0; m < products.size(); ++m) {
      if (!products[m].w->q8) continue;
      const Input in{inputs[m].x, inputs[m].n, products[m].w->cols};
      std::size_t i = 0;
      while (i < distinct_.size() &&
             (distinct_[i].x != in.x || distinct_[i].n != in.n || distinct_[i].k != in.k))
        ++i;
      if (i == distinct_.size()) distinct_.push_back(in);
      index_[m] = i;
    }
    if (kept_->size() < distinct_.size()) kept_->resize(distinct_.size());
    first_task_.push_back(0);
    for (std::size_t i = 0; i < distinct_.size(); ++i) {
      (*kept_)[i].ready(distinct_[i].n, distinct_[i].k);
      first_task_.push_back(first_task_.back() +
                            (distinct_[i].n + kRowsPerTask - 1) / kRowsPerTask);
    }
  }

  std::int64_t tasks() const { return first_task_.back(); }
  void run(std::int64_t task) {
    std::size_t i = 0;
    while (task >= first_task_[i + 1]) ++i;
    const TimedWork timed(Work::packing);
    const Input& in = distinct_[i];
    const std::int64_t t0 = (task - first_task_[i]) * kRowsPerTask;
    (*kept_)[i].quantize(in.x, in.k, in.k, t0, std::min(in.n, t0 + kRowsPerTask));
  }
  // Product m's quantised input, or null.
  const Q8Activations* of(std::size_t m) const {
    return index_[m] == SIZE_MAX ? nullptr : &(*kept_)[index_[m]];
  }
  // The tasks [first, last) that quantise rows [t0, t1) of product m's input (none without one).
  std::pair<std::int64_t, std::int64_t> needs(std::size_t m, std::int64_t t0,
                                              std::int64_t t1) const {
    if (index_[m] == SIZE_MAX) return {0, 0};
    const std::int64_t first = first_task_[index_[m]];
    return {first + t0 / kRowsPerTask, first + (t1 + kRowsPerTask - 1) / kRowsPerTask};
  }

 private:
  struct Input {
    const float* x;
    std::int64_t n, k;
  };
  std::vector<Q8Activations>* kept_;
  std::vector<Input> distinct_;
  std::vector<std::size_t> index_;
  std::vector<std::int64_t> first_task_;
};

}  // namespace

void tall_products(ThreadPool& pool, std::span<const TallInput> inputs,
                   std::span<const TallProduct> products) {
  QuantisedInputs quantised(inputs, products);
  const std::int64_t tile = panel_tile_rows();
  const std::int64_t block_rows = (kTallBlockRows + tile - 1) / tile * tile;
  const std::int64_t width = panel_rows();
  const std::int64_t block_outputs = kTallBlockPanels * width;
  std::vector<std::int64_t> first_task{0};
  std::vector<std::int64_t> out_blocks;
  for (std::size_t m = 0; m < products.size(); ++m) {
    out_blocks.push_back((products[m].w->rows + block_outputs - 1) / block_outputs);
    const std::int64_t row_blocks = (inputs[m].n + block_rows - 1) / block_rows;
    first_task.push_back(first_task.back() + row_blocks * out_blocks.back());
  }
  // The last block of each thread is two tasks of half its outputs each, so that the threads
  // that finish last wait for half a block, not a whole one. Only for the panel products, whose
  // outputs do not depend on the block they are computed in; BLAS's can, and a block's shape
  // would then depend on the thread count.
  const std::int64_t blocks = first_task.back();
  const bool panels = !products.empty() && (products.front().w->panels || products.front().w->q8);
  const std::int64_t halved = panels ? std::min<std::int64_t>(blocks, pool.size()) : 0;
  const std::int64_t whole = blocks - halved;
  struct Block {
    std::size_t m;
    std::int64_t t0, t1, r0, r1;
  };
  const auto block_of = [&](std::int64_t task) {
    const std::int64_t block = task < whole ? task : whole + (task - whole) / 2;
    std::size_t m = 0;
    while (block >= first_task[m + 1]) ++m;
    const std::int64_t i = block - first_task[m];
    const std::int64_t t0 = i / out_blocks[m] * block_rows;
    Block b{m, t0, std::min(inputs[m].n, t0 + block_rows), i % out_blocks[m] * block_outputs, 0};
    b.r1 = std::min(products[m].w->rows, b.r0 + block_outputs);
    if (task >= whole) {
      // Halves end on a panel, as every block does.
      const std::int64_t unit = products[m].w->q8 ? kQ8PanelRows : width;
      const std::int64_t block_panels = (b.r1 - b.r0 + unit - 1) / unit;
      const std::int64_t mid = std::min(b.r1, b.r0 + (block_panels + 1) / 2 * unit);
      if ((task - whole) % 2 == 0)
        b.r1 = mid;
      else
        b.r0 = mid;
    }
    return b;
  };
  const auto product = [&](std::int64_t task) {
    const Block b = block_of(task);
    if (b.r0 >= b.r1) return;  // a block of one panel is the first half's alone
    tall_block(inputs[b.m].x, quantised.of(b.m), b.t0, b.t1, products[b.m], b.r0, b.r1);
  };
  const std::int64_t leads = quantised.tasks();
  if (leads == 0) return pool.run(whole + 2 * halved, product);
  const ThreadPool::Phase phase{leads + whole + 2 * halved,
                                {},
                                [&](std::int64_t task) {
                                  if (task < leads) return quantised.run(task);
                                  product(task - leads);
                                },
                                leads,
                                [&](std::int64_t task) {
                                  const Block b = block_of(task - leads);
                                  return quantised.needs(b.m, b.t0, b.t1);
                                }};
  pool.run_phases(std::span(&phase, 1));
}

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

void convert_weights_each(ThreadPool& pool, std::span<const WeightMatrix> w,
                          std::span<ConvertedWeights* const> out, std::int64_t extra_tasks,
                          const std::function<void(std::int64_t)>& extra) {
  const bool panels = has_gemm_panels();
  // A task is one panel, or one block of f32 rows for BLAS.
  std::vector<std::int64_t> first_task{0}, per_task;
  for (std::size_t m = 0; m < w.size(); ++m) {
    ConvertedWeights& c = *out[m];
    c.rows = w[m].rows;
    c.cols = w[m].cols;
    c.q8 = takes_q8_panels(w[m].type, c.cols);
    c.signed_codes = c.q8 && ggml_traits(w[m].type).code_bits == 8;
    c.panels = panels && !c.q8;
    if (c.q8)
      c.data.get((q8_panel_bytes(c.rows, c.cols) + 3) / 4);
    else
      c.data.get(panels ? panel_floats(c.rows, c.cols) : c.rows * c.cols);
    per_task.push_back(c.q8 ? kQ8PanelRows : panels ? panel_rows() : kBlasBlockRows);
    first_task.push_back(first_task.back() + (c.rows + per_task.back() - 1) / per_task.back());
  }
  pool.run(first_task.back() + extra_tasks, [&](std::int64_t task) {
    if (task >= first_task.back()) return extra(task - first_task.back());
    const TimedWork timed(Work::packing);
    std::size_t m = 0;
    while (task >= first_task[m + 1]) ++m;
    const WeightMatrix& from = w[m];
    ConvertedWeights& to = *out[m];
    const std::int64_t p = task - first_task[m];
    if (to.q8)
      return pack_q8_panels(from.type, from.data, from.row_bytes, from.rows, from.cols,
                            to.q8_panels() + q8_panel_bytes(p * kQ8PanelRows, from.cols), p, p + 1);
    const std::int64_t r0 = p * per_task[m];
    const std::int64_t nr = std::min(per_task[m], from.rows - r0);
    if (!panels)
      return convert_row(from.type, from.row(r0), to.data.data() + r0 * from.cols, nr * from.cols);
    thread_local Matrix rows;
    rows.resize(static_cast<std::size_t>(per_task[m] * from.cols));
    convert_row(from.type, from.row(r0), rows.data(), nr * from.cols);
    pack_panels(rows.data(), from.cols, nr, from.cols, to.data.data() + r0 * from.cols, 0, 1);
  });
}

ConvertedWeights convert_weights(ThreadPool& pool, const WeightMatrix& w) {
  ConvertedWeights out;
  ConvertedWeights* const to[] = {&out};
  convert_weights_each(pool, std::span(&w, 1), to);
  return out;
}

Matrix linear(ThreadPool& pool, const float* x, std::int64_t n, const WeightMatrix& w,
              const float* bias) {
  use_single_threaded_blas();
  if (n <= kRowKernelMax) {
    const Projection one{&w, bias};
    return std::move(linear_each(pool, x, n, std::span(&one, 1))[0]);
  }
  Matrix y(static_cast<std::size_t>(n * w.rows));
  if (n >= kTallMinRows) {
    const ConvertedWeights converted = convert_weights(pool, w);
    const TallProduct p{&converted, bias, y.data(), w.rows, {}};
    tall_products(pool, x, n, std::span(&p, 1));
  } else
    linear_blas(pool, x, n, w, bias, y.data());
  return y;
}

Matrix linear_converted(ThreadPool& pool, const float* x, std::int64_t n, const ConvertedWeights& w,
                        const float* bias) {
  use_single_threaded_blas();
  Matrix y(static_cast<std::size_t>(n * w.rows));
  const TallProduct p{&w, bias, y.data(), w.rows, {}};
  tall_products(pool, x, n, std::span(&p, 1));
  return y;
}

ProductTasks::ProductTasks(const float* x, std::int64_t n, std::span<const Projection> projections,
                           std::span<float* const> y, int threads, std::int64_t rows_per_task)
    : x_(x), n_(n) {
  const std::int64_t want = static_cast<std::int64_t>(threads) * 4;
  for (std::size_t m = 0; m < projections.size(); ++m) {
    const WeightMatrix& w = *projections[m].w;
    // A few rows: chunks of the row kernels, a few a thread; more: BLAS blocks.
    const std::int64_t chunk =
        rows_per_task > 0 ? rows_per_task
        : n > kRowKernelMax
            ? kBlasBlockRows
            : std::max(row_grain(w),
                       std::min((w.rows + want - 1) / want,
                                kMaxTaskBytes / static_cast<std::int64_t>(w.row_bytes)));
    std::shared_ptr<Q16Block[]> xq;
    if (n <= kRowKernelMax && takes_q16(w.type)) {
      // Matrices of one width take the same quantised input.
      for (const Part& before : parts_)
        if (before.xq && before.p.w->cols == w.cols) xq = before.xq;
      if (!xq) xq.reset(new Q16Block[static_cast<std::size_t>(n * (w.cols / 32))]);
    }
    parts_.push_back({projections[m], y[m], chunk, std::move(xq)});
    first_task_.push_back(first_task_.back() + (w.rows + chunk - 1) / chunk);
  }
}

ProductTasks::ProductTasks(ProductTasks&&) noexcept = default;
ProductTasks::~ProductTasks() = default;

void ProductTasks::prepare() {
  if (!parts_.empty()) prepare(0, parts_[0].p.w->cols);
}

void ProductTasks::prepare(std::int64_t begin, std::int64_t end) {
  const TimedWork timed(Work::packing);
  const Q16Block* done = nullptr;
  for (auto& part : parts_) {
    if (!part.xq || part.xq.get() == done) continue;
    done = part.xq.get();
    const std::int64_t cols = part.p.w->cols;
    for (std::int64_t t = 0; t < n_; ++t)
      quantize_q16(x_ + t * cols + begin, end - begin, part.xq.get() + (t * cols + begin) / 32);
  }
}

ProductTasks::Range ProductTasks::range(std::int64_t task) const {
  std::size_t m = 0;
  while (task >= first_task_[m + 1]) ++m;
  const Part& part = parts_[m];
  const std::int64_t begin = (task - first_task_[m]) * part.chunk;
  return {m, begin, std::min(part.p.w->rows, begin + part.chunk)};
}

void ProductTasks::run(std::int64_t task) const {
  const TimedWork timed(Work::products);
  const Range r = range(task);
  const Part& part = parts_[r.projection];
  if (n_ > kRowKernelMax)
    blas_block(x_, n_, *part.p.w, part.p.bias, part.y, r.begin, r.end - r.begin);
  else
    rows_of(x_, part.xq.get(), n_, *part.p.w, part.p.bias, part.y, r.begin, r.end);
}

void ProductTasks::warm(std::int64_t task) const {
  const TimedWork timed(Work::products);
  const Range r = range(task);
  const WeightMatrix& w = *parts_[r.projection].p.w;
  warm_bytes(w.row(r.begin), static_cast<std::size_t>(r.end - r.begin) * w.row_bytes);
}

void warm_bytes(const void* p, std::size_t n) {
  const auto* bytes = static_cast<const char*>(p);
  for (std::size_t at = 0; at < std::min(n, kWarmBytes); at += 64) __builtin_prefetch(bytes + at);
}

std::vector<Matrix> linear_each(ThreadPool& pool, const float* x, std::int64_t n,
                                std::span<const Projection> projections) {
  std::vector<Matrix> out;
  if (n > kRowKernelMax) {
    for (const auto& p : projections) out.push_back(linear(pool, x, n, *p.w, p.bias));
    return out;
  }
  // One loop over the rows of every matrix, in chunks that never straddle two matrices.
  std::vector<float*> y;
  for (const auto& p : projections) {
    out.emplace_back(static_cast<std::size_t>(n * p.w->rows));
    y.push_back(out.back().data());
  }
  ProductTasks tasks(x, n, projections, y, pool.size());
  tasks.prepare();
  pool.run(tasks.count(), [&](std::int64_t task) { tasks.run(task); });
  return out;
}

void layer_norm_into(ThreadPool& pool, const float* x, std::int64_t n, const Matrix& gamma,
                     const Matrix& beta, float* y) {
  pool.parallel_for(n, 8, [&](std::int64_t begin, std::int64_t end) {
    layer_norm_rows(x, begin, end, gamma, beta, y);
  });
}

void layer_norm_rows(const float* x, std::int64_t begin, std::int64_t end, const Matrix& gamma,
                     const Matrix& beta, float* y) {
  const TimedWork timed(Work::norms);
  const auto d = static_cast<std::int64_t>(gamma.size());
  for (std::int64_t r = begin; r < end; ++r)
    layer_norm_row(x + r * d, d, gamma.data(), beta.data(), kLayerNormEps, y + r * d);
}

void add_into(Matrix& x, const Matrix& y) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

void softmax_in_place(float* row, std::int64_t n) {
  const TimedWork timed(Work::softmax);
  scale_f32(row, n, 1.0f / exp_shifted(row, n, max_f32(row, n)));
}

void use_single_threaded_blas() {
  static std::once_flag once;
  // OpenBLAS starts a thread per processor when it is loaded, and setting the count again later
  // starts them anew: so the count first, then its pool stopped, and never set again.
  std::call_once(once, [] {
    openblas_set_num_threads(1);
    blas_thread_shutdown_();
  });
}

namespace {
// Runs before main in every mode of the program (the library's own start-up runs first), so no
// process idles with a BLAS pool it never uses.
[[maybe_unused]] const bool kBlasSingleThreaded = (use_single_threaded_blas(), true);
}  // namespace

}  // namespace tolvanmere::stt::whisper
