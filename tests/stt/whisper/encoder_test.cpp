#include "stt/whisper/encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

// The numpy spectrogram read back into the engine's record, so the encoder is compared alone.
MelSpectrogram reference_mel(const SyntheticWhisper& gen, std::int32_t n_mels) {
  MelSpectrogram mel;
  mel.n_mel = n_mels;
  mel.data = gen.floats("mel_ref.f32");
  mel.n_len = static_cast<std::int32_t>(mel.data.size() / static_cast<std::size_t>(n_mels));
  return mel;
}

struct EncoderCase {
  const char* name;
  const char* args;
  std::int32_t n_mels;
};

class EncoderAgainstNumpy : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderAgainstNumpy, MatchesTheReferenceOutput) {
  const auto& c = GetParam();
  SyntheticWhisper gen(c.args);
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  const auto ref = gen.floats("encoder_ref.f32");
  auto out = encode(**model, reference_mel(gen, c.n_mels), 0);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->n_ctx, (*model)->hparams().n_audio_ctx);
  EXPECT_EQ(out->n_state, (*model)->hparams().n_audio_state);
  ASSERT_EQ(out->data.size(), ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i)
    ASSERT_NEAR(out->data[i], ref[i], 1e-4f * std::max(1.0f, std::fabs(ref[i]))) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(
    WhisperEncoder, EncoderAgainstNumpy,
    ::testing::Values(EncoderCase{"f32_two_layers", "--ftype f32 --audio-layer 2 --audio-head 4",
                                  80},
                      EncoderCase{"f16", "--ftype f16", 80},
                      EncoderCase{"q5_0_128_mels",
                                  "--ftype q5_0 --n-mels 128 --n-vocab 51866 --audio-ctx 24", 128},
                      EncoderCase{"q8_0", "--ftype q8_0 --audio-state 96 --audio-head 3", 80},
                      // Several blocks of rows in every product and two of the MLP.
                      EncoderCase{"long_window", "--ftype f16 --audio-ctx 600", 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperEncoder, RefusesWindowsOutsideTheSpectrogram) {
  SyntheticWhisper gen("--no-refs --audio-state 32 --text-state 32");
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  MelSpectrogram mel;
  mel.n_mel = 80;
  mel.n_len = 40;
  mel.data.assign(80 * 40, 0.0f);
  EXPECT_TRUE(encode(**model, mel, 8));
  auto late = encode(**model, mel, 9);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "encode: frames 9..41 lie outside the spectrogram's 40");
  mel.n_mel = 128;
  auto bands = encode(**model, mel, 0);
  ASSERT_FALSE(bands);
  EXPECT_EQ(bands.error().text(), "encode: spectrogram has 128 mel bands, the model 80");
}

// Work split over more threads must not change the output, to the bit: the blocks of every product,
// the attention's query blocks and the MLP's row blocks (two of them here) run on one thread and on
// eight, the buffers reused from layer to layer.
TEST(WhisperEncoder, OneAndEightThreadsAgree) {
  for (const char* type : {"f16", "q5_0"}) {
    SCOPED_TRACE(type);
    SyntheticWhisper gen(std::string("--no-refs --plain-halves --ftype ") + type +
                         " --audio-ctx 600 --audio-state 384 --audio-head 6 --audio-layer 2"
                         " --text-state 384 --text-head 6");
    ASSERT_TRUE(gen.ok());
    auto model = WhisperModelFile::open(gen.model());
    ASSERT_TRUE(model) << model.error();
    MelSpectrogram mel;
    mel.n_mel = 80;
    mel.n_len = 1200;
    mel.data.resize(80 * 1200);
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : mel.data) v = normal(rng);
    std::vector<float> out[2];
    for (int run = 0; run < 2; ++run) {
      ThreadPool pool(run == 0 ? 1 : 8);
      auto encoded = encode(**model, mel, 0, &pool);
      ASSERT_TRUE(encoded) << encoded.error();
      out[run] = std::move(encoded->data);
    }
    ASSERT_EQ(out[0].size(), 600u * 384u);
    ASSERT_EQ(out[1].size(), out[0].size());
    for (std::size_t i = 0; i < out[0].size(); ++i)
      ASSERT_EQ(out[1][i], out[0][i]) << "value " << i;
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
