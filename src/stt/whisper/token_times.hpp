#pragma once
// Token times for segments that DTW did not time: a text token whose decoding step put clear
// weight on one timestamp starts at that timestamp; the tokens between two such anchors (or the
// segment's ends) share the time between them in proportion to their text length.
#include <cstdint>
#include <span>

#include "stt/whisper/whisper.hpp"

namespace tolvanmere::stt::whisper {

// What the decoder knew of time when it chose one token.
struct TokenClock {
  std::int64_t bytes = 0;     // text bytes; 0 for special and timestamp tokens
  bool timestamp = false;     // a timestamp token, timed by itself
  std::int64_t ts_time = -1;  // the step's most probable timestamp, 10 ms units
  float ts_share = 0;         // that timestamp's share of all timestamps' probability
  float ts_mass = 0;          // the probability of all timestamps at that step
};

// Sets t0 and t1 of every token of a segment from `t0` to `t1`; `clocks` runs beside `tokens`.
void fallback_token_times(std::int64_t t0, std::int64_t t1, std::span<const TokenClock> clocks,
                          std::span<TokenData> tokens);

}  // namespace tolvanmere::stt::whisper
