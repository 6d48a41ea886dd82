#pragma once
// Whisper's text decoder on the CPU: token and positional embeddings, pre-norm blocks of causal
// self-attention (with a key-value cache), cross-attention over the encoder output (keys and
// values computed once per window) and an MLP, then the final norm and the logits through the
// tied token embedding. Caches hold halves, as the reference engine does.
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "stt/whisper/encoder.hpp"
#include "stt/whisper/model_file.hpp"
#include "stt/whisper/tensor_ops.hpp"
#include "stt/whisper/thread_pool.hpp"
#include "util/result.hpp"

namespace tolvanmere::stt::whisper {

struct DecoderLayer {
  Matrix attn_ln_w, attn_ln_b, cross_ln_w, cross_ln_b, mlp_ln_w, mlp_ln_b;
  WeightMatrix attn_q, attn_k, attn_v, attn_out, cross_q, cross_k, cross_v, cross_out, mlp0, mlp2;
  Matrix attn_q_b, attn_v_b, attn_out_b, cross_q_b, cross_v_b, cross_out_b, mlp0_b, mlp2_b;
};

// Views of a checked model's decoder weights; the file must outlive them.
struct DecoderWeights {
  std::int32_t n_state = 0;
  std::int32_t n_head = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_vocab = 0;
  WeightMatrix token_embedding;
  Matrix positional_embedding;  // [n_text_ctx][n_state]
  Matrix ln_w, ln_b;
  std::vector<DecoderLayer> layers;

  static DecoderWeights from(const WhisperModelFile& model);
};

// Cross-attention keys and values of one window, per layer in halves, both stored by dimension
// in tiles of a block of positions per head, so that the scores and the weighted values of one
// block each read one contiguous piece.
struct CrossCache {
  std::int32_t n_ctx = 0;
  std::vector<std::vector<std::uint16_t>> k, v;
};

// Self-attention keys and values of the tokens decoded so far, per layer [n][n_state].
struct SelfCache {
  std::int32_t n = 0;
  std::vector<std::vector<std::uint16_t>> k, v;
};

CrossCache compute_cross_cache(ThreadPool& pool, const DecoderWeights& w,
                               const EncoderOutput& audio);

// Receives the softmaxed cross-attention weights [n_tokens][n_audio_ctx] of the listed
// (layer, head) pairs; `index` is the pair's place in the list.
struct CrossAttentionCapture {
  std::vector<std::pair<std::int32_t, std::int32_t>> heads;
  std::function<void(std::size_t index, const Matrix& weights)> take;
};

// Runs `tokens` at the positions after the cached ones and appends their keys and values.
// Returns the logits of the last token when `want_logits`, else an empty matrix.
Result<Matrix> decode_tokens(ThreadPool& pool, const DecoderWeights& w, const CrossCache& cross,
                             SelfCache& cache, std::span<const std::int32_t> tokens,
                             bool want_logits, const CrossAttentionCapture* capture = nullptr);

}  // namespace tolvanmere::stt::whisper
