#include "stt/whisper/decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "stt/whisper/kernels.hpp"

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int64_t kMinParallelMacs = 1 << 13;
// Cross-attention work items: positions per score task, output dimensions per output task.
constexpr std::int64_t kPositionBlock = 256;
constexpr std::int64_t kDimsPerTask = 16;

const TensorView& tensor(const WhisperModelFile& model, const std::string& name) {
  return *model.find(name);
}

// Appends rows [n][state] of `values` to a half cache.
void append_half(std::vector<std::uint16_t>& cache, const Matrix& values) {
  const std::size_t old = cache.size();
  cache.resize(old + values.size());
  to_fp16(values.data(), cache.data() + old, static_cast<std::int64_t>(values.size()));
}

// Attention of the query rows `q` [n][state] over `n_keys` cached keys and values per head.
// Query t sees keys 0..limit(t).
template <class Limit>
Matrix attend(ThreadPool& pool, const Matrix& q, std::int64_t n, std::int64_t state,
              std::int64_t heads, const std::uint16_t* k, const std::uint16_t* v,
              std::int64_t n_keys, Limit limit) {
  const std::int64_t d = state / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  Matrix out(static_cast<std::size_t>(n * state), 0.0f);
  // A head's keys are rows `state` halves apart: its scores are one pass of the row kernel over
  // them, and its output one pass of the column kernel over its values.
  const auto one = [&](std::int64_t task) {
    const std::int64_t t = task / heads;
    const std::int64_t h = task % heads;
    const std::int64_t seen = limit(t);
    thread_local Matrix scores, scaled;
    scores.resize(static_cast<std::size_t>(n_keys));
    scaled.resize(static_cast<std::size_t>(d));
    const float* qh = q.data() + t * state + h * d;
    for (std::int64_t i = 0; i < d; ++i) scaled[static_cast<std::size_t>(i)] = scale * qh[i];
    dot_rows(GgmlType::f16, reinterpret_cast<const std::uint8_t*>(k + h * d),
             static_cast<std::size_t>(state) * 2, seen, scaled.data(), nullptr, d, scores.data());
    softmax_in_place(scores.data(), seen);
    dot_columns_f16(v + h * d, state, scores.data(), seen, out.data() + t * state + h * d, d);
  };
  // Short attentions (a decoder step over a few cached tokens) stay on the caller.
  if (n * n_keys * state < kMinParallelMacs)
    for (std::int64_t task = 0; task < n * heads; ++task) one(task);
  else
    pool.run(n * heads, one);
  return out;
}

// Cross-attention of the query rows `q` [n][state] over the window's keys and values, which are
// stored by dimension in tiles (see position_tiles): the scores of a block of positions are one
// product of the query with one tile, read from memory in one stream, and each output value the
// sum over the blocks of one dot product with a row of a value tile.
// `capture_head(h)` gives a [n][n_ctx] buffer for the head's weights, or null.
template <class Capture>
Matrix cross_attend(ThreadPool& pool, const Matrix& q, std::int64_t n, std::int64_t state,
                    std::int64_t heads, const std::uint16_t* kt, const std::uint16_t* vt,
                    std::int64_t n_ctx, Capture capture_head) {
  const std::int64_t d = state / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  Matrix scaled(q.begin(), q.begin() + n * state);
  for (float& value : scaled) value *= scale;
  // Every weight is written before it is read: one buffer a calling thread, kept between steps
  // (named through a reference, so that the workers use the caller's).
  thread_local Matrix kept_weights;
  Matrix& weights = kept_weights;
  weights.resize(static_cast<std::size_t>(n * heads * n_ctx));
  const std::int64_t blocks = (n_ctx + kPositionBlock - 1) / kPositionBlock;
  pool.run(n * heads * blocks, [&](std::int64_t task) {
    const std::int64_t row = task / blocks;  // t * heads + h
    const std::int64_t h = row % heads;
    const std::int64_t j0 = (task % blocks) * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, n_ctx - j0);
    dot_columns_f16(kt + h * d * n_ctx + j0 * d, width,
                    scaled.data() + (row / heads) * state + h * d, d,
                    weights.data() + row * n_ctx + j0, width);
  });
  pool.parallel_for(n * heads, 4, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t row = begin; row < end; ++row) {
      float* w = weights.data() + row * n_ctx;
      softmax_in_place(w, n_ctx);
      if (float* keep = capture_head(row % heads))
        std::copy(w, w + n_ctx, keep + (row / heads) * n_ctx);
    }
  });
  Matrix out(static_cast<std::size_t>(n * state), 0.0f);
  const std::int64_t dims = std::min(d, kDimsPerTask);
  const std::int64_t per_head = (d + dims - 1) / dims;
  pool.run(n * heads * per_head, [&](std::int64_t task) {
    const std::int64_t row = task / per_head;
    const std::int64_t h = row % heads;
    const std::int64_t t = row / heads;
    const std::int64_t i0 = (task % per_head) * dims;
    const std::int64_t count = std::min(d, i0 + dims) - i0;
    float* o = out.data() + t * state + h * d + i0;
    // Block by block of the tiles, in order.
    float part[kDimsPerTask];
    for (std::int64_t j0 = 0; j0 < n_ctx; j0 += kPositionBlock) {
      const std::int64_t width = std::min(kPositionBlock, n_ctx - j0);
      dot_rows(GgmlType::f16,
               reinterpret_cast<const std::uint8_t*>(vt + h * d * n_ctx + j0 * d + i0 * width),
               static_cast<std::size_t>(width) * 2, count, weights.data() + row * n_ctx + j0,
               nullptr, width, part);
      for (std::int64_t i = 0; i < count; ++i) o[i] += part[i];
    }
  });
  return out;
}

// Cross-attention as one parallel loop: a task is one query row and head over one block of
// positions, and leaves the block's largest score, the sum of its exponentials and its values
// weighted by them; the blocks are then joined on the calling thread. The blocks are fixed, so
// the sums never depend on the thread count.
Matrix cross_attend_merged(ThreadPool& pool, const Matrix& q, std::int64_t n, std::int64_t state,
                           std::int64_t heads, const std::uint16_t* kt, const std::uint16_t* vt,
                           std::int64_t n_ctx) {
  const std::int64_t d = state / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const std::int64_t blocks = (n_ctx + kPositionBlock - 1) / kPositionBlock;
  // Per task: the largest score, the sum, then d weighted values.
  const std::int64_t stride = d + 2;
  thread_local Matrix kept_parts;
  Matrix& parts = kept_parts;
  parts.resize(static_cast<std::size_t>(n * heads * blocks * stride));
  pool.run(n * heads * blocks, [&](std::int64_t task) {
    const std::int64_t row = task / blocks;  // t * heads + h
    const std::int64_t h = row % heads;
    const std::int64_t j0 = (task % blocks) * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, n_ctx - j0);
    thread_local Matrix scores, scaled;
    scores.resize(static_cast<std::size_t>(kPositionBlock));
    scaled.resize(static_cast<std::size_t>(d));
    const float* qh = q.data() + (row / heads) * state + h * d;
    for (std::int64_t i = 0; i < d; ++i) scaled[static_cast<std::size_t>(i)] = scale * qh[i];
    dot_columns_f16(kt + h * d * n_ctx + j0 * d, width, scaled.data(), d, scores.data(), width);
    float* part = parts.data() + task * stride;
    part[0] = max_f32(scores.data(), width);
    part[1] = exp_shifted(scores.data(), width, part[0]);
    dot_rows(GgmlType::f16, reinterpret_cast<const std::uint8_t*>(vt + h * d * n_ctx + j0 * d),
             static_cast<std::size_t>(width) * 2, d, scores.data(), nullptr, width, part + 2);
  });
  Matrix out(static_cast<std::size_t>(n * state), 0.0f);
  for (std::int64_t row = 0; row < n * heads; ++row) {
    const float* first = parts.data() + row * blocks * stride;
    float top = first[0];
    for (std::int64_t b = 1; b < blocks; ++b) top = std::max(top, first[b * stride]);
    float total = 0.0f;
    for (std::int64_t b = 0; b < blocks; ++b)
      total += first[b * stride + 1] * std::exp(first[b * stride] - top);
    float* o = out.data() + (row / heads) * state + (row % heads) * d;
    for (std::int64_t b = 0; b < blocks; ++b) {
      const float* part = first + b * stride;
      const float weight = std::exp(part[0] - top) / total;
      for (std::int64_t i = 0; i < d; ++i) o[i] += weight * part[2 + i];
    }
  }
  return out;
}

// Keys or values [n][state] to halves in tiles for cross_attend: per head, per block of
// kPositionBlock positions, the block's [d][width] values stored by dimension in one piece, where
// width is the block's number of positions. The tile of head h for the block from position j0
// starts at (h * d * n + j0 * d).
std::vector<std::uint16_t> position_tiles(ThreadPool& pool, const Matrix& rows, std::int64_t n,
                                          std::int64_t state, std::int64_t heads) {
  const std::int64_t d = state / heads;
  const std::int64_t blocks = (n + kPositionBlock - 1) / kPositionBlock;
  std::vector<std::uint16_t> out(rows.size());
  pool.run(heads * blocks, [&](std::int64_t task) {
    const std::int64_t h = task / blocks;
    const std::int64_t j0 = (task % blocks) * kPositionBlock;
    const std::int64_t width = std::min(kPositionBlock, n - j0);
    Matrix tile(static_cast<std::size_t>(d * width));
    for (std::int64_t j = 0; j < width; ++j)
      for (std::int64_t i = 0; i < d; ++i)
        tile[static_cast<std::size_t>(i * width + j)] =
            rows[static_cast<std::size_t>((j0 + j) * state + h * d + i)];
    to_fp16(tile.data(), out.data() + h * d * n + j0 * d, d * width);
  });
  return out;
}

void decoder_block(ThreadPool& pool, const DecoderWeights& w, std::size_t layer,
                   const CrossCache& cross, SelfCache& cache, Matrix& x, std::int64_t n,
                   const CrossAttentionCapture* capture) {
  const DecoderLayer& l = w.layers[layer];
  const std::int64_t state = w.n_state;
  const std::int64_t past = cache.n;
  {
    const Matrix a = layer_norm(pool, x, n, l.attn_ln_w, l.attn_ln_b);
    const Projection qkv[] = {
        {&l.attn_q, l.attn_q_b.data()}, {&l.attn_k, nullptr}, {&l.attn_v, l.attn_v_b.data()}};
    const auto projected = linear_each(pool, a.data(), n, qkv);
    const Matrix& q = projected[0];
    append_half(cache.k[layer], projected[1]);
    append_half(cache.v[layer], projected[2]);
    const Matrix merged =
        attend(pool, q, n, state, w.n_head, cache.k[layer].data(), cache.v[layer].data(), past + n,
               [&](std::int64_t t) { return past + t + 1; });
    add_into(x, linear(pool, merged.data(), n, l.attn_out, l.attn_out_b.data()));
  }
  {
    const Matrix c = layer_norm(pool, x, n, l.cross_ln_w, l.cross_ln_b);
    const Matrix q = linear(pool, c.data(), n, l.cross_q, l.cross_q_b.data());
    // Buffers for the captured heads of this layer.
    std::vector<std::pair<std::size_t, Matrix>> kept;
    std::vector<float*> by_head(static_cast<std::size_t>(w.n_head), nullptr);
    if (capture) {
      for (std::size_t i = 0; i < capture->heads.size(); ++i)
        if (capture->heads[i].first == static_cast<std::int32_t>(layer)) {
          kept.emplace_back(i, Matrix(static_cast<std::size_t>(n * cross.n_ctx)));
        }
      for (std::size_t i = 0; i < kept.size(); ++i)
        by_head[static_cast<std::size_t>(capture->heads[kept[i].first].second)] =
            kept[i].second.data();
    }
    const Matrix merged =
        kept.empty()
            ? cross_attend_merged(pool, q, n, state, w.n_head, cross.k[layer].data(),
                                  cross.v[layer].data(), cross.n_ctx)
            : cross_attend(pool, q, n, state, w.n_head, cross.k[layer].data(),
                           cross.v[layer].data(), cross.n_ctx,
                           [&](std::int64_t h) { return by_head[static_cast<std::size_t>(h)]; });
    for (auto& [index, weights] : kept) capture->take(index, weights);
    add_into(x, linear(pool, merged.data(), n, l.cross_out, l.cross_out_b.data()));
  }
  {
    const Matrix m = layer_norm(pool, x, n, l.mlp_ln_w, l.mlp_ln_b);
    Matrix hidden = linear(pool, m.data(), n, l.mlp0, l.mlp0_b.data());
    gelu(pool, hidden);
    add_into(x, linear(pool, hidden.data(), n, l.mlp2, l.mlp2_b.data()));
  }
}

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
                                 audio.n_ctx, w.n_state, w.n_head));
    c.v.push_back(position_tiles(
        pool, linear(pool, audio.data.data(), audio.n_ctx, l.cross_v, l.cross_v_b.data()),
        audio.n_ctx, w.n_state, w.n_head));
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
  for (std::size_t layer = 0; layer < w.layers.size(); ++layer)
    decoder_block(pool, w, layer, cross, cache, x, n, capture);
  cache.n += static_cast<std::int32_t>(n);
  if (!want_logits) return Matrix{};
  const Matrix last(x.end() - state, x.end());
  const Matrix normed = layer_norm(pool, last, 1, w.ln_w, w.ln_b);
  return linear(pool, normed.data(), 1, w.token_embedding, nullptr);
}

}  // namespace tolvanmere::stt::whisper
