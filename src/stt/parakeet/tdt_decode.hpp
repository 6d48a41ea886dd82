#pragma once
// Greedy token-and-duration decoding of one window: the encoder runs once, then the decoder once
// per step, each step choosing a token (or the blank) and how many encoder frames to move on.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "stt/parakeet/parakeet.hpp"
#include "stt/parakeet/words.hpp"

namespace tolvanmere::stt::parakeet {

inline constexpr std::size_t kWindowSamples = 384000;   // 24 s at 16 kHz
inline constexpr std::size_t kMinWindowSamples = 1600;  // a shorter last window is skipped
inline constexpr std::uint32_t kMaxEmissionsPerFrame = 10;

// The index of the largest value: ties go to the lowest index and NaN never wins; none when no
// value is greater than minus infinity.
std::optional<std::size_t> greedy_index(std::span<const float> values);

// The tokens of one window with their frames, durations and confidences.
Result<std::vector<DecodedToken>> decode_parakeet_tokens(const ParakeetEngine& engine,
                                                         std::span<const float> samples,
                                                         const HotwordBoost* boost);

// The window's text pieces.
Result<std::vector<TextPiece>> decode_parakeet_window(const ParakeetEngine& engine,
                                                      std::span<const float> samples,
                                                      const HotwordBoost* boost);

}  // namespace tolvanmere::stt::parakeet
