#include "stt/whisper/mel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

struct MelCase {
  const char* args;
  std::int32_t n_mels;
};

class MelAgainstNumpy : public ::testing::TestWithParam<MelCase> {};

TEST_P(MelAgainstNumpy, MatchesTheReferenceSpectrogram) {
  const auto& c = GetParam();
  SyntheticWhisper gen(std::string("--audio-state 32 --text-state 32 ") + c.args);
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  const auto samples = gen.floats("mel_input.f32");
  const auto ref = gen.floats("mel_ref.f32");

  ThreadPool pool(3);
  auto mel = log_mel_spectrogram(samples, (*model)->mel_filters(), &pool);
  ASSERT_TRUE(mel) << mel.error();
  EXPECT_EQ(mel->n_mel, c.n_mels);
  EXPECT_EQ(mel->n_len, static_cast<std::int32_t>((samples.size() + 480000) / 160));
  EXPECT_EQ(mel->n_len_org, static_cast<std::int32_t>(1 + (samples.size() + 200 - 400) / 160));
  ASSERT_EQ(mel->data.size(), ref.size());
  double worst = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const double diff = std::fabs(static_cast<double>(mel->data[i]) - ref[i]);
    worst = std::max(worst, diff);
    total += diff;
  }
  EXPECT_LT(worst, 2e-4);
  EXPECT_LT(total / static_cast<double>(ref.size()), 2e-6);

  // Splitting frames between threads changes nothing.
  auto single = log_mel_spectrogram(samples, (*model)->mel_filters());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->data, mel->data);
}

INSTANTIATE_TEST_SUITE_P(
    WhisperLogMel, MelAgainstNumpy,
    ::testing::Values(MelCase{"--n-mels 80", 80},
                      MelCase{"--n-mels 128 --n-vocab 51866 --signal-seconds 31.5", 128}),
    [](const auto& info) { return "mels_" + std::to_string(info.param.n_mels); });

MelFilters flat_filters(std::int32_t n_mel) {
  MelFilters f;
  f.n_mel = n_mel;
  f.n_fft = 201;
  f.data.assign(static_cast<std::size_t>(n_mel) * 201, 1.0f);
  return f;
}

TEST(WhisperLogMel, ShortAndEmptyInputsGiveOnePaddedWindow) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{150}, std::size_t{200}}) {
    std::vector<float> samples(n, 0.25f);
    auto mel = log_mel_spectrogram(samples, flat_filters(80));
    ASSERT_TRUE(mel) << mel.error();
    EXPECT_EQ(mel->n_len, static_cast<std::int32_t>((n + 480000) / 160));
    EXPECT_GE(mel->n_len, kChunkFrames);
    // Frames that cover audio: none until the first 400-sample frame is reached.
    EXPECT_EQ(mel->n_len_org, n == 200 ? 1 : 0);
    EXPECT_TRUE(std::ranges::all_of(mel->data, [](float v) { return std::isfinite(v); }));
  }
}

TEST(WhisperLogMel, SilenceSitsAtTheFloorAndLoudFramesAtThePeak) {
  // One second of a full-scale tone then silence: the peak maps to (peak + 4) / 4 and every
  // value stays within two units (8 decades / 4) of it.
  std::vector<float> samples(32000, 0.0f);
  for (std::size_t i = 0; i < 16000; ++i)
    samples[i] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 16000.0));
  auto mel = log_mel_spectrogram(samples, flat_filters(80));
  ASSERT_TRUE(mel);
  const auto [lo, hi] = std::ranges::minmax(mel->data);
  EXPECT_NEAR(hi - lo, 2.0f, 1e-5f);
  EXPECT_NEAR(mel->at(0, 50), hi, 1e-3f);
  EXPECT_EQ(mel->at(0, mel->n_len - 1), lo);
}

TEST(WhisperLogMel, OnlyTheFramesPastTheAudioAreSilent) {
  // A full-scale burst in the last 40 samples: the last frame that reads any of them holds 100
  // to 160 of the audio's last samples, the burst where its window is well above zero, so that
  // frame is louder than silence; every frame from the first one past the audio on is silent.
  for (const std::size_t n :
       {std::size_t{100}, std::size_t{120}, std::size_t{260}, std::size_t{280}, std::size_t{16100},
        std::size_t{16120}, std::size_t{479960}}) {
    std::vector<float> samples(n, 0.0f);
    std::fill(samples.end() - 40, samples.end(), 1.0f);
    ThreadPool pool(3);
    auto mel = log_mel_spectrogram(samples, flat_filters(80), &pool);
    ASSERT_TRUE(mel) << mel.error();
    const std::size_t end = 200 + n;  // the padded signal's first sample past the audio
    const auto last_heard = static_cast<std::int32_t>((end - 1) / 160);
    const auto first_silent = static_cast<std::int32_t>((end + 159) / 160);
    const float silence = mel->at(0, mel->n_len - 1);
    EXPECT_GT(mel->at(0, last_heard), silence) << n << " samples";
    for (std::int32_t f = first_silent; f < mel->n_len; ++f)
      for (std::int32_t m = 0; m < mel->n_mel; ++m)
        ASSERT_EQ(mel->at(m, f), silence) << n << " samples, frame " << f << ", mel " << m;
  }
}

TEST(WhisperLogMel, FilterBankOfTheWrongWidthIsRefused) {
  MelFilters f = flat_filters(80);
  f.n_fft = 257;
  auto mel = log_mel_spectrogram(std::vector<float>(16000, 0.0f), f);
  ASSERT_FALSE(mel);
  EXPECT_EQ(mel.error().text(), "log mel spectrogram: filter bank of 80x257 does not fit 201 bins");
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
