#include "stt/whisper/token_times.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvanmere::stt::whisper {
namespace {

struct Tok {
  std::int64_t bytes;  // 0 with ts < 0: a special token; 0 with ts >= 0: a timestamp
  std::int64_t ts_time;
  float share, mass;
  std::int64_t want_t0, want_t1;
};

struct TimesCase {
  const char* name;
  std::int64_t t0, t1;
  std::vector<Tok> tokens;
};

constexpr float kSure = 0.9f;

TEST(WhisperTokenTimes, AnchorsAndLengthShares) {
  const TimesCase cases[] = {
      // No step was sure of a time: text shares the segment by its length.
      {"by_length",
       0,
       100,
       {{0, 0, 1, 1, 0, 0},
        {1, 20, 0.001f, 0.5f, 0, 25},
        {3, 60, kSure, 0.001f, 25, 100},
        {0, 100, 1, 1, 100, 100}}},
      // The sure guess of 170 starts the third text token there; the guess of 100 is the
      // segment's start and the one of 150 too unsure.
      {"anchor_splits_the_segment",
       100,
       200,
       {{0, 100, 1, 1, 100, 100},
        {2, 100, kSure, kSure, 100, 135},
        {2, 150, 0.005f, kSure, 135, 170},
        {1, 170, kSure, kSure, 170, 185},
        {1, 10, kSure, kSure, 185, 200},
        {0, 200, 1, 1, 200, 200}}},
      // A sure first guess moves the text's start; guesses that go back, stand still or reach
      // the end are no anchors.
      {"anchors_only_forward_and_inside",
       0,
       40,
       {{1, 20, kSure, kSure, 20, 25},
        {1, 10, kSure, kSure, 25, 30},
        {1, 20, kSure, kSure, 30, 35},
        {1, 40, kSure, kSure, 35, 40}}},
      // Specials sit at the start before any text and at the end after it; timestamps outside
      // the segment are clamped into it.
      {"specials_and_clamping",
       50,
       90,
       {{0, -1, 0, 0, 50, 50},
        {0, 10, 1, 1, 50, 50},
        {4, -1, 0, 0, 50, 90},
        {0, 120, 1, 1, 90, 90},
        {0, -1, 0, 0, 90, 90}}},
      // An end before the start leaves no time to share.
      {"end_before_start", 70, 60, {{2, 65, kSure, kSure, 70, 70}, {2, -1, 0, 0, 70, 70}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TokenClock> clocks;
    std::vector<TokenData> tokens(c.tokens.size());
    for (const auto& t : c.tokens)
      clocks.push_back({t.bytes, t.bytes == 0 && t.ts_time >= 0, t.ts_time, t.share, t.mass});
    fallback_token_times(c.t0, c.t1, clocks, tokens);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].t0, c.tokens[i].want_t0) << i;
      EXPECT_EQ(tokens[i].t1, c.tokens[i].want_t1) << i;
    }
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
