// The automatic gain on buffers whose 99th-percentile level and peak are set by construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "media/auto_gain.hpp"

namespace tolvanmere::media {
namespace {

// 999 samples in the middle of level bin `bin` (alternating sign) and one sample at `peak`: the
// 99th percentile lies in `bin` whenever the peak lies above it.
std::vector<float> buffer(int bin, float peak) {
  std::vector<float> samples;
  const float level = (static_cast<float>(bin) + 0.5f) / 1023.0f;
  for (int i = 0; i < 999; ++i) samples.push_back(i % 2 ? -level : level);
  samples.push_back(-peak);
  return samples;
}

TEST(AutoGain, GainFollowsTheTighterOfPeakAndPercentileLimits) {
  struct Case {
    int bin;
    float peak;
    float gain;
  };
  const std::vector<Case> cases = {
      {10, 0.05f, 19.8f},       // peak limit 19.8 under percentile limit 71.61
      {51, 0.9f, 1.1f},         // peak limit 1.1 under 14.04
      {1, 0.002f, 30.0f},       // limits 495 and 716.1: the ceiling
      {306, 0.31f, 2.340196f},  // p99 0.29912 is still amplified: 0.7 / p99
      {307, 0.31f, 1.0f},       // p99 0.30010 is loud enough
      {0, 0.5f, 1.0f},          // the percentile in bin 0: silence
      {10, 1.0f, 1.0f},         // one full-scale click keeps a quiet recording as it is
  };
  for (const auto& c : cases) {
    auto samples = buffer(c.bin, c.peak);
    const auto before = samples;
    const float gain = apply_auto_gain(samples);
    EXPECT_NEAR(gain, c.gain, c.gain * 1e-5f) << "bin " << c.bin << " peak " << c.peak;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const float expected = std::clamp(before[i] * gain, -1.0f, 1.0f);
      ASSERT_FLOAT_EQ(samples[i], gain > 1.0f ? expected : before[i]) << i;
    }
    if (c.gain == 19.8f) {
      EXPECT_NEAR(samples.back(), -0.99f, 1e-6f);
    }
  }
}

TEST(AutoGain, BuffersThatNeedNoGain) {
  std::vector<float> empty;
  EXPECT_EQ(apply_auto_gain(empty), 1.0f);

  std::vector<float> zeros(1600, 0.0f);
  EXPECT_EQ(apply_auto_gain(zeros), 1.0f);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float x) { return x == 0.0f; }));

  // NaN counts in the top bin and never as the peak.
  std::vector<float> nan(100, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(apply_auto_gain(nan), 1.0f);
}

TEST(AutoGain, NaNSamplesDoNotRaiseThePeak) {
  auto samples = buffer(10, 0.05f);
  samples[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NEAR(apply_auto_gain(samples), 19.8f, 1e-4f);
  EXPECT_TRUE(std::isnan(samples[3]));
}

}  // namespace
}  // namespace tolvanmere::media
