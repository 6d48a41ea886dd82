#pragma once
// Whisper's log-mel front end: 16 kHz mono input, 25 ms periodic Hann frames every 10 ms, a
// 201-bin power spectrum mapped through the model file's mel filters, then log10, a floor 8
// below the peak and the (x + 4) / 4 scaling the models were trained on.
#include <cstdint>
#include <span>
#include <vector>

#include "stt/whisper/model_file.hpp"
#include "stt/whisper/thread_pool.hpp"
#include "util/result.hpp"

namespace tolvanmere::stt::whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHopLength = 160;
inline constexpr int kChunkSeconds = 30;
inline constexpr int kChunkFrames = kSampleRate * kChunkSeconds / kHopLength;  // 3000

struct MelSpectrogram {
  std::int32_t n_mel = 0;
  // Frames including the 30 s of trailing silence, so any window of kChunkFrames starting inside
  // the audio is complete.
  std::int32_t n_len = 0;
  // Frames that cover the audio itself.
  std::int32_t n_len_org = 0;
  // Row-major [n_mel][n_len].
  std::vector<float> data;

  float at(std::int32_t mel, std::int32_t frame) const {
    return data[static_cast<std::size_t>(mel) * static_cast<std::size_t>(n_len) +
                static_cast<std::size_t>(frame)];
  }
};

// The log-mel spectrogram of `samples` (16 kHz, mono, roughly -1..1). The audio is padded by
// reflecting 200 samples at the start and with zeros at the end (200 samples plus 30 s), as
// Whisper does. The frames are split among `pool`'s threads when given, else computed on the
// calling thread alone.
Result<MelSpectrogram> log_mel_spectrogram(std::span<const float> samples,
                                           const MelFilters& filters, ThreadPool* pool = nullptr);

}  // namespace tolvanmere::stt::whisper
