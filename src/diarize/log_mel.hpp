#pragma once
// The Sortformer front end: 128 log-mel energies per 10 ms frame of 16 kHz mono audio. Frame t
// is centred on sample 160·t; a range of frames equals the same rows computed over the whole
// signal, so a caller can work chunk by chunk.
#include <cstdint>
#include <expected>
#include <span>

#include "diarize/matrix.hpp"
#include "diarize/real_fft.hpp"
#include "diarize/sorvane_error.hpp"

namespace tolvanmere::diarize {

inline constexpr std::size_t kLogMelBands = 128;
inline constexpr std::size_t kLogMelHop = 160;

// Round a float to bfloat16 precision (nearest, ties to even); the result stays a float.
float round_to_bfloat16(float value);

// floor(n / 160) + 1.
std::uint64_t log_mel_frame_count(std::uint64_t n);

// [128, 257]: Slaney mel scale 0 to 8000 Hz, area-normalised, weights at bfloat16 precision.
FloatMatrix slaney_mel_filterbank();

// The 512-point window: a symmetric 400-sample Hann at bfloat16 precision, 56 zeros each side.
std::array<float, RealFft512::kSize> log_mel_window();

// [b − a, 128] features of frames [a, b) of `samples` (0 ≤ a < b ≤ log_mel_frame_count(n)).
// Fails with an Audio error "FFT failed: ..." when the transform cannot be set up.
Result<FloatMatrix> log_mel_frames(const FloatMatrix& filterbank, std::span<const float> samples,
                                   std::uint64_t a, std::uint64_t b);

}  // namespace tolvanmere::diarize
