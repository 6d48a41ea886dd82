#pragma once
// The speaker-embedding front end: Kaldi-style 80-bin log mel filter-bank features of one
// 16 kHz excerpt (25 ms frames every 10 ms, whole frames only), each column minus its mean.
#include <array>
#include <memory>
#include <span>

#include "diarize/matrix.hpp"
#include "diarize/real_fft.hpp"
#include "util/result.hpp"

namespace tolvanmere::diarize {

inline constexpr std::size_t kFbankBins = 80;
inline constexpr std::size_t kFbankFrameLength = 400;
inline constexpr std::size_t kFbankFrameShift = 160;

// Built once per diariser load and only read afterwards.
struct FbankTables {
  std::array<float, kFbankFrameLength> window{};  // Hamming, denominator 399
  FloatMatrix mel_filters;                        // [80, 256]
  std::shared_ptr<const RealFft512> fft;
};

// Fails only when the transform plan cannot be allocated.
Result<FbankTables> build_fbank_tables();

// [T, 80] with T = (n − 400) / 160 + 1; "audio slice too short for fbank (n samples)" when
// n < 400.
Result<FloatMatrix> compute_fbank_features(const FbankTables& tables,
                                           std::span<const float> samples);

}  // namespace tolvanmere::diarize
