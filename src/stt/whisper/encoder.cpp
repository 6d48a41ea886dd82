#include "stt/whisper/encoder.hpp"

#include <cblas.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "stt/whisper/ggml_types.hpp"
#include "stt/whisper/kernels.hpp"
#include "stt/whisper/tensor_ops.hpp"
#include "stt/whisper/work_times.hpp"

namespace tolvanmere::stt::whisper {

namespace {

// Queries per attention task, about this many and a whole number of the panel product's tiles:
// keeps each task's score rows small whatever the thread count.
constexpr std::int64_t kQueryBlock = 64;
// Rows of an MLP chunk: four of the products' blocks of rows.
constexpr std::int64_t kMlpRows = 384;
// Fewest rows of a layer norm's task.
constexpr std::int64_t kNormRows = 8;
// Floats in a cache line.
constexpr std::int64_t kLineFloats = Scratch::kAlignment / sizeof(float);

// The loader has checked every shape against the layout, so tensors are present and sized.
const TensorView& tensor(const WhisperModelFile& model, const std::string& name) {
  return *model.find(name);
}

void norm_into(ThreadPool& pool, const WhisperModelFile& model, const float* x, std::int64_t n,
               const std::string& prefix, float* y) {
  layer_norm_into(pool, x, n, vector_values(tensor(model, prefix + ".weight")),
                  vector_values(tensor(model, prefix + ".bias")), y);
}

// x[t][r] += y[t][r] over rows [t0, t1) and columns [r0, r1) of [n][width] rows.
void add_rows(float* x, const float* y, std::int64_t width, std::int64_t t0, std::int64_t t1,
              std::int64_t r0, std::int64_t r1) {
  for (std::int64_t t = t0; t < t1; ++t)
    for (std::int64_t r = r0; r < r1; ++r) x[t * width + r] += y[t * width + r];
}

using Finish = decltype(TallProduct::finish);

// Kernel-3, padding-1 convolution as a product: column t holds the 3 taps of every channel.
// `at(c, t)` reads input channel c at time t (zero outside 0..n_in). The output, GELU applied,
// goes to y ([n_out][rows of w]); `then`, when set, runs on each block of it after GELU.
template <class At>
std::int64_t conv3(ThreadPool& pool, const WhisperModelFile& model, At at, std::int64_t channels,
                   std::int64_t n_in, std::int64_t stride, const std::string& bias,
                   const ConvertedWeights& w, Scratch& columns, float* y, const Finish& then = {}) {
  const std::int64_t n_out = (n_in - 1) / stride + 1;
  float* cols = columns.get(n_out * channels * 3);
  pool.parallel_for(n_out, 16, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t)
      for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t k = 0; k < 3; ++k) {
          const std::int64_t src = t * stride + k - 1;
          cols[(t * channels + c) * 3 + k] = src < 0 || src >= n_in ? 0.0f : at(c, src);
        }
  });
  const Matrix b = vector_values(tensor(model, bias));
  const std::int64_t width = w.rows;
  const TallProduct p{&w, b.data(), y, width,
                      [&](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
                        for (std::int64_t t = t0; t < t1; ++t)
                          gelu_exact(y + t * width + r0, r1 - r0);
                        if (then) then(t0, t1, r0, r1);
                      }};
  tall_products(pool, cols, n_out, std::span(&p, 1));
  return n_out;
}

// x[t][r] += positions[t][r] over rows [t0, t1) and columns [r0, r1), read from the tensor as
// stored: a quantised row's values come in blocks, so the whole blocks holding the columns are
// converted (a product's blocks of outputs need not start or end on one).
void add_positions(const TensorView& positions, std::int64_t width, float* x, std::int64_t t0,
                   std::int64_t t1, std::int64_t r0, std::int64_t r1) {
  const std::size_t row_bytes = positions.data.size() / static_cast<std::size_t>(positions.ne[1]);
  const auto per_block = static_cast<std::int64_t>(ggml_block_values(positions.type));
  const std::int64_t first = r0 / per_block * per_block;
  const std::int64_t last = (r1 + per_block - 1) / per_block * per_block;
  const std::size_t skip = *ggml_data_bytes(positions.type, static_cast<std::size_t>(first));
  thread_local Matrix row;
  row.resize(static_cast<std::size_t>(last - first));
  for (std::int64_t t = t0; t < t1; ++t) {
    convert_row(positions.type,
                positions.data.data() + static_cast<std::size_t>(t) * row_bytes + skip, row.data(),
                last - first);
    float* into = x + t * width;
    for (std::int64_t r = r0; r < r1; ++r) into[r] += row[static_cast<std::size_t>(r - first)];
  }
}

// One head's keys and values packed for the panel product: keys as the weights of the scores
// (a row per position), values transposed (a row per dimension, a column per position).
struct HeadPanels {
  Scratch keys, values;
};

// A layer's buffers, kept from one layer to the next: every layer has the same shapes, so
// after the first no buffer is allocated, zeroed or faulted in again.
struct LayerScratch {
  ConvertedWeights q, k, v, out, mlp0, mlp2;
  Scratch normed, queries, keys, values, merged, hidden;
  std::vector<HeadPanels> heads;
};

// Packs one head's keys (even tasks) or values (odd tasks) for the panel product: keys and
// values of a head are separate tasks, so that six heads still keep eight threads busy.
void pack_head(const float* k, const float* v, std::int64_t n, std::int64_t state,
               std::int64_t heads, std::int64_t task, std::vector<HeadPanels>& out) {
  const TimedWork timed(Work::packing);
  const std::int64_t d = state / heads;
  const std::int64_t h = task / 2;
  auto& p = out[static_cast<std::size_t>(h)];
  if (task % 2 == 0)
    pack_panels(k + h * d, state, n, d, p.keys.get(panel_floats(n, d)), 0,
                (n + panel_rows() - 1) / panel_rows());
  else
    pack_panels_transposed(v + h * d, state, d, n, p.values.get(panel_floats(d, n)));
}

// Self-attention of the normalised rows in `s.normed`, its output projection added into x. The
// query, key and value products run in one loop (the queries scaled there), as do the output
// projection and the residual sum.
void self_attention(ThreadPool& pool, const WhisperModelFile& model, const std::string& p,
                    LayerScratch& s, float* x, std::int64_t n, std::int64_t state,
                    std::int64_t heads) {
  const std::int64_t d = state / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const Matrix bq = vector_values(tensor(model, p + "query.bias"));
  const Matrix bv = vector_values(tensor(model, p + "value.bias"));
  const Matrix bo = vector_values(tensor(model, p + "out.bias"));
  float* q = s.queries.get(n * state);
  float* k = s.keys.get(n * state);
  float* v = s.values.get(n * state);
  const TallProduct qkv[] = {
      {&s.q, bq.data(), q, state,
       [&](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
         for (std::int64_t t = t0; t < t1; ++t) scale_f32(q + t * state + r0, r1 - r0, scale);
       }},
      {&s.k, nullptr, k, state, {}},
      {&s.v, bv.data(), v, state, {}}};
  tall_products(pool, s.normed.data(), n, qkv);
  const bool panels = has_gemm_panels();
  if (panels) s.heads.resize(static_cast<std::size_t>(heads));
  float* merged = s.merged.get(n * state);
  const std::int64_t tile = panels ? panel_tile_rows() : 1;
  const std::int64_t query_block = (kQueryBlock + tile - 1) / tile * tile;
  const std::int64_t blocks = (n + query_block - 1) / query_block;
  const int in = static_cast<int>(n);
  const int ld = static_cast<int>(state);
  const auto attend = [&](std::int64_t task) {
    const TimedWork timed(Work::attention);
    const std::int64_t h = task / blocks;
    const std::int64_t r0 = (task % blocks) * query_block;
    const std::int64_t nr = std::min(query_block, n - r0);
    // Score rows padded to whole cache lines, so that the product writing them, the softmax and
    // the product reading them never split a vector across two lines.
    const std::int64_t lds = (n + kLineFloats - 1) / kLineFloats * kLineFloats;
    thread_local Scratch score_rows;
    float* scores = score_rows.get(nr * lds);
    const float* qh = q + r0 * state + h * d;
    float* out = merged + r0 * state + h * d;
    // The softmax's exponentials go into the product unnormalised and its d outputs a row are
    // divided by their sum, not the n scores.
    thread_local std::vector<float> inverse_sums;
    inverse_sums.resize(static_cast<std::size_t>(nr));
    const auto exponentials = [&] {
      const TimedWork softmax(Work::softmax);
      for (std::int64_t r = 0; r < nr; ++r) {
        float* row = scores + r * lds;
        inverse_sums[static_cast<std::size_t>(r)] = 1.0f / exp_shifted(row, n, max_f32(row, n));
      }
    };
    if (panels) {
      const auto& hp = s.heads[static_cast<std::size_t>(h)];
      gemm_panels(qh, state, nr, hp.keys.data(), n, d, nullptr, scores, lds);
      exponentials();
      gemm_panels(scores, lds, nr, hp.values.data(), d, n, nullptr, out, state);
    } else {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(nr), in,
                  static_cast<int>(d), 1.0f, qh, ld, k + h * d, ld, 0.0f, scores,
                  static_cast<int>(lds));
      exponentials();
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nr),
                  static_cast<int>(d), in, 1.0f, scores, static_cast<int>(lds), v + h * d, ld, 0.0f,
                  out, ld);
    }
    for (std::int64_t r = 0; r < nr; ++r)
      scale_f32(out + r * state, d, inverse_sums[static_cast<std::size_t>(r)]);
  };
  // One loop: with panels, the heads' packing first (the leads), each head's attention once its
  // own keys and values are packed.
  const std::int64_t leads = panels ? 2 * heads : 0;
  const ThreadPool::Phase attention{leads + heads * blocks,
                                    {},
                                    [&](std::int64_t task) {
                                      if (task < leads)
                                        return pack_head(k, v, n, state, heads, task, s.heads);
                                      attend(task - leads);
                                    },
                                    leads,
                                    [&](std::int64_t task) {
                                      const std::int64_t h = (task - leads) / blocks;
                                      return std::pair{2 * h, 2 * h + 2};
                                    }};
  pool.run_phases(std::span(&attention, 1));
  // The queries are done with: their buffer takes the projection.
  float* projected = q;
  const TallProduct out{&s.out, bo.data(), projected, state,
                        [&](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
                          add_rows(x, projected, state, t0, t1, r0, r1);
                        }};
  tall_products(pool, merged, n, std::span(&out, 1));
}

void encoder_block(ThreadPool& pool, const WhisperModelFile& model, std::int32_t layer, float* x,
                   std::int64_t n, LayerScratch& s) {
  const auto& h = model.hparams();
  const std::string p = fmt::format("encoder.blocks.{}.", layer);
  const std::int64_t state = h.n_audio_state;
  // Every matrix of the layer converted in one loop.
  const WeightMatrix w[] = {WeightMatrix::of(tensor(model, p + "attn.query.weight")),
                            WeightMatrix::of(tensor(model, p + "attn.key.weight")),
                            WeightMatrix::of(tensor(model, p + "attn.value.weight")),
                            WeightMatrix::of(tensor(model, p + "attn.out.weight")),
                            WeightMatrix::of(tensor(model, p + "mlp.0.weight")),
                            WeightMatrix::of(tensor(model, p + "mlp.2.weight"))};
  ConvertedWeights* const converted[] = {&s.q, &s.k, &s.v, &s.out, &s.mlp0, &s.mlp2};
  // The attention's norm in the same loop, in blocks of rows as layer_norm_into() splits them.
  const Matrix gamma = vector_values(tensor(model, p + "attn_ln.weight"));
  const Matrix beta = vector_values(tensor(model, p + "attn_ln.bias"));
  float* normed = s.normed.get(n * state);
  const std::int64_t rows =
      std::max<std::int64_t>(kNormRows, (n + 4 * pool.size() - 1) / (4 * pool.size()));
  convert_weights_each(pool, w, converted, (n + rows - 1) / rows, [&](std::int64_t task) {
    layer_norm_rows(x, task * rows, std::min(n, (task + 1) * rows), gamma, beta, normed);
  });
  self_attention(pool, model, p + "attn.", s, x, n, state, h.n_audio_head);
  // The MLP's hidden layer is four times as wide as the state: run it on chunks of rows so that
  // it never exists for the whole window at once. Each loop runs the up projection of one chunk
  // beside the down projection of the chunk before (two hidden buffers in turn), so that the
  // down projection's few tasks are never a loop of their own. Its tasks are four times as long
  // as the up projection's and come first, so that the short ones fill the loop's end. GELU runs
  // on each block of the hidden layer as it is written, the residual sum on each block of the
  // output.
  norm_into(pool, model, x, n, p + "mlp_ln", s.normed.get(n * state));
  const Matrix b0 = vector_values(tensor(model, p + "mlp.0.bias"));
  const Matrix b2 = vector_values(tensor(model, p + "mlp.2.bias"));
  const std::int64_t width = s.mlp0.rows;
  const std::int64_t chunk = std::min(kMlpRows, n);
  float* hidden[] = {s.hidden.get(2 * chunk * width), s.hidden.data() + chunk * width};
  // The keys are done with (packed, or read by the attention's products): their buffer takes the
  // MLP's output.
  float* out = s.keys.data();
  const std::int64_t chunks = (n + chunk - 1) / chunk;
  for (std::int64_t c = 0; c <= chunks; ++c) {
    std::vector<TallInput> inputs;
    std::vector<TallProduct> products;
    if (c > 0) {
      const std::int64_t first = (c - 1) * chunk;
      float* y = out + first * state;
      float* into = x + first * state;
      inputs.push_back({hidden[(c - 1) % 2], std::min(chunk, n - first)});
      products.push_back(
          {&s.mlp2, b2.data(), y, state,
           [y, into, state](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
             add_rows(into, y, state, t0, t1, r0, r1);
           }});
    }
    if (c < chunks) {
      float* h = hidden[c % 2];
      inputs.push_back({s.normed.data() + c * chunk * state, std::min(chunk, n - c * chunk)});
      products.push_back(
          {&s.mlp0, b0.data(), h, width,
           [h, width](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
             for (std::int64_t t = t0; t < t1; ++t) gelu_exact(h + t * width + r0, r1 - r0);
           }});
    }
    tall_products(pool, inputs, products);
  }
}

}  // namespace

struct EncoderScratch::Buffers {
  Scratch stream;  // the rows each layer adds into
  // The convolutions run before the first layer in the layers' buffers: no window holds both.
  LayerScratch layers;
};

EncoderScratch::EncoderScratch() : buffers(std::make_unique<Buffers>()) {}
EncoderScratch::~EncoderScratch() = default;
EncoderScratch::EncoderScratch(EncoderScratch&&) noexcept = default;
EncoderScratch& EncoderScratch::operator=(EncoderScratch&&) noexcept = default;

Result<EncoderOutput> encode(const WhisperModelFile& model, const MelSpectrogram& mel,
                             std::int32_t offset, ThreadPool* pool, EncoderScratch* scratch) {
  const auto& h = model.hparams();
  const std::int64_t frames = 2 * static_cast<std::int64_t>(h.n_audio_ctx);
  if (mel.n_mel != h.n_mels)
    return fail(
        fmt::format("encode: spectrogram has {} mel bands, the model {}", mel.n_mel, h.n_mels));
  if (offset < 0 || offset + frames > mel.n_len)
    return fail(fmt::format("encode: frames {}..{} lie outside the spectrogram's {}", offset,
                            offset + frames, mel.n_len));
  use_single_threaded_blas();
  ThreadPool local(1);
  ThreadPool& run = pool ? *pool : local;
  std::optional<EncoderScratch> own;
  if (!scratch || !scratch->buffers) scratch = &own.emplace();
  EncoderScratch::Buffers& b = *scratch->buffers;
  LayerScratch& s = b.layers;
  // The convolutions' weights go in those of two of a layer's products that are larger, their
  // columns in the attention's merged heads (which grow to three times their size), the first
  // one's output in the MLP's hidden rows (3072 rows of the state, the 3000 frames' worth).
  const WeightMatrix conv_w[] = {WeightMatrix::of(tensor(model, "encoder.conv1.weight")),
                                 WeightMatrix::of(tensor(model, "encoder.conv2.weight"))};
  ConvertedWeights* const conv_to[] = {&s.q, &s.mlp0};
  convert_weights_each(run, conv_w, conv_to);
  const std::int64_t state = h.n_audio_state;
  const auto mel_at = [&](std::int64_t c, std::int64_t t) {
    return mel.at(static_cast<std::int32_t>(c), static_cast<std::int32_t>(offset + t));
  };
  float* c1 = s.hidden.get(frames * state);
  const std::int64_t n1 =
      conv3(run, model, mel_at, h.n_mels, frames, 1, "encoder.conv1.bias", s.q, s.merged, c1);
  const auto c1_at = [&](std::int64_t c, std::int64_t t) { return c1[t * state + c]; };
  const std::int64_t n = (n1 - 1) / 2 + 1;
  float* x = b.stream.get(n * state);
  const TensorView& positions = tensor(model, "encoder.positional_embedding");
  conv3(run, model, c1_at, state, n1, 2, "encoder.conv2.bias", s.mlp0, s.merged, x,
        [&](std::int64_t t0, std::int64_t t1, std::int64_t r0, std::int64_t r1) {
          add_positions(positions, state, x, t0, t1, r0, r1);
        });
  for (std::int32_t layer = 0; layer < h.n_audio_layer; ++layer)
    encoder_block(run, model, layer, x, n, s);
  EncoderOutput out;
  out.n_ctx = static_cast<std::int32_t>(n);
  out.n_state = h.n_audio_state;
  out.data.resize(static_cast<std::size_t>(n * state));
  norm_into(run, model, x, n, "encoder.ln_post", out.data.data());
  return out;
}

}  // namespace tolvanmere::stt::whisper
