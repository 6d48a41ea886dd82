/*
 * Turns 16 kHz samples into rows of log-mel features. log_mel_frames pre-emphasises the samples
 * its frames touch, cuts one windowed span per frame, takes the power spectrum, then applies the
 * filter bank passed in and the logarithm. Sample positions are absolute, so `samples` must start
 * at the beginning of the signal even when just a few frames are wanted. The window and the bank
 * weights go through the same bfloat16 rounding.
 */
#include "diarize/log_mel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tolvanmere::diarize {
namespace {

constexpr double kSampleRate = 16000;
constexpr std::size_t kWindowLength = 400;
constexpr std::size_t kWindowOffset = (RealFft512::kSize - kWindowLength) / 2;
constexpr std::int64_t kHalfSpan = RealFft512::kSize / 2;
constexpr float kLogGuard = 5.9604645e-8f;  // 2^-24

constexpr double kSlaneyLinearStep = 200.0 / 3;
constexpr double kSlaneyBreakHz = 1000;
// Works out to mel 15, where the linear and the logarithmic part of the scale meet.
constexpr double kSlaneyBreakMel = kSlaneyBreakHz / kSlaneyLinearStep;

// Above the break, 27 mels multiply the frequency by 6.4, so 6400 Hz is mel 15 + 27 = 42.
double slaney_log_step() {
  return std::log(6.4) / 27;
}

double hz_to_slaney_mel(double hz) {
  if (hz < kSlaneyBreakHz) return hz / kSlaneyLinearStep;
  return kSlaneyBreakMel + std::log(hz / kSlaneyBreakHz) / slaney_log_step();
}

double slaney_mel_to_hz(double mel) {
  if (mel < kSlaneyBreakMel) return kSlaneyLinearStep * mel;
  return kSlaneyBreakHz * std::exp((mel - kSlaneyBreakMel) * slaney_log_step());
}

// Pre-emphasis of samples [first, end); sample 0 of the signal is kept as it is.
std::vector<float> pre_emphasised(std::span<const float> x, std::size_t first, std::size_t end) {
  std::vector<float> y(end - first);
  for (std::size_t i = first; i < end; ++i)
    y[i - first] = i == 0 ? x[0] : (-0.97f * x[i - 1]) + x[i];
  return y;
}

}  // namespace

float round_to_bfloat16(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  // The carry does the rounding: a dropped part of exactly 0x8000 moves the kept bits up only if
  // their lowest bit is 1. So 0x3F808000 stays at 0x3F80, while 0x3F818000 becomes 0x3F82.
  bits += 0x7FFFu + ((bits >> 16) & 1u);
  return std::bit_cast<float>(bits & 0xFFFF0000u);
}

std::uint64_t log_mel_frame_count(std::uint64_t n) {
  return n / kLogMelHop + 1;
}

FloatMatrix slaney_mel_filterbank() {
  constexpr std::size_t kEdges = kLogMelBands + 2;
  const double top_mel = hz_to_slaney_mel(kSampleRate / 2);
  std::array<double, kEdges> edges{};
  for (std::size_t i = 0; i < kEdges; ++i)
    edges[i] = slaney_mel_to_hz(static_cast<double>(i) * top_mel / (kEdges - 1));

  FloatMatrix bank(kLogMelBands, RealFft512::kBins);
  for (std::size_t m = 0; m < kLogMelBands; ++m) {
    const auto norm = static_cast<float>(2.0 / (edges[m + 2] - edges[m]));
    for (std::size_t k = 0; k < RealFft512::kBins; ++k) {
      const double hz = static_cast<double>(k) * kSampleRate / RealFft512::kSize;
      const double rising = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The lower slope wins, and outside the triangle it is negative and becomes 0. Bin 1 (31.25
      // Hz) in band 0 (edges 0, 23.4 and 46.8 Hz) has slopes 1.34 and 0.66, so its weight is 0.66
      // before the area factor.
      const auto weight = static_cast<float>(std::max(0.0, std::min(rising, falling)));
      bank(m, k) = round_to_bfloat16(weight * norm);
    }
  }
  return bank;
}

std::array<float, RealFft512::kSize> log_mel_window() {
  std::array<float, RealFft512::kSize> window{};
  for (std::size_t i = 0; i < kWindowLength; ++i) {
    const double angle = static_cast<double>(i) * (2 * std::numbers::pi) / (kWindowLength - 1);
    window[kWindowOffset + i] = round_to_bfloat16(static_cast<float>(0.5 - 0.5 * std::cos(angle)));
  }
  return window;
}

Result<FloatMatrix> log_mel_frames(const FloatMatrix& filterbank, std::span<const float> samples,
                                   std::uint64_t a, std::uint64_t b) {
  auto fft = RealFft512::create();
  if (!fft)
    return std::unexpected(
        sorvane_error(SorvaneFailure::Audio, "FFT failed: " + fft.error().text()));
  const auto n = static_cast<std::int64_t>(samples.size());
  const auto hop = static_cast<std::int64_t>(kLogMelHop);
  // Frame t covers samples 160·t − 256 up to but excluding 160·t + 256. For a = 2, b = 4 in a long
  // signal the range is [64, 736).
  const std::int64_t first =
      std::max<std::int64_t>(0, hop * static_cast<std::int64_t>(a) - kHalfSpan);
  const std::int64_t end =
      std::max(first, std::min(n, hop * (static_cast<std::int64_t>(b) - 1) + kHalfSpan));
  // The filter reads sample first − 1 from the full signal, so a chunk's first value matches the
  // one from a whole run.
  const std::vector<float> y = pre_emphasised(samples, first, end);
  const auto window = log_mel_window();

  const auto frames = static_cast<Eigen::Index>(b - a);
  FloatMatrix power(frames, RealFft512::kBins);
  std::array<float, RealFft512::kSize> span{};
  std::array<std::complex<float>, RealFft512::kBins> bins{};
  for (Eigen::Index row = 0; row < frames; ++row) {
    const std::int64_t origin = hop * (static_cast<std::int64_t>(a) + row) - kHalfSpan;
    for (std::int64_t j = 0; j < static_cast<std::int64_t>(RealFft512::kSize); ++j) {
      const std::int64_t i = origin + j;
      // Zeros stand in for positions before the signal, as in frames 0 and 1, or after its end.
      span[j] = i >= first && i < end ? y[i - first] * window[j] : 0.0f;
    }
    (*fft)->forward(span, bins);
    for (std::size_t k = 0; k < RealFft512::kBins; ++k)
      power(row, static_cast<Eigen::Index>(k)) =
          bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
  }
  FloatMatrix features = power * filterbank.transpose();
  // The guard keeps silence finite: zero energy gives ln(2^-24), about −16.64.
  features = (features.array() + kLogGuard).log().matrix();
  return features;
}

}  // namespace tolvanmere::diarize
