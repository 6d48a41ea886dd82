#pragma once
// Inner loops of the engine: dot products straight on the file's weight rows (so no matrix is
// converted to f32 as a whole), half-precision conversion for the key-value caches and f32 dots.
// AVX2/F16C versions are chosen at run time when the processor has them.
#include <cstddef>
#include <cstdint>

#include "stt/whisper/ggml_types.hpp"

namespace tolvanmere::stt::whisper {

std::uint16_t fp32_to_fp16(float value);  // round to nearest even
void to_fp16(const float* in, std::uint16_t* out, std::int64_t n);
void from_fp16(const std::uint16_t* in, float* out, std::int64_t n);

float dot_f32(const float* a, const float* b, std::int64_t n);
float dot_f16(const std::uint16_t* a, const float* b, std::int64_t n);
// y += alpha * x
void axpy_f16(float alpha, const std::uint16_t* x, float* y, std::int64_t n);

// v[i] = exp(v[i] - shift); returns the sum of the new values.
float exp_shifted(float* v, std::int64_t n, float shift);
// v[i] = GELU(v[i]) in its exact form, 0.5 v (1 + erf(v / sqrt 2)).
void gelu_exact(float* v, std::int64_t n);

// The dot product of one weight row of `n` values stored as `type` with `x`. `n` is a whole
// number of blocks for the quantised types.
float dot_row(GgmlType type, const std::uint8_t* row, const float* x, std::int64_t n);

}  // namespace tolvanmere::stt::whisper
