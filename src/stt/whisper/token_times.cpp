#include "stt/whisper/token_times.hpp"

#include <algorithm>
#include <vector>

namespace tolvanmere::stt::whisper {

namespace {

// Below these a step's timestamp guess is noise.
constexpr float kMinShare = 0.01f;
constexpr float kMinMass = 0.01f;

// Spreads the text tokens `first`..`last` (indices into `text`) over [from, to] by length.
void spread(std::span<const TokenClock> clocks, std::span<TokenData> tokens,
            const std::vector<std::size_t>& text, std::size_t first, std::size_t last,
            std::int64_t from, std::int64_t to) {
  std::int64_t total = 0;
  for (std::size_t k = first; k < last; ++k)
    total += std::max<std::int64_t>(1, clocks[text[k]].bytes);
  std::int64_t done = 0;
  for (std::size_t k = first; k < last; ++k) {
    TokenData& t = tokens[text[k]];
    t.t0 = from + (to - from) * done / total;
    done += std::max<std::int64_t>(1, clocks[text[k]].bytes);
    t.t1 = from + (to - from) * done / total;
  }
}

}  // namespace

void fallback_token_times(std::int64_t t0, std::int64_t t1, std::span<const TokenClock> clocks,
                          std::span<TokenData> tokens) {
  t1 = std::max(t0, t1);
  std::vector<std::size_t> text;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenClock& c = clocks[i];
    if (c.timestamp) {
      tokens[i].t0 = tokens[i].t1 = std::clamp(c.ts_time, t0, t1);
    } else if (c.bytes > 0) {
      text.push_back(i);
    } else {
      // Specials sit at the segment's start before any text, at its end after.
      tokens[i].t0 = tokens[i].t1 = text.empty() ? t0 : t1;
    }
  }
  // Anchors: (index into `text`, start time), strictly later each, inside the segment.
  std::size_t from_k = 0;
  std::int64_t from_t = t0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const TokenClock& c = clocks[text[k]];
    const bool sure = c.ts_share > kMinShare && c.ts_mass > kMinMass;
    if (!sure || c.ts_time <= from_t || c.ts_time >= t1) continue;
    spread(clocks, tokens, text, from_k, k, from_t, c.ts_time);
    from_k = k;
    from_t = c.ts_time;
  }
  spread(clocks, tokens, text, from_k, text.size(), from_t, t1);
}

}  // namespace tolvanmere::stt::whisper
