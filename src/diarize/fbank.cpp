/*
 * Turns samples into log mel features with column means removed, using tables that are built
 * beforehand and only read here. Each frame is scaled, centred, pre-emphasised, windowed and
 * transformed into one row of a power matrix, and a single matrix product then applies the mel
 * filters to all frames. The column means span the whole excerpt, so a frame's features depend on
 * the other frames of the same call.
 */
#include "diarize/fbank.hpp"

#include <fmt/format.h>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace tolvanmere::diarize {
namespace {

// Bin 256 would lie at 8000 Hz, the right edge of the last filter, where the weight falls to zero,
// so it is left out.
constexpr std::size_t kWeightedBins = RealFft512::kSize / 2;
// Keeps the log finite: zero energy becomes about -15.94.
constexpr float kEnergyFloor = 1.1920929e-7f;

float kaldi_mel(float hz) {
  return 1127.0f * std::log(1.0f + hz / 700.0f);
}

FloatMatrix kaldi_mel_filters() {
  const float mel_low = kaldi_mel(20.0f);
  // 80 overlapping triangles need 82 edge points, hence 81 equal steps in mel.
  const float delta = (kaldi_mel(8000.0f) - mel_low) / static_cast<float>(kFbankBins + 1);
  FloatMatrix filters = FloatMatrix::Zero(kFbankBins, kWeightedBins);
  for (std::size_t j = 0; j < kFbankBins; ++j) {
    const float left = mel_low + static_cast<float>(j) * delta;
    const float centre = mel_low + static_cast<float>(j + 1) * delta;
    const float right = mel_low + static_cast<float>(j + 2) * delta;
    for (std::size_t k = 0; k < kWeightedBins; ++k) {
      const float mel = kaldi_mel(31.25f * static_cast<float>(k));
      // The slopes are straight in mel, not in hertz. Bin 1 (31.25 Hz, 49.2 mel) lies between the
      // first filter's left edge at 31.7 and its centre at 66.4, so it weighs about 0.50.
      if (!(left < mel && mel < right)) continue;
      filters(j, k) =
          mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre);
    }
  }
  return filters;
}

}  // namespace

Result<FbankTables> build_fbank_tables() {
  FbankTables tables;
  for (std::size_t i = 0; i < kFbankFrameLength; ++i)
    tables.window[i] =
        static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                  (kFbankFrameLength - 1)));
  tables.mel_filters = kaldi_mel_filters();
  auto fft = RealFft512::create();
  if (!fft) return fail(fft.error().within("fbank tables"));
  tables.fft = std::move(*fft);
  return tables;
}

Result<FloatMatrix> compute_fbank_features(const FbankTables& tables,
                                           std::span<const float> samples) {
  // Must precede the frame count, whose unsigned subtraction would wrap around for a shorter
  // slice.
  if (samples.size() < kFbankFrameLength)
    return fail(fmt::format("audio slice too short for fbank ({} samples)", samples.size()));
  // 16000 samples give 15600 / 160 + 1 = 98 frames; the last ends at 15920 and the remaining 80
  // samples go unused.
  const auto frames =
      static_cast<Eigen::Index>((samples.size() - kFbankFrameLength) / kFbankFrameShift + 1);
  FloatMatrix power(frames, static_cast<Eigen::Index>(kWeightedBins));
  // The frame loop writes only the first 400 entries; the zeros after them pad the frame to the
  // transform length.
  std::array<float, RealFft512::kSize> scratch{};
  std::array<std::complex<float>, RealFft512::kBins> bins{};
  std::array<float, kFbankFrameLength> x{};
  for (Eigen::Index t = 0; t < frames; ++t) {
    const std::size_t origin = static_cast<std::size_t>(t) * kFbankFrameShift;
    // The scale matters because the energy floor is absolute; otherwise a constant gain would
    // vanish with the column means.
    for (std::size_t i = 0; i < kFbankFrameLength; ++i) x[i] = 32768.0f * samples[origin + i];
    const float mean = std::accumulate(x.begin(), x.end(), 0.0f) / kFbankFrameLength;
    for (float& v : x) v -= mean;
    // The first sample has no predecessor and stands in for its own.
    scratch[0] = (x[0] - 0.97f * x[0]) * tables.window[0];
    for (std::size_t i = 1; i < kFbankFrameLength; ++i)
      scratch[i] = (x[i] - 0.97f * x[i - 1]) * tables.window[i];
    tables.fft->forward(scratch, bins);
    for (std::size_t k = 0; k < kWeightedBins; ++k)
      power(t, static_cast<Eigen::Index>(k)) =
          bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
  }
  FloatMatrix features = power * tables.mel_filters.transpose();
  features = features.array().max(kEnergyFloor).log().matrix();
  // Means in double precision, so that a constant column comes out exactly zero.
  const Eigen::RowVectorXf means =
      (features.cast<double>().colwise().sum() / static_cast<double>(frames)).cast<float>();
  features.rowwise() -= means;
  return features;
}

}  // namespace tolvanmere::diarize
