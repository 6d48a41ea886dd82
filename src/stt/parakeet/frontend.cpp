/*
 * Turns 16 kHz samples into normalised log-mel features for the encoder. make_mel_tables prepares
 * the window, the filterbank in dense and sparse form and the transform plan; parakeet_log_mel
 * then reads them with buffers of its own, so concurrent calls can share one set. Samples pass
 * through pre-emphasis and padding, windowed frames, power spectra, the mel product, the logarithm
 * and the normalisation. Spectra are stored frame by frame but features band by band, and the mel
 * product makes that change of layout.
 */
#include "stt/parakeet/frontend.hpp"

#include <kiss_fft.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cassert>
#include <cmath>
#include <numbers>

namespace tolvanmere::stt::parakeet {

namespace {

constexpr std::size_t kHalf = kFftSize / 2;
constexpr std::size_t kPad = 256;
constexpr float kPreemphasis = 0.97f;
// Keeps the logarithm finite for a band without energy, which comes out at about -16.64.
constexpr float kLogGuard = 5.9604644775390625e-8f;  // 2^-24
// Added to the deviation, so a band that is constant over the window becomes 0 and is not divided
// by zero.
constexpr float kStdFloor = 1e-5f;
constexpr double kMelMax = 45.245640471924965;    // mel(8000)
constexpr double kLogStep = 0.06875177742094912;  // ln(6.4) / 27

// Linear up to 1000 Hz at mel 15, exponential above, and both branches meet there. Mel 42 gives
// 6400 Hz, as 27 steps of kLogStep make ln(6.4).
double mel_to_hz(double mel) {
  return mel < 15.0 ? 200.0 * mel / 3.0 : 1000.0 * std::exp((mel - 15.0) * kLogStep);
}

}  // namespace

Result<std::shared_ptr<const RealFftPlan>> RealFftPlan::create() {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<RealFftPlan> plan(new RealFftPlan());
  plan->half_plan_ = kiss_fft_alloc(static_cast<int>(kHalf), 0, nullptr, nullptr);
  if (plan->half_plan_ == nullptr) return fail("fft plan: no memory for 512 points");
  plan->twiddles_.resize(kHalf / 2);
  for (std::size_t i = 0; i < plan->twiddles_.size(); ++i) {
    // The factor for bin k = i + 1 is exp(-2*pi*i*k/512) turned by a further -90 degrees, which
    // includes the -i that the split into even and odd spectra needs. forward() reads it at k - 1;
    // bin 0 needs none.
    const double phase = -std::numbers::pi * (static_cast<double>(i + 1) / kHalf + 0.5);
    plan->twiddles_[i] = {static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
  }
  return std::shared_ptr<const RealFftPlan>(std::move(plan));
}

RealFftPlan::~RealFftPlan() {
  kiss_fft_free(half_plan_);
}

// The 512 real values taken as 256 complex ones, transformed, then split into the spectra of the
// even and odd samples and recombined (the same unpacking KISS FFT's real transform does, but
// with the intermediate buffer owned by the caller).
void RealFftPlan::forward(std::span<const float> input, std::span<std::complex<float>> bins,
                          Scratch& scratch) const {
  assert(input.size() == kFftSize && bins.size() == kFftBins);
  static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
  kiss_fft(static_cast<kiss_fft_cfg>(half_plan_),
           reinterpret_cast<const kiss_fft_cpx*>(input.data()),
           reinterpret_cast<kiss_fft_cpx*>(scratch.half.data()));
  const auto& z = scratch.half;
  // z[0] holds the sum of the even samples in its real part and of the odd ones in its imaginary
  // part. Their sum is bin 0 and their difference bin 256, both purely real: 512 ones give 512 and
  // 0.
  bins[0] = {z[0].real() + z[0].imag(), 0.0f};
  bins[kHalf] = {z[0].real() - z[0].imag(), 0.0f};
  // Each pass fills bin k and its mirror 256 - k from the same pair. At k = 128 both writes hit
  // one bin with the same value.
  for (std::size_t k = 1; k <= kHalf / 2; ++k) {
    const std::complex<float> fpk = z[k];
    const std::complex<float> fpnk = std::conj(z[kHalf - k]);
    const std::complex<float> f1k = fpk + fpnk;
    const std::complex<float> tw = (fpk - fpnk) * twiddles_[k - 1];
    bins[k] = 0.5f * (f1k + tw);
    bins[kHalf - k] = 0.5f * std::complex<float>(f1k.real() - tw.real(), tw.imag() - f1k.imag());
  }
}

std::vector<float> parakeet_window() {
  std::vector<float> window(kWindowLength);
  // Dividing by 399 and not 400 brings both ends to 0 and makes the window symmetric.
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(kWindowLength - 1);
  for (std::size_t j = 0; j < kWindowLength; ++j)
    window[j] = 0.5f - 0.5f * std::cos(step * static_cast<float>(j));
  return window;
}

std::vector<float> parakeet_filterbank() {
  // Band m rises from point m to m + 1 and falls to m + 2, so 128 bands need 130 edge points and
  // neighbours overlap.
  constexpr std::size_t kPoints = kMelBands + 2;
  std::vector<double> hz(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i)
    hz[i] = mel_to_hz(static_cast<double>(i) * kMelMax / static_cast<double>(kPoints - 1));
  std::vector<float> bank(kMelBands * kFftBins);
  for (std::size_t m = 0; m < kMelBands; ++m) {
    const double lower = hz[m + 1] - hz[m];
    const double upper = hz[m + 2] - hz[m + 1];
    // Scales each triangle to unit area in Hz, so wide high bands do not outweigh narrow low ones.
    // A band from 1000 to 1100 Hz peaks at 0.02.
    const double area = 2.0 / (hz[m + 2] - hz[m]);
    for (std::size_t k = 0; k < kFftBins; ++k) {
      const double bin = static_cast<double>(k) * 16000.0 / static_cast<double>(kFftSize);
      const double rise = (bin - hz[m]) / lower;
      const double fall = (hz[m + 2] - bin) / upper;
      // Outside the triangle one of the slopes is negative, and the floor at 0 turns that into an
      // empty weight.
      bank[m * kFftBins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)) * area);
    }
  }
  return bank;
}

// Defined here so that the header needs no Eigen include.
struct SparseFilterbank {
  Eigen::SparseMatrix<float, Eigen::RowMajor> bands;
};

Result<MelTables> make_mel_tables() {
  auto fft = TRY(RealFftPlan::create());
  MelTables tables{parakeet_window(), parakeet_filterbank(), nullptr, std::move(fft)};
  auto sparse = std::make_shared<SparseFilterbank>();
  // The assignment copies the non-zero weights, so the sparse matrix keeps no pointer into
  // tables.filterbank and the tables can be moved freely.
  sparse->bands =
      Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
          tables.filterbank.data(), kMelBands, kFftBins)
          .sparseView();
  tables.sparse = std::move(sparse);
  return tables;
}

namespace {

// Pre-emphasis on the input samples, then 256 zeros on either side.
std::vector<float> padded_signal(std::span<const float> x) {
  std::vector<float> padded(x.size() + 2 * kPad, 0.0f);
  // The first sample has no predecessor and is kept as it is: 1, 1, 1 becomes 1, 0.03, 0.03.
  if (!x.empty()) padded[kPad] = x[0];
  for (std::size_t i = 1; i < x.size(); ++i) padded[kPad + i] = x[i] - kPreemphasis * x[i - 1];
  return padded;
}

// Per band over all frames: mean 0, unbiased standard deviation 1 (plus its floor).
void normalise_bands(float* values, std::size_t frames) {
  for (std::size_t m = 0; m < kMelBands; ++m) {
    float* row = values + m * frames;
    float sum = 0.0f;
    for (std::size_t t = 0; t < frames; ++t) sum += row[t];
    const float mean = sum / static_cast<float>(frames);
    float squares = 0.0f;
    for (std::size_t t = 0; t < frames; ++t) squares += (row[t] - mean) * (row[t] - mean);
    // The divisor needs at least two frames, which the caller checks.
    const float sd = std::sqrt(squares / static_cast<float>(frames - 1)) + kStdFloor;
    for (std::size_t t = 0; t < frames; ++t) row[t] = (row[t] - mean) / sd;
  }
}

}  // namespace

Features parakeet_log_mel(const MelTables& tables, std::span<const float> samples) {
  // One second, 16000 samples, gives 101 frames; an empty input still gives one.
  const std::size_t frames = samples.size() / kHopLength + 1;
  const std::vector<float> padded = padded_signal(samples);

  // Power spectra frame by frame: column t of a [257, frames] array (column-major storage).
  std::vector<float> power(kFftBins * frames);
  // Only the first 400 values are rewritten per frame. The last 112 must stay 0, as they pad the
  // frame to the transform's length.
  std::vector<float> buffer(kFftSize, 0.0f);
  std::vector<std::complex<float>> bins(kFftBins);
  RealFftPlan::Scratch scratch;
  for (std::size_t t = 0; t < frames; ++t) {
    // The last frame starts no later than sample n of the padded signal and reads 400 values,
    // within its n + 512.
    const float* frame = padded.data() + t * kHopLength;
    for (std::size_t j = 0; j < kWindowLength; ++j) buffer[j] = frame[j] * tables.window[j];
    tables.fft->forward(buffer, bins, scratch);
    float* column = power.data() + t * kFftBins;
    for (std::size_t k = 0; k < kFftBins; ++k) column[k] = std::norm(bins[k]);
  }

  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using ColMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  Features features;
  features.frames = frames;
  features.values.resize(kMelBands * frames);
  Eigen::Map<const ColMajor> spectra(power.data(), kFftBins, frames);
  Eigen::Map<RowMajor> mel(features.values.data(), kMelBands, frames);
  // noalias() writes the product straight into the features without a temporary, which is valid
  // because they share no memory with the spectra.
  mel.noalias() = tables.sparse->bands * spectra;
  for (float& v : features.values) v = std::log(v + kLogGuard);
  if (frames > 1) normalise_bands(features.values.data(), frames);
  return features;
}

}  // namespace tolvanmere::stt::parakeet
