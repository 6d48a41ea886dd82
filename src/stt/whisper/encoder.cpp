#include "stt/whisper/encoder.hpp"

#include <cblas.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvanmere::stt::whisper {

namespace {

constexpr float kLayerNormEps = 1e-5f;

using Matrix = std::vector<float>;  // row-major, shape carried by the caller

// The loader has checked every shape against the layout, so tensors are present and sized.
const TensorView& tensor(const WhisperModelFile& model, const std::string& name) {
  return *model.find(name);
}

Matrix values(const TensorView& t) {
  Matrix out(static_cast<std::size_t>(t.n_values()));
  dequantize(t.type, t.data, out);
  return out;
}

// y[n][out] = x[n][in] * W^T + b, with W stored [out][in]: the outermost dimension is the
// output, the inner ones (one for a matrix, two for a convolution) flatten into the input.
Matrix linear(const Matrix& x, std::int64_t n, const TensorView& w, const TensorView* b) {
  const std::int64_t out = w.ne[static_cast<std::size_t>(w.n_dims - 1)];
  const std::int64_t in = w.n_values() / out;
  const Matrix weights = values(w);
  Matrix y(static_cast<std::size_t>(n * out), 0.0f);
  if (b) {
    const Matrix bias = values(*b);
    for (std::int64_t r = 0; r < n; ++r) std::copy(bias.begin(), bias.end(), y.begin() + r * out);
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), static_cast<int>(out),
              static_cast<int>(in), 1.0f, x.data(), static_cast<int>(in), weights.data(),
              static_cast<int>(in), b ? 1.0f : 0.0f, y.data(), static_cast<int>(out));
  return y;
}

void gelu(Matrix& x) {
  for (float& v : x) v = 0.5f * v * (1.0f + std::erf(v / std::sqrt(2.0f)));
}

Matrix layer_norm(const Matrix& x, std::int64_t n, const TensorView& g, const TensorView& b) {
  const std::int64_t d = g.ne[0];
  const Matrix gamma = values(g);
  const Matrix beta = values(b);
  Matrix y(x.size());
  for (std::int64_t r = 0; r < n; ++r) {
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
  return y;
}

// Kernel-3, padding-1 convolution as a product: column t holds the 3 taps of every channel.
// `at(c, t)` reads input channel c at time t (zero outside 0..n_in).
template <class At>
Matrix conv3(At at, std::int64_t channels, std::int64_t n_in, std::int64_t stride,
             std::int64_t& n_out, const TensorView& w, const TensorView& b) {
  n_out = (n_in - 1) / stride + 1;
  Matrix cols(static_cast<std::size_t>(n_out * channels * 3));
  for (std::int64_t t = 0; t < n_out; ++t)
    for (std::int64_t c = 0; c < channels; ++c)
      for (std::int64_t k = 0; k < 3; ++k) {
        const std::int64_t src = t * stride + k - 1;
        cols[static_cast<std::size_t>((t * channels + c) * 3 + k)] =
            src < 0 || src >= n_in ? 0.0f : at(c, src);
      }
  Matrix y = linear(cols, n_out, w, &b);
  gelu(y);
  return y;
}

void softmax_rows(float* m, std::int64_t rows, std::int64_t cols) {
  for (std::int64_t r = 0; r < rows; ++r) {
    float* row = m + r * cols;
    const float top = *std::max_element(row, row + cols);
    double sum = 0.0;
    for (std::int64_t i = 0; i < cols; ++i) sum += (row[i] = std::exp(row[i] - top));
    for (std::int64_t i = 0; i < cols; ++i) row[i] = static_cast<float>(row[i] / sum);
  }
}

Matrix self_attention(const WhisperModelFile& model, const std::string& p, const Matrix& x,
                      std::int64_t n, std::int64_t state, std::int64_t heads) {
  const Matrix q =
      linear(x, n, tensor(model, p + "query.weight"), &tensor(model, p + "query.bias"));
  const Matrix k = linear(x, n, tensor(model, p + "key.weight"), nullptr);
  const Matrix v =
      linear(x, n, tensor(model, p + "value.weight"), &tensor(model, p + "value.bias"));
  const std::int64_t d = state / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  Matrix scores(static_cast<std::size_t>(n * n));
  Matrix merged(static_cast<std::size_t>(n * state));
  const int in = static_cast<int>(n);
  const int ld = static_cast<int>(state);
  for (std::int64_t h = 0; h < heads; ++h) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, in, in, static_cast<int>(d), scale,
                q.data() + h * d, ld, k.data() + h * d, ld, 0.0f, scores.data(), in);
    softmax_rows(scores.data(), n, n);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, in, static_cast<int>(d), in, 1.0f,
                scores.data(), in, v.data() + h * d, ld, 0.0f, merged.data() + h * d, ld);
  }
  return linear(merged, n, tensor(model, p + "out.weight"), &tensor(model, p + "out.bias"));
}

void add_into(Matrix& x, const Matrix& y) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

void encoder_block(const WhisperModelFile& model, std::int32_t layer, Matrix& x, std::int64_t n) {
  const auto& h = model.hparams();
  const std::string p = fmt::format("encoder.blocks.{}.", layer);
  const Matrix a =
      layer_norm(x, n, tensor(model, p + "attn_ln.weight"), tensor(model, p + "attn_ln.bias"));
  add_into(x, self_attention(model, p + "attn.", a, n, h.n_audio_state, h.n_audio_head));
  const Matrix m =
      layer_norm(x, n, tensor(model, p + "mlp_ln.weight"), tensor(model, p + "mlp_ln.bias"));
  Matrix hidden = linear(m, n, tensor(model, p + "mlp.0.weight"), &tensor(model, p + "mlp.0.bias"));
  gelu(hidden);
  add_into(x,
           linear(hidden, n, tensor(model, p + "mlp.2.weight"), &tensor(model, p + "mlp.2.bias")));
}

}  // namespace

Result<EncoderOutput> encode(const WhisperModelFile& model, const MelSpectrogram& mel,
                             std::int32_t offset) {
  const auto& h = model.hparams();
  const std::int64_t frames = 2 * static_cast<std::int64_t>(h.n_audio_ctx);
  if (mel.n_mel != h.n_mels)
    return fail(
        fmt::format("encode: spectrogram has {} mel bands, the model {}", mel.n_mel, h.n_mels));
  if (offset < 0 || offset + frames > mel.n_len)
    return fail(fmt::format("encode: frames {}..{} lie outside the spectrogram's {}", offset,
                            offset + frames, mel.n_len));
  const auto mel_at = [&](std::int64_t c, std::int64_t t) {
    return mel.at(static_cast<std::int32_t>(c), static_cast<std::int32_t>(offset + t));
  };
  std::int64_t n1 = 0;
  const Matrix c1 = conv3(mel_at, h.n_mels, frames, 1, n1, tensor(model, "encoder.conv1.weight"),
                          tensor(model, "encoder.conv1.bias"));
  const std::int64_t state = h.n_audio_state;
  const auto c1_at = [&](std::int64_t c, std::int64_t t) {
    return c1[static_cast<std::size_t>(t * state + c)];
  };
  std::int64_t n = 0;
  Matrix x = conv3(c1_at, state, n1, 2, n, tensor(model, "encoder.conv2.weight"),
                   tensor(model, "encoder.conv2.bias"));
  add_into(x, values(tensor(model, "encoder.positional_embedding")));
  for (std::int32_t layer = 0; layer < h.n_audio_layer; ++layer) encoder_block(model, layer, x, n);
  EncoderOutput out;
  out.n_ctx = static_cast<std::int32_t>(n);
  out.n_state = h.n_audio_state;
  out.data = layer_norm(x, n, tensor(model, "encoder.ln_post.weight"),
                        tensor(model, "encoder.ln_post.bias"));
  return out;
}

}  // namespace tolvanmere::stt::whisper
