#pragma once
// Forward transform of 512 real values (KISS FFT): bins 0 to 256, unscaled.
#include <complex>
#include <memory>
#include <span>

#include "util/result.hpp"

namespace tolvanmere::diarize {

class RealFft512 {
 public:
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kBins = kSize / 2 + 1;

  // Fails only when the transform's tables cannot be allocated.
  static Result<std::shared_ptr<const RealFft512>> create();
  ~RealFft512();
  RealFft512(const RealFft512&) = delete;
  RealFft512& operator=(const RealFft512&) = delete;

  // input: 512 values; bins: 257 values. The plan keeps a scratch buffer: one caller at a time
  // (the diariser that owns it is used exclusively).
  void forward(std::span<const float> input, std::span<std::complex<float>> bins) const;

 private:
  explicit RealFft512(void* config) : config_(config) {}
  void* config_;
};

}  // namespace tolvanmere::diarize
