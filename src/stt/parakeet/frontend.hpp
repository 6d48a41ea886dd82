#pragma once
// The encoder's input: pre-emphasised audio, 25 ms symmetric Hann frames every 10 ms, a 512-point
// power spectrum, 128 Slaney mel bands, the natural logarithm and a per-band normalisation over
// the window. The tables are built once per engine and only read afterwards.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::stt::parakeet {

inline constexpr std::size_t kMelBands = 128;
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kFftBins = kFftSize / 2 + 1;  // 257
inline constexpr std::size_t kWindowLength = 400;
inline constexpr std::size_t kHopLength = 160;

// A 512-point forward real transform that any number of threads may run at once: the plan holds
// only read-only tables, every call brings its own scratch.
class RealFftPlan {
 public:
  static Result<std::shared_ptr<const RealFftPlan>> create();
  ~RealFftPlan();
  RealFftPlan(const RealFftPlan&) = delete;
  RealFftPlan& operator=(const RealFftPlan&) = delete;

  struct Scratch {
    std::vector<std::complex<float>> half = std::vector<std::complex<float>>(kFftSize / 2);
  };
  // input: 512 values; bins: 257 values, unscaled.
  void forward(std::span<const float> input, std::span<std::complex<float>> bins,
               Scratch& scratch) const;

 private:
  RealFftPlan() = default;
  void* half_plan_ = nullptr;  // complex transform of 256 points
  std::vector<std::complex<float>> twiddles_;
};

// The filterbank in compressed form: each band covers a few dozen bins at most, so the product
// with the spectra skips the zeros.
struct SparseFilterbank;

struct MelTables {
  std::vector<float> window;      // 400 values
  std::vector<float> filterbank;  // 128 x 257, row-major, one row per band
  std::shared_ptr<const SparseFilterbank> sparse;
  std::shared_ptr<const RealFftPlan> fft;
};

// Fails only when the transform's tables cannot be allocated.
Result<MelTables> make_mel_tables();

// The window and filterbank alone, as the tables hold them.
std::vector<float> parakeet_window();
std::vector<float> parakeet_filterbank();

struct Features {
  std::vector<float> values;  // [1, 128, frames], row-major
  std::size_t frames = 0;     // floor(n / 160) + 1
};

// The features of one window of 16 kHz samples. With fewer than 160 samples (one frame) the
// logarithms are returned without normalisation.
Features parakeet_log_mel(const MelTables& tables, std::span<const float> samples);

}  // namespace tolvanmere::stt::parakeet
