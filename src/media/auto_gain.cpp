#include "media/auto_gain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tolvanmere::media {
namespace {

constexpr std::size_t kBins = 1024;

// The level histogram bin of one sample: |x| quantised to steps of 1/1023; 1.0 and above, and
// NaN, land in the top bin.
std::size_t level_bin(float sample) {
  const float level = std::fabs(sample);
  if (std::isnan(level) || level >= 1.0f) return kBins - 1;
  return static_cast<std::size_t>(level * static_cast<float>(kBins - 1));
}

}  // namespace

float apply_auto_gain(std::span<float> samples) {
  if (samples.empty()) return 1.0f;
  float peak = 0.0f;
  std::array<std::uint64_t, kBins> histogram{};
  for (float sample : samples) {
    const float level = std::fabs(sample);
    if (level > peak) peak = level;  // false for NaN
    ++histogram[level_bin(sample)];
  }
  const auto target = static_cast<std::uint64_t>(std::ceil(samples.size() * 0.99));
  std::uint64_t seen = 0;
  std::size_t bin = 0;
  for (; bin < kBins - 1; ++bin) {
    seen += histogram[bin];
    if (seen >= target) break;
  }
  const float p99 = static_cast<float>(bin) / static_cast<float>(kBins - 1);
  if (p99 >= 0.3f || p99 <= 0.000001f) return 1.0f;

  const float peak_limit = peak > 0.000001f ? 0.99f / peak : 30.0f;
  const float gain = std::clamp(std::min(peak_limit, 0.7f / p99), 1.0f, 30.0f);
  if (gain > 1.0f) {
    for (float& sample : samples) sample = std::clamp(sample * gain, -1.0f, 1.0f);
  }
  return gain;
}

}  // namespace tolvanmere::media
