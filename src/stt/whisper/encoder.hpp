#pragma once
// Whisper's audio encoder on the CPU: two convolutions with GELU, the positional embedding, the
// transformer blocks and the final layer norm. Weights stay in the file's format and are
// converted a layer at a time just before its products: quantised ones to the panels of the
// products on 8-bit activations, the others to f32.
#include <cstdint>
#include <memory>
#include <vector>

#include "stt/whisper/mel.hpp"
#include "stt/whisper/model_file.hpp"
#include "stt/whisper/thread_pool.hpp"
#include "util/result.hpp"

namespace tolvanmere::stt::whisper {

struct EncoderOutput {
  std::int32_t n_ctx = 0;
  std::int32_t n_state = 0;
  // Row-major [n_ctx][n_state].
  std::vector<float> data;
};

// The encoder's working buffers. Every window of a model has the same shapes, so a caller that
// encodes window after window (a decoding state) keeps one: after the first window none of them
// is allocated, zeroed or faulted in again.
struct EncoderScratch {
  EncoderScratch();
  ~EncoderScratch();
  EncoderScratch(EncoderScratch&&) noexcept;
  EncoderScratch& operator=(EncoderScratch&&) noexcept;
  struct Buffers;
  std::unique_ptr<Buffers> buffers;
};

// Encodes the 2 * n_audio_ctx mel frames that start at `offset` (a frame index), on `pool` when
// given, else on the calling thread alone; in `scratch` when given, else in buffers of its own.
Result<EncoderOutput> encode(const WhisperModelFile& model, const MelSpectrogram& mel,
                             std::int32_t offset, ThreadPool* pool = nullptr,
                             EncoderScratch* scratch = nullptr);

}  // namespace tolvanmere::stt::whisper
