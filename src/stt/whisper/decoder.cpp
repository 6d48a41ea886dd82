#include "stt/whisper/decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <vector>

#include "stt/whisper/kernels.hpp"
#include "stt/whisper/work_times.hpp"

namespace tolvanmere::stt::whisper {

namespace {

// Cross-attention work items: positions per score task, output dimensions per output task.
constexpr std::int64_t kPositionBlock = 256;
constexpr std::int64_t kDimsPerTask = 16;
// Tokens of a batch that one cross-attention task takes, so that a block's key and value tiles
// are read from memory once for them all rather than once a token.
constexpr std::int64_t kTokensPerTask = 8;
// Positions of a strip of a key tile: scores the column kernels keep in their registers at once,
// so that a tile is read front to back, a strip's rows one after the other, rather than a piece
// of each of its rows at a time.
constexpr std::int64_t kKeyStrip = 64;

const TensorView& tensor(const WhisperModelFile& model, const std::string& name) {
  return *model.find(name);
}

// Keys or values [n][state] to halves in tiles for the cross-attention: per head, per block of
// kPositionBlock positions, the block's values stored by dimension in strips of `strip`
// positions, each strip's [d][width] in one piece, where width is the strip's number of
// positions (a whole block's when `strip` is 0). The tile of head h for the block from position
// j0 starts at (h * d * n + j0 * d), its strip from position j at (h * d * n + j * d).
std::vector<std::uint16_t> position_tiles(ThreadPool& pool, const Matrix& rows, std::int64_t n,
                                          std::int64_t state, std::int64_t heads,
                                          std::int64_t strip) {
  const std::int64_t d = state / heads;
  const std::int64_t blocks = (n + kPositionBlock - 1) / kPositionBlock;
  std::vector<std::uint16_t> out(rows.size());
  pool.run(heads * blocks, [&](std::int64_t task) {
    const TimedWork timed(Work::packing);
    const std::int64_t h = task / blocks;
    const std::int64_t j0 = (task % blocks) * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, n - j0);
    const std::int64_t step = strip > 0 ? strip : width;
    Matrix tile(static_cast<std::size_t>(d * width));
    for (std::int64_t s0 = 0; s0 < width; s0 += step) {
      const std::int64_t w = std::min(step, width - s0);
      float* piece = tile.data() + s0 * d;
      for (std::int64_t j = 0; j < w; ++j)
        for (std::int64_t i = 0; i < d; ++i)
          piece[i * w + j] = rows[static_cast<std::size_t>((j0 + s0 + j) * state + h * d + i)];
    }
    to_fp16(tile.data(), out.data() + h * d * n + j0 * d, d * width);
  });
  return out;
}

// A block's key scores, strip by strip of its tile: each strip's rows are one stream.
void key_scores(const std::uint16_t* tile, std::int64_t width, const float* q, std::int64_t d,
                float* scores) {
  for (std::int64_t s0 = 0; s0 < width; s0 += kKeyStrip) {
    const std::int64_t w = std::min(kKeyStrip, width - s0);
    dot_columns_f16(tile + s0 * d, w, q, d, scores + s0, w);
  }
}

// The phases of one decode_tokens() call and the buffers they pass along, built first and then
// run as one loop of the pool (ThreadPool::run_phases). Every phase splits its work in tasks
// fixed by the shapes and the thread count alone, so the sums never depend on timing; the norms,
// residual sums, cache appends and the joining of the cross-attention's blocks are the `before`
// of the phase that reads them.
class StepPlan {
 public:
  StepPlan(ThreadPool& pool, const DecoderWeights& w, const CrossCache& cross, SelfCache& cache,
           Matrix& x, std::int64_t n, const CrossAttentionCapture* capture)
      : pool_(pool), w_(w), cross_(cross), cache_(cache), x_(x), n_(n), capture_(capture) {
    const auto rows = static_cast<std::size_t>(n * w.n_state);
    for (Matrix* m : {&normed_, &q_, &k_, &v_, &attended_, &projected_}) m->resize(rows);
    if (!w.layers.empty()) hidden_.resize(static_cast<std::size_t>(n * w.layers[0].mlp0.rows));
    blocks_ = (cross.n_ctx + kPositionBlock - 1) / kPositionBlock;
  }

  void add_layer(std::size_t layer) {
    add_self_attention(layer);
    add_cross_attention(layer);
    add_mlp(layer);
  }

  // The final norm of the last token and the logits through the token embedding, into `logits`;
  // or, when null, only the last residual sum.
  void add_logits(Matrix* logits) {
    if (!logits) {
      phases_.push_back({0, [this, add = std::exchange(residual_, false)] { finish_x(add); }, {}});
      return;
    }
    const std::int64_t state = w_.n_state;
    logits->resize(static_cast<std::size_t>(w_.n_vocab));
    ProductTasks& out =
        product({{&w_.token_embedding, nullptr}}, normed_.data(), 1, {logits->data()});
    phases_.push_back({out.count(),
                       [this, &out, state, add = std::exchange(residual_, false)] {
                         finish_x(add);
                         layer_norm_rows(x_.data() + (n_ - 1) * state, 0, 1, w_.ln_w, w_.ln_b,
                                         normed_.data());
                         out.prepare();
                       },
                       [&out](std::int64_t task) { out.run(task); },
                       0,
                       {},
                       [&out](std::int64_t task) { out.warm(task); }});
  }

  void run() { pool_.run_phases(phases_); }

 private:
  ProductTasks& product(std::initializer_list<Projection> projections, const float* x,
                        std::int64_t n, std::initializer_list<float*> y,
                        std::int64_t rows_per_task = 0) {
    return products_.emplace_back(x, n, std::span(projections.begin(), projections.size()),
                                  std::span(y.begin(), y.size()), pool_.size(), rows_per_task);
  }

  // x += the last projection, when one is pending.
  void finish_x(bool add) {
    if (add) add_into(x_, projected_);
  }
  // The `before` of a phase that reads the norm of x: the pending sum, the norm into normed_,
  // and the product's input prepared.
  std::function<void()> norm_then(const Matrix& gamma, const Matrix& beta, ProductTasks& next) {
    return [this, &gamma, &beta, &next, add = std::exchange(residual_, false)] {
      finish_x(add);
      layer_norm_rows(x_.data(), 0, n_, gamma, beta, normed_.data());
      next.prepare();
    };
  }
  // A product into projected_ that the next phase reading x adds to it.
  void add_residual_product(const WeightMatrix& m, const Matrix& bias, const Matrix& input,
                            std::function<void()> first) {
    add_residual_phase(residual_product(m, bias, input), std::move(first), true);
  }
  ProductTasks& residual_product(const WeightMatrix& m, const Matrix& bias, const Matrix& input) {
    return product({{&m, bias.data()}}, input.data(), n_, {projected_.data()});
  }
  // `prepare` unless the phase before prepared the input piece by piece.
  void add_residual_phase(ProductTasks& out, std::function<void()> first, bool prepare) {
    phases_.push_back({out.count(),
                       [first = std::move(first), &out, prepare] {
                         if (first) first();
                         if (prepare) out.prepare();
                       },
                       [&out](std::int64_t task) { out.run(task); },
                       0,
                       {},
                       [&out](std::int64_t task) { out.warm(task); }});
    residual_ = true;
  }

  // One phase: the query, key and value products in tasks of one head's rows (the leads, a
  // head's three in a row), the new keys and values of a head written to the cache by their own
  // lead, then the attention of each query row and head once its head's leads are done.
  void add_self_attention(std::size_t layer) {
    const DecoderLayer& l = w_.layers[layer];
    const std::int64_t heads = w_.n_head;
    const std::int64_t d = head_dims();
    ProductTasks& qkv = product(
        {{&l.attn_q, l.attn_q_b.data()}, {&l.attn_k, nullptr}, {&l.attn_v, l.attn_v_b.data()}},
        normed_.data(), n_, {q_.data(), k_.data(), v_.data()}, d);
    const std::int64_t leads = 3 * heads;
    const auto cache_rows = static_cast<std::size_t>((cache_.n + n_) * w_.n_state);
    phases_.push_back({leads + n_ * heads,
                       [this, layer, cache_rows, norm = norm_then(l.attn_ln_w, l.attn_ln_b, qkv)] {
                         norm();
                         cache_.k[layer].resize(cache_rows);
                         cache_.v[layer].resize(cache_rows);
                       },
                       [this, layer, &qkv, leads, heads](std::int64_t task) {
                         if (task >= leads) return attend(layer, task - leads);
                         const std::int64_t h = task / 3;
                         const std::int64_t which = task % 3;
                         qkv.run(which * heads + h);
                         if (which == 1) cache_head(cache_.k[layer], k_, h);
                         if (which == 2) cache_head(cache_.v[layer], v_, h);
                       },
                       leads,
                       [leads, heads](std::int64_t task) {
                         const std::int64_t h = (task - leads) % heads;
                         return std::pair{3 * h, 3 * h + 3};
                       },
                       [&qkv, leads, heads](std::int64_t task) {
                         if (task < leads) qkv.warm(task % 3 * heads + task / 3);
                       }});
    add_residual_product(l.attn_out, l.attn_out_b, attended_, {});
  }

  // Head h's columns of the new rows [n][state] in halves, after the cached ones.
  void cache_head(std::vector<std::uint16_t>& cache, const Matrix& rows, std::int64_t h) {
    const TimedWork timed(Work::packing);
    const std::int64_t state = w_.n_state;
    const std::int64_t d = head_dims();
    for (std::int64_t t = 0; t < n_; ++t)
      to_fp16(rows.data() + t * state + h * d, cache.data() + (cache_.n + t) * state + h * d, d);
  }

  // Causal self-attention of one query row and head over the cache: its scores are one pass of
  // the row kernel over the head's keys (rows `state` halves apart), its output one pass of the
  // column kernel over its values.
  void attend(std::size_t layer, std::int64_t task) {
    const TimedWork timed(Work::attention);
    const std::int64_t state = w_.n_state;
    const std::int64_t heads = w_.n_head;
    const std::int64_t d = state / heads;
    const std::int64_t t = task / heads;
    const std::int64_t h = task % heads;
    const std::int64_t seen = cache_.n + t + 1;
    thread_local Matrix scores;
    scores.resize(static_cast<std::size_t>(cache_.n + n_));
    dot_rows(GgmlType::f16, reinterpret_cast<const std::uint8_t*>(cache_.k[layer].data() + h * d),
             static_cast<std::size_t>(state) * 2, seen, scaled_query(t, h), nullptr, d,
             scores.data());
    softmax_in_place(scores.data(), seen);
    dot_columns_f16(cache_.v[layer].data() + h * d, state, scores.data(), seen,
                    attended_.data() + t * state + h * d, d);
  }

  void add_cross_attention(std::size_t layer) {
    const DecoderLayer& l = w_.layers[layer];
    const std::int64_t heads = w_.n_head;
    ProductTasks& cq =
        product({{&l.cross_q, l.cross_q_b.data()}}, normed_.data(), n_, {q_.data()}, head_dims());
    const std::int64_t rows = n_ * heads;
    std::vector<std::size_t> captured;  // places in capture_->heads of this layer's heads
    if (capture_)
      for (std::size_t i = 0; i < capture_->heads.size(); ++i)
        if (capture_->heads[i].first == static_cast<std::int32_t>(layer)) captured.push_back(i);
    if (captured.empty()) {
      // One phase: the query product in tasks of one head's rows (the leads), then tasks of one
      // query row and head over one block of positions, each once its head's query is done; a
      // block leaves its largest score, the sum of its exponentials and its values weighted by
      // them, and the blocks are joined before the output projection.
      parts_.resize(static_cast<std::size_t>(rows * blocks_ * (head_dims() + 2)));
      phases_.push_back({heads + heads * blocks_ * groups(),
                         norm_then(l.cross_ln_w, l.cross_ln_b, cq),
                         [this, layer, &cq, heads](std::int64_t task) {
                           if (task < heads) return cq.run(task);
                           const TokenGroup g = group_of(task - heads);
                           for (std::int64_t t = g.t0; t < g.t1; ++t)
                             cross_block(layer, t, g.h, g.block);
                         },
                         heads,
                         [this, heads](std::int64_t task) {
                           const std::int64_t h = group_of(task - heads).h;
                           return std::pair{h, h + 1};
                         },
                         [this, layer, &cq, heads](std::int64_t task) {
                           if (task < heads) return cq.warm(task);
                           const TokenGroup g = group_of(task - heads);
                           warm_block(layer, g.h, g.block);
                         }});
      add_residual_product(l.cross_out, l.cross_out_b, attended_, [this] { join_blocks(); });
      return;
    }
    phases_.push_back({cq.count(), norm_then(l.cross_ln_w, l.cross_ln_b, cq),
                       [&cq](std::int64_t task) { cq.run(task); }});
    // With weights to capture: the scores of every block, their softmax (and copies of the
    // captured heads'), then the weighted values.
    weights_.resize(static_cast<std::size_t>(rows * cross_.n_ctx));
    kept_.emplace_back();
    auto& kept = kept_.back();
    std::vector<float*> by_head(static_cast<std::size_t>(w_.n_head), nullptr);
    for (std::size_t i : captured) {
      kept.emplace_back(i, Matrix(static_cast<std::size_t>(n_ * cross_.n_ctx)));
      by_head[static_cast<std::size_t>(capture_->heads[i].second)] = kept.back().second.data();
    }
    phases_.push_back({heads * blocks_ * groups(), {}, [this, layer](std::int64_t task) {
                         const TokenGroup g = group_of(task);
                         for (std::int64_t t = g.t0; t < g.t1; ++t)
                           cross_scores(layer, t, g.h, g.block);
                       }});
    phases_.push_back({rows, {}, [this, by_head](std::int64_t row) {
                         float* w = weights_.data() + row * cross_.n_ctx;
                         softmax_in_place(w, cross_.n_ctx);
                         if (float* keep = by_head[static_cast<std::size_t>(row % w_.n_head)])
                           std::copy(w, w + cross_.n_ctx, keep + (row / w_.n_head) * cross_.n_ctx);
                       }});
    const std::int64_t dims = std::min(head_dims(), kDimsPerTask);
    const std::int64_t per_head = (head_dims() + dims - 1) / dims;
    phases_.push_back({heads * per_head * groups(),
                       [this] { std::fill(attended_.begin(), attended_.end(), 0.0f); },
                       [this, layer, dims, per_head](std::int64_t task) {
                         cross_values(layer, task, dims, per_head);
                       }});
    add_residual_product(l.cross_out, l.cross_out_b, attended_, [this, &kept] {
      for (auto& [index, weights] : kept) capture_->take(index, weights);
    });
  }

  std::int64_t head_dims() const { return w_.n_state / w_.n_head; }

  // The cross-attention's tasks over a batch: per head and block of positions (or of the
  // outputs' dimensions), the tokens [t0, t1) of one group of at most kTokensPerTask. Each token
  // is computed as it would be alone: the grouping changes which thread sums it, not how.
  struct TokenGroup {
    std::int64_t h, block, t0, t1;
  };
  std::int64_t groups() const { return (n_ + kTokensPerTask - 1) / kTokensPerTask; }
  TokenGroup group_of(std::int64_t task, std::int64_t per_head = 0) const {
    const std::int64_t blocks = per_head > 0 ? per_head : blocks_;
    const std::int64_t g = task % groups();
    const std::int64_t t0 = g * kTokensPerTask;
    return {task / groups() / blocks, task / groups() % blocks, t0,
            std::min(n_, t0 + kTokensPerTask)};
  }
  // Token t's query of head h times 1 / sqrt(d), in a buffer of the calling thread's.
  const float* scaled_query(std::int64_t t, std::int64_t h) const {
    const std::int64_t d = head_dims();
    const float by = 1.0f / std::sqrt(static_cast<float>(d));
    thread_local Matrix scaled;
    scaled.resize(static_cast<std::size_t>(d));
    const float* qh = q_.data() + t * w_.n_state + h * d;
    for (std::int64_t i = 0; i < d; ++i) scaled[static_cast<std::size_t>(i)] = by * qh[i];
    return scaled.data();
  }

  // The cross-attention keys and values are stored by dimension in tiles (see position_tiles):
  // the scores of a block of positions are products of the query with its key tile's strips,
  // each read in one stream, and the block's weighted values one product with a value tile.
  // Token t's scores, softmax terms and weighted values for head h over one block of positions.
  void cross_block(std::size_t layer, std::int64_t t, std::int64_t h, std::int64_t block) {
    const TimedWork timed(Work::attention);
    const std::int64_t d = head_dims();
    const std::int64_t row = t * w_.n_head + h;
    const std::int64_t j0 = block * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, cross_.n_ctx - j0);
    thread_local Matrix scores;
    scores.resize(static_cast<std::size_t>(kPositionBlock));
    const std::int64_t tile = h * d * cross_.n_ctx + j0 * d;
    key_scores(cross_.k[layer].data() + tile, width, scaled_query(t, h), d, scores.data());
    float* part = parts_.data() + (row * blocks_ + block) * (d + 2);
    {
      const TimedWork softmax(Work::softmax);
      part[0] = max_f32(scores.data(), width);
      part[1] = exp_shifted(scores.data(), width, part[0]);
    }
    dot_rows(GgmlType::f16, reinterpret_cast<const std::uint8_t*>(cross_.v[layer].data() + tile),
             static_cast<std::size_t>(width) * 2, d, scores.data(), nullptr, width, part + 2);
  }

  // Asks for the key and value tiles of head h's block of positions that cross_block() reads.
  void warm_block(std::size_t layer, std::int64_t h, std::int64_t block) const {
    const TimedWork timed(Work::attention);
    const std::int64_t d = head_dims();
    const std::int64_t j0 = block * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, cross_.n_ctx - j0);
    const std::int64_t tile = h * d * cross_.n_ctx + j0 * d;
    const auto bytes = static_cast<std::size_t>(d * width) * 2;
    warm_bytes(cross_.k[layer].data() + tile, bytes);
    warm_bytes(cross_.v[layer].data() + tile, bytes);
  }

  // The blocks of each row and head into attended_, in order.
  void join_blocks() {
    const TimedWork timed(Work::softmax);
    const std::int64_t d = head_dims();
    const std::int64_t stride = d + 2;
    std::fill(attended_.begin(), attended_.end(), 0.0f);
    for (std::int64_t row = 0; row < n_ * w_.n_head; ++row) {
      const float* first = parts_.data() + row * blocks_ * stride;
      float top = first[0];
      for (std::int64_t b = 1; b < blocks_; ++b) top = std::max(top, first[b * stride]);
      float total = 0.0f;
      for (std::int64_t b = 0; b < blocks_; ++b)
        total += first[b * stride + 1] * std::exp(first[b * stride] - top);
      float* o = attended_.data() + (row / w_.n_head) * w_.n_state + (row % w_.n_head) * d;
      for (std::int64_t b = 0; b < blocks_; ++b) {
        const float* part = first + b * stride;
        const float weight = std::exp(part[0] - top) / total;
        for (std::int64_t i = 0; i < d; ++i) o[i] += weight * part[2 + i];
      }
    }
  }

  void cross_scores(std::size_t layer, std::int64_t t, std::int64_t h, std::int64_t block) {
    const TimedWork timed(Work::attention);
    const std::int64_t d = head_dims();
    const std::int64_t row = t * w_.n_head + h;
    const std::int64_t j0 = block * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, cross_.n_ctx - j0);
    key_scores(cross_.k[layer].data() + h * d * cross_.n_ctx + j0 * d, width, scaled_query(t, h), d,
               weights_.data() + row * cross_.n_ctx + j0);
  }

  // kDimsPerTask output values of one head for a group of tokens, each summed block by block of
  // the tiles in order; a block's value rows are read for the whole group.
  void cross_values(std::size_t layer, std::int64_t task, std::int64_t dims,
                    std::int64_t per_head) {
    const TimedWork timed(Work::attention);
    const std::int64_t d = head_dims();
    const std::int64_t n_ctx = cross_.n_ctx;
    const TokenGroup g = group_of(task, per_head);
    const std::int64_t i0 = g.block * dims;
    const std::int64_t count = std::min(d, i0 + dims) - i0;
    float part[kDimsPerTask];
    for (std::int64_t j0 = 0; j0 < n_ctx; j0 += kPositionBlock) {
      const std::int64_t width = std::min(kPositionBlock, n_ctx - j0);
      const auto* tile = reinterpret_cast<const std::uint8_t*>(
          cross_.v[layer].data() + g.h * d * n_ctx + j0 * d + i0 * width);
      for (std::int64_t t = g.t0; t < g.t1; ++t) {
        const std::int64_t row = t * w_.n_head + g.h;
        dot_rows(GgmlType::f16, tile, static_cast<std::size_t>(width) * 2, count,
                 weights_.data() + row * n_ctx + j0, nullptr, width, part);
        float* o = attended_.data() + t * w_.n_state + g.h * d + i0;
        for (std::int64_t i = 0; i < count; ++i) o[i] += part[i];
      }
    }
  }

  void add_mlp(std::size_t layer) {
    const DecoderLayer& l = w_.layers[layer];
    const std::int64_t width = l.mlp0.rows;
    // For one token, tasks of whole blocks of 32 outputs, a few a thread, so that each quantises
    // its own piece of the down projection's input: no thread quantises all of it while the
    // others wait.
    const bool pieces = n_ == 1;
    const std::int64_t want = 4 * pool_.size();
    const std::int64_t rows = pieces ? ((width + want - 1) / want + 31) / 32 * 32 : 0;
    ProductTasks& up =
        product({{&l.mlp0, l.mlp0_b.data()}}, normed_.data(), n_, {hidden_.data()}, rows);
    ProductTasks& down = residual_product(l.mlp2, l.mlp2_b, hidden_);
    // GELU on each task's outputs while they are still in the cache.
    phases_.push_back({up.count(),
                       norm_then(l.mlp_ln_w, l.mlp_ln_b, up),
                       [this, &up, &down, width, pieces](std::int64_t task) {
                         up.run(task);
                         const auto r = up.range(task);
                         for (std::int64_t t = 0; t < n_; ++t)
                           gelu_exact(hidden_.data() + t * width + r.begin, r.end - r.begin);
                         if (pieces) down.prepare(r.begin, r.end);
                       },
                       0,
                       {},
                       [&up](std::int64_t task) { up.warm(task); }});
    add_residual_phase(down, {}, !pieces);
  }

  ThreadPool& pool_;
  const DecoderWeights& w_;
  const CrossCache& cross_;
  SelfCache& cache_;
  Matrix& x_;
  const std::int64_t n_;
  const CrossAttentionCapture* capture_;
  std::int64_t blocks_ = 0;
  bool residual_ = false;  // while building: projected_ awaits its sum into x
  Matrix normed_, q_, k_, v_, attended_, projected_, hidden_, parts_, weights_;
  std::deque<ProductTasks> products_;
  std::deque<std::vector<std::pair<std::size_t, Matrix>>> kept_;
  std::vector<ThreadPool::Phase> phases_;
};

}  // namespace

DecoderWeights DecoderWeights::from(const WhisperModelFile& model) {
  const auto& h = model.hparams();
  DecoderWeights w;
  w.n_state = h.n_text_state;
  w.n_head = h.n_text_head;
  w.n_text_ctx = h.n_text_ctx;
  w.n_vocab = h.n_vocab;
  w.token_embedding = WeightMatrix::of(tensor(model, "decoder.token_embedding.weight"));
  w.positional_embedding = vector_values(tensor(model, "decoder.positional_embedding"));
  w.ln_w = vector_values(tensor(model, "decoder.ln.weight"));
  w.ln_b = vector_values(tensor(model, "decoder.ln.bias"));
  for (std::int32_t i = 0; i < h.n_text_layer; ++i) {
    const std::string p = fmt::format("decoder.blocks.{}.", i);
    const auto vec = [&](const std::string& name) {
      return vector_values(tensor(model, p + name));
    };
    const auto mat = [&](const std::string& name) {
      return WeightMatrix::of(tensor(model, p + name));
    };
    DecoderLayer l;
    l.attn_ln_w = vec("attn_ln.weight");
    l.attn_ln_b = vec("attn_ln.bias");
    l.cross_ln_w = vec("cross_attn_ln.weight");
    l.cross_ln_b = vec("cross_attn_ln.bias");
    l.mlp_ln_w = vec("mlp_ln.weight");
    l.mlp_ln_b = vec("mlp_ln.bias");
    l.attn_q = mat("attn.query.weight");
    l.attn_k = mat("attn.key.weight");
    l.attn_v = mat("attn.value.weight");
    l.attn_out = mat("attn.out.weight");
    l.cross_q = mat("cross_attn.query.weight");
    l.cross_k = mat("cross_attn.key.weight");
    l.cross_v = mat("cross_attn.value.weight");
    l.cross_out = mat("cross_attn.out.weight");
    l.mlp0 = mat("mlp.0.weight");
    l.mlp2 = mat("mlp.2.weight");
    l.attn_q_b = vec("attn.query.bias");
    l.attn_v_b = vec("attn.value.bias");
    l.attn_out_b = vec("attn.out.bias");
    l.cross_q_b = vec("cross_attn.query.bias");
    l.cross_v_b = vec("cross_attn.value.bias");
    l.cross_out_b = vec("cross_attn.out.bias");
    l.mlp0_b = vec("mlp.0.bias");
    l.mlp2_b = vec("mlp.2.bias");
    w.layers.push_back(std::move(l));
  }
  return w;
}

CrossCache compute_cross_cache(ThreadPool& pool, const DecoderWeights& w,
                               const EncoderOutput& audio) {
  CrossCache c;
  c.n_ctx = audio.n_ctx;
  for (const auto& l : w.layers) {
    c.k.push_back(position_tiles(pool,
                                 linear(pool, audio.data.data(), audio.n_ctx, l.cross_k, nullptr),
                                 audio.n_ctx, w.n_state, w.n_head, kKeyStrip));
    c.v.push_back(position_tiles(
        pool, linear(pool, audio.data.data(), audio.n_ctx, l.cross_v, l.cross_v_b.data()),
        audio.n_ctx, w.n_state, w.n_head, 0));
  }
  return c;
}

Result<Matrix> decode_tokens(ThreadPool& pool, const DecoderWeights& w, const CrossCache& cross,
                             SelfCache& cache, std::span<const std::int32_t> tokens,
                             bool want_logits, const CrossAttentionCapture* capture) {
  const auto n = static_cast<std::int64_t>(tokens.size());
  if (n == 0) return fail("decode: no tokens");
  if (cache.n + n > w.n_text_ctx)
    return fail(
        fmt::format("decode: {} tokens exceed the text context of {}", cache.n + n, w.n_text_ctx));
  if (cross.k.size() != w.layers.size()) return fail("decode: no encoder output for this window");
  const std::int64_t state = w.n_state;
  Matrix x(static_cast<std::size_t>(n * state));
  for (std::int64_t t = 0; t < n; ++t) {
    const std::int32_t id = tokens[static_cast<std::size_t>(t)];
    if (id < 0 || id >= w.n_vocab) return fail(fmt::format("decode: token {} is out of range", id));
    dequantize(w.token_embedding.type, {w.token_embedding.row(id), w.token_embedding.row_bytes},
               std::span<float>(x.data() + t * state, static_cast<std::size_t>(state)));
    const float* pos = w.positional_embedding.data() + (cache.n + t) * state;
    for (std::int64_t i = 0; i < state; ++i) x[static_cast<std::size_t>(t * state + i)] += pos[i];
  }
  cache.k.resize(w.layers.size());
  cache.v.resize(w.layers.size());
  Matrix logits;
  StepPlan plan(pool, w, cross, cache, x, n, capture);
  for (std::size_t layer = 0; layer < w.layers.size(); ++layer) plan.add_layer(layer);
  plan.add_logits(want_logits ? &logits : nullptr);
  plan.run();
  cache.n += static_cast<std::int32_t>(n);
  return logits;
}

}  // namespace tolvanmere::stt::whisper
