#include "stt/whisper/encoder.hpp"

#include <cblas.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "stt/whisper/kernels.hpp"
#include "stt/whisper/tensor_ops.hpp"

namespace tolvanmere::stt::whisper {

namespace {

// Queries per attention task: keeps each task's score rows small whatever the thread count.
constexpr std::int64_t kQueryBlock = 64;
constexpr std::int64_t kMlpRows = 512;

// The loader has checked every shape against the layout, so tensors are present and sized.
const TensorView& tensor(const WhisperModelFile& model, const std::string& name) {
  return *model.find(name);
}

Matrix apply(ThreadPool& pool, const WhisperModelFile& model, const Matrix& x, std::int64_t n,
             const std::string& weight, const std::string& bias) {
  const Matrix b = bias.empty() ? Matrix{} : vector_values(tensor(model, bias));
  return linear(pool, x.data(), n, WeightMatrix::of(tensor(model, weight)),
                bias.empty() ? nullptr : b.data());
}

Matrix norm(ThreadPool& pool, const WhisperModelFile& model, const Matrix& x, std::int64_t n,
            const std::string& prefix) {
  return layer_norm(pool, x, n, vector_values(tensor(model, prefix + ".weight")),
                    vector_values(tensor(model, prefix + ".bias")));
}

// Kernel-3, padding-1 convolution as a product: column t holds the 3 taps of every channel.
// `at(c, t)` reads input channel c at time t (zero outside 0..n_in); `release()` frees the input
// once the columns are built.
template <class At, class Release>
Matrix conv3(ThreadPool& pool, const WhisperModelFile& model, At at, Release release,
             std::int64_t channels, std::int64_t n_in, std::int64_t stride, std::int64_t& n_out,
             const std::string& name) {
  n_out = (n_in - 1) / stride + 1;
  Matrix cols(static_cast<std::size_t>(n_out * channels * 3));
  pool.parallel_for(n_out, 16, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t)
      for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t k = 0; k < 3; ++k) {
          const std::int64_t src = t * stride + k - 1;
          cols[static_cast<std::size_t>((t * channels + c) * 3 + k)] =
              src < 0 || src >= n_in ? 0.0f : at(c, src);
        }
  });
  release();
  Matrix y = apply(pool, model, cols, n_out, name + ".weight", name + ".bias");
  gelu(pool, y);
  return y;
}

// One head's keys and values packed for the panel product: keys as the weights of the scores
// (a row per position), values transposed (a row per dimension, a column per position).
struct HeadPanels {
  Matrix keys, values;
};

std::vector<HeadPanels> pack_heads(ThreadPool& pool, const Matrix& k, const Matrix& v,
                                   std::int64_t n, std::int64_t state, std::int64_t heads) {
  const std::int64_t d = state / heads;
  std::vector<HeadPanels> out(static_cast<std::size_t>(heads));
  pool.run(heads, [&](std::int64_t h) {
    auto& p = out[static_cast<std::size_t>(h)];
    p.keys.resize(static_cast<std::size_t>(panel_floats(n, d)));
    pack_panels(k.data() + h * d, state, n, d, p.keys.data(), 0, (n + kPanelRows - 1) / kPanelRows);
    p.values.resize(static_cast<std::size_t>(panel_floats(d, n)));
    pack_panels_transposed(v.data() + h * d, state, d, n, p.values.data());
  });
  return out;
}

// Takes the normalised input by value so that it is freed as soon as the projections exist.
Matrix self_attention(ThreadPool& pool, const WhisperModelFile& model, const std::string& p,
                      Matrix x, std::int64_t n, std::int64_t state, std::int64_t heads) {
  Matrix q = apply(pool, model, x, n, p + "query.weight", p + "query.bias");
  const Matrix k = apply(pool, model, x, n, p + "key.weight", "");
  const Matrix v = apply(pool, model, x, n, p + "value.weight", p + "value.bias");
  Matrix().swap(x);
  const std::int64_t d = state / heads;
  scale_f32(q.data(), static_cast<std::int64_t>(q.size()), 1.0f / std::sqrt(static_cast<float>(d)));
  const auto panels =
      has_gemm_panels() ? pack_heads(pool, k, v, n, state, heads) : std::vector<HeadPanels>{};
  Matrix merged(static_cast<std::size_t>(n * state));
  const std::int64_t blocks = (n + kQueryBlock - 1) / kQueryBlock;
  const int in = static_cast<int>(n);
  const int ld = static_cast<int>(state);
  pool.run(heads * blocks, [&](std::int64_t task) {
    const std::int64_t h = task / blocks;
    const std::int64_t r0 = (task % blocks) * kQueryBlock;
    const std::int64_t nr = std::min(kQueryBlock, n - r0);
    thread_local Matrix scores;
    scores.resize(static_cast<std::size_t>(nr * n));
    const float* qh = q.data() + r0 * state + h * d;
    float* out = merged.data() + r0 * state + h * d;
    if (!panels.empty()) {
      const auto& hp = panels[static_cast<std::size_t>(h)];
      gemm_panels(qh, state, nr, hp.keys.data(), n, d, nullptr, scores.data(), n);
      for (std::int64_t r = 0; r < nr; ++r) softmax_in_place(scores.data() + r * n, n);
      gemm_panels(scores.data(), n, nr, hp.values.data(), d, n, nullptr, out, state);
      return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(nr), in,
                static_cast<int>(d), 1.0f, qh, ld, k.data() + h * d, ld, 0.0f, scores.data(), in);
    for (std::int64_t r = 0; r < nr; ++r) softmax_in_place(scores.data() + r * n, n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nr),
                static_cast<int>(d), in, 1.0f, scores.data(), in, v.data() + h * d, ld, 0.0f, out,
                ld);
  });
  return apply(pool, model, merged, n, p + "out.weight", p + "out.bias");
}

void encoder_block(ThreadPool& pool, const WhisperModelFile& model, std::int32_t layer, Matrix& x,
                   std::int64_t n) {
  const auto& h = model.hparams();
  const std::string p = fmt::format("encoder.blocks.{}.", layer);
  add_into(x, self_attention(pool, model, p + "attn.", norm(pool, model, x, n, p + "attn_ln"), n,
                             h.n_audio_state, h.n_audio_head));
  // The MLP's hidden layer is four times as wide as the state: run it on blocks of rows so that
  // it never exists for the whole window at once.
  const Matrix m = norm(pool, model, x, n, p + "mlp_ln");
  // Both matrices are converted to f32 once for all the blocks.
  const auto w0 = convert_weights(pool, WeightMatrix::of(tensor(model, p + "mlp.0.weight")));
  const auto w2 = convert_weights(pool, WeightMatrix::of(tensor(model, p + "mlp.2.weight")));
  const Matrix b0 = vector_values(tensor(model, p + "mlp.0.bias"));
  const Matrix b2 = vector_values(tensor(model, p + "mlp.2.bias"));
  const std::int64_t state = h.n_audio_state;
  for (std::int64_t r0 = 0; r0 < n; r0 += kMlpRows) {
    const std::int64_t nr = std::min(kMlpRows, n - r0);
    Matrix hidden = linear_converted(pool, m.data() + r0 * state, nr, w0, b0.data());
    gelu(pool, hidden);
    const Matrix out = linear_converted(pool, hidden.data(), nr, w2, b2.data());
    for (std::int64_t i = 0; i < nr * state; ++i)
      x[static_cast<std::size_t>(r0 * state + i)] += out[static_cast<std::size_t>(i)];
  }
}

}  // namespace

Result<EncoderOutput> encode(const WhisperModelFile& model, const MelSpectrogram& mel,
                             std::int32_t offset, ThreadPool* pool) {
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
  const auto mel_at = [&](std::int64_t c, std::int64_t t) {
    return mel.at(static_cast<std::int32_t>(c), static_cast<std::int32_t>(offset + t));
  };
  std::int64_t n1 = 0;
  Matrix c1 = conv3(
      run, model, mel_at, [] {}, h.n_mels, frames, 1, n1, "encoder.conv1");
  const std::int64_t state = h.n_audio_state;
  const auto c1_at = [&](std::int64_t c, std::int64_t t) {
    return c1[static_cast<std::size_t>(t * state + c)];
  };
  std::int64_t n = 0;
  Matrix x = conv3(
      run, model, c1_at, [&] { Matrix().swap(c1); }, state, n1, 2, n, "encoder.conv2");
  add_into(x, vector_values(tensor(model, "encoder.positional_embedding")));
  for (std::int32_t layer = 0; layer < h.n_audio_layer; ++layer)
    encoder_block(run, model, layer, x, n);
  EncoderOutput out;
  out.n_ctx = static_cast<std::int32_t>(n);
  out.n_state = h.n_audio_state;
  out.data = norm(run, model, x, n, "encoder.ln_post");
  return out;
}

}  // namespace tolvanmere::stt::whisper
