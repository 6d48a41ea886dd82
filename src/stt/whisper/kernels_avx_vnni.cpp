// The AVX2 set with its products on 8-bit activations on AVX-VNNI, the byte products of the
// processors that have them on 256-bit registers without AVX-512. Only the functions below are
// built for those instructions (the target pragma comes after every include).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "stt/whisper/kernel_sets.hpp"

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avxvnni")

namespace tolvanmere::stt::whisper {

namespace {

// Four byte products a lane summed into 32 bits in one instruction, with no 16-bit step to
// saturate: signed codes go unsigned (plus 128) and start from -128 times the activations' sum.
struct Bytes {
  static constexpr bool kUnsignedSums = true;
  struct Weights {
    __m256i codes;
  };
  template <bool kSigned>
  static Weights weights(__m256i codes) {
    return {codes};
  }
  template <bool kSigned>
  static __m256i dot(__m256i acc, const Weights& w, __m256i q) {
    return _mm256_dpbusd_avx_epi32(acc, w.codes, q);
  }
};

#include "stt/whisper/kernels_q8_gemm.inc"

}  // namespace

const KernelSet& avx2_kernel_set();

const KernelSet& avx_vnni_kernel_set() {
  static const KernelSet set = [] {
    KernelSet s = avx2_kernel_set();
    s.name = "avx-vnni";
    s.gemm_q8 = gemm_q8;
    s.q8_tile_rows = kQ8TileRows;
    return s;
  }();
  return set;
}

}  // namespace tolvanmere::stt::whisper

#pragma GCC pop_options
