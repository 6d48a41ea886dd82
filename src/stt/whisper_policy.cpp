/*
 * Overlays environment overrides on a decode policy, derives from the policy the largest number of
 * temperatures and passes, and picks a thread count.
 */
#include "stt/whisper_policy.hpp"

#include <algorithm>

#include "util/env_flag.hpp"

namespace tolvanmere::stt {

void apply_policy_env(WhisperDecodePolicy& policy) {
  if (auto v = util::env_float("TOLVANMERE_WHISPER_LOGPROB_THOLD")) policy.logprob_thold = *v;
  if (auto v = util::env_unsigned("TOLVANMERE_WHISPER_BEST_OF")) policy.best_of = std::max(*v, 1u);
  if (auto v = util::env_float("TOLVANMERE_WHISPER_TEMPERATURE_INC")) policy.temperature_inc = *v;
  if (auto v = util::env_flag("TOLVANMERE_WHISPER_SUPPRESS_NST")) policy.suppress_nst = *v;
}

std::uint32_t policy_rungs(const WhisperDecodePolicy& policy) {
  // Written as a negated comparison so that a NaN increment also gives one rung.
  if (!(policy.temperature_inc > 0.0f)) return 1;
  std::uint32_t rungs = 0;
  float t = 0.0f;
  while (t < 1.000001f) {
    ++rungs;
    float next = t + policy.temperature_inc;
    if (next == t) break;  // an increment too small to move the sum
    t = next;
  }
  return rungs;
}

std::uint64_t policy_max_passes(const WhisperDecodePolicy& policy) {
  // The rung at temperature zero takes one pass and each later rung best_of: an increment of 0.2
  // makes six rungs, so with best_of 5 the result is 5 * 5 + 1 = 26. Widening before the product
  // keeps it from wrapping at 32 bits.
  return std::uint64_t{policy_rungs(policy) - 1} * policy.best_of + 1;
}

std::int32_t decode_thread_count(std::optional<std::int32_t> threads, unsigned processors) {
  if (threads) return std::clamp(*threads, 1, 16);
  if (processors == 0) return 4;
  return static_cast<std::int32_t>(std::min(processors, 16u));
}

}  // namespace tolvanmere::stt
