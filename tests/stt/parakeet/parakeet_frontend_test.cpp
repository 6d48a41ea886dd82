// The log-mel front end against a numpy reference written by scripts/make_parakeet_models.py.
#include "stt/parakeet/frontend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "stt/parakeet/parakeet_fixture.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

using tolvanmere::testing::ParakeetModels;
using tolvanmere::testing::read_f32;

MelTables tables() {
  auto made = make_mel_tables();
  EXPECT_TRUE(made) << made.error();
  return std::move(*made);
}

TEST(ParakeetFrontEnd, TablesMatchTheReference) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  const auto window = read_f32(models / "frontend/window.f32");
  const auto bank = read_f32(models / "frontend/filterbank.f32");
  const MelTables t = tables();
  ASSERT_EQ(t.window.size(), window.size());
  for (std::size_t j = 0; j < window.size(); ++j) EXPECT_NEAR(t.window[j], window[j], 1e-6) << j;
  ASSERT_EQ(t.filterbank.size(), bank.size());
  for (std::size_t i = 0; i < bank.size(); ++i)
    ASSERT_NEAR(t.filterbank[i], bank[i], 1e-7 + 1e-5 * std::abs(bank[i])) << i;
  // The 0 Hz column is empty; rows keep the area normalisation, so they do not sum to 1.
  for (std::size_t m = 0; m < kMelBands; ++m) EXPECT_EQ(t.filterbank[m * kFftBins], 0.0f);
  float row0 = 0.0f;
  for (std::size_t k = 0; k < kFftBins; ++k) row0 += t.filterbank[k];
  EXPECT_GT(std::abs(row0 - 1.0f), 0.1f);
}

TEST(ParakeetFrontEnd, TransformMatchesADirectSum) {
  auto plan = RealFftPlan::create();
  ASSERT_TRUE(plan) << plan.error();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> input(kFftSize);
  for (float& v : input) v = value(rng);
  std::vector<std::complex<float>> bins(kFftBins);
  RealFftPlan::Scratch scratch;
  (*plan)->forward(input, bins, scratch);
  for (std::size_t k = 0; k < kFftBins; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < kFftSize; ++n)
      sum += static_cast<double>(input[n]) *
             std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * n) / kFftSize);
    EXPECT_NEAR(bins[k].real(), sum.real(), 1e-3) << k;
    EXPECT_NEAR(bins[k].imag(), sum.imag(), 1e-3) << k;
  }
}

TEST(ParakeetFrontEnd, FeaturesMatchTheReference) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  const MelTables t = tables();
  struct Case {
    std::string name;
    std::size_t frames;
  };
  // "short" has one frame and stays unnormalised.
  for (const Case& c :
       std::vector<Case>{{"short", 1}, {"tenth", 11}, {"second", 101}, {"odd", 101}}) {
    const auto signal = read_f32(models / ("frontend/" + c.name + ".f32"));
    const auto reference = read_f32(models / ("frontend/" + c.name + ".mel"));
    const Features features = parakeet_log_mel(t, signal);
    EXPECT_EQ(features.frames, c.frames) << c.name;
    ASSERT_EQ(features.values.size(), reference.size()) << c.name;
    double worst = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<double>(features.values[i]) - reference[i]));
    EXPECT_LT(worst, 2e-3) << c.name;
  }
}

TEST(ParakeetFrontEnd, FrameCountsAndSilence) {
  const MelTables t = tables();
  EXPECT_EQ(parakeet_log_mel(t, std::vector<float>(384000, 0.01f)).frames, 2401u);
  // One frame of silence: every value is the log guard, unnormalised.
  const Features one = parakeet_log_mel(t, std::vector<float>(159, 0.0f));
  ASSERT_EQ(one.values.size(), kMelBands);
  for (float v : one.values) EXPECT_NEAR(v, -16.635532f, 1e-5);
  // Several frames of silence: no spread, so the deviation falls to its floor and what is left
  // is the rounding of the single-precision mean, the same on every frame.
  const Features many = parakeet_log_mel(t, std::vector<float>(1600, 0.0f));
  ASSERT_EQ(many.frames, 11u);
  for (std::size_t m = 0; m < kMelBands; ++m)
    for (std::size_t f = 0; f < many.frames; ++f) {
      const float v = many.values[m * many.frames + f];
      EXPECT_EQ(v, many.values[m * many.frames]);
      EXPECT_LT(std::abs(v), 1.0f);
    }
  // No samples at all still give the one frame of padding.
  EXPECT_EQ(parakeet_log_mel(t, {}).frames, 1u);
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
