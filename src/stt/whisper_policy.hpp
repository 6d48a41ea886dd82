#pragma once
// The knobs of Whisper's temperature-fallback decode and the environment variables that
// override them on every decode.
#include <cstdint>
#include <optional>

namespace tolvanmere::stt {

struct WhisperDecodePolicy {
  std::uint32_t best_of = 5;
  float temperature_inc = 0.2f;
  float logprob_thold = -0.8f;
  bool suppress_nst = true;
};

// Applies TOLVANMERE_WHISPER_LOGPROB_THOLD, _BEST_OF (0 reads as 1), _TEMPERATURE_INC and
// _SUPPRESS_NST, in that order; a value that does not parse leaves the field as it was.
void apply_policy_env(WhisperDecodePolicy& policy);

// The temperatures the fallback can try: 0, then `temperature_inc` added in single precision
// while the sum stays below 1.000001; 1 when the increment is not positive.
std::uint32_t policy_rungs(const WhisperDecodePolicy& policy);
// (rungs - 1) * best_of + 1.
std::uint64_t policy_max_passes(const WhisperDecodePolicy& policy);

// A given count clamped to 1..16; without one the logical processors capped at 16, or 4 when
// the system reports none.
std::int32_t decode_thread_count(std::optional<std::int32_t> threads, unsigned processors);

}  // namespace tolvanmere::stt
