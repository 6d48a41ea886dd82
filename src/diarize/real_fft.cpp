/*
 * Wraps a KISS FFT plan in a shared object: create allocates it, forward runs it and the
 * destructor frees it.
 */
#include "diarize/real_fft.hpp"

#include <kiss_fftr.h>

#include <cassert>

namespace tolvanmere::diarize {

Result<std::shared_ptr<const RealFft512>> RealFft512::create() {
  kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(kSize), 0, nullptr, nullptr);
  if (config == nullptr) return fail("kiss_fftr_alloc returned no plan for 512 points");
  return std::shared_ptr<const RealFft512>(new RealFft512(config));
}

RealFft512::~RealFft512() {
  kiss_fftr_free(config_);
}

void RealFft512::forward(std::span<const float> input, std::span<std::complex<float>> bins) const {
  assert(input.size() == kSize && bins.size() == kBins);
  // Both types hold a real and an imaginary float, letting the library write directly into the
  // caller's bins; a double-precision build would stop here.
  static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
  kiss_fftr(static_cast<kiss_fftr_cfg>(config_), input.data(),
            reinterpret_cast<kiss_fft_cpx*>(bins.data()));
}

}  // namespace tolvanmere::diarize
