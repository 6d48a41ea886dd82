#include "stt/whisper/encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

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
  // Relative to the value (at least 1). Quantised layers take their inputs in 8 bits, which the
  // reference rounds from its float64 values: where one lies next to a rounding boundary the two
  // round it apart, by a step of its block (a few 1e-4 after the layer norms).
  float tolerance = 1e-4f;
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
    ASSERT_NEAR(out->data[i], ref[i], c.tolerance * std::max(1.0f, std::fabs(ref[i])))
        << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(
    WhisperEncoder, EncoderAgainstNumpy,
    ::testing::Values(
        EncoderCase{"f32_two_layers", "--ftype f32 --audio-layer 2 --audio-head 4", 80},
        EncoderCase{"f16", "--ftype f16", 80},
        EncoderCase{"q5_0_128_mels", "--ftype q5_0 --n-mels 128 --n-vocab 51866 --audio-ctx 24",
                    128, 5e-4f},
        EncoderCase{"q8_0", "--ftype q8_0 --audio-state 96 --audio-head 3", 80, 5e-4f},
        // Positions stored in blocks of 32 values, read for blocks of outputs
        // that need not start on one.
        EncoderCase{"q5_0_positions", "--ftype q5_0 --quantised-positions", 80, 5e-4f},
        EncoderCase{"q4_1_positions",
                    "--ftype q4_1 --quantised-positions --audio-state 384"
                    " --audio-head 6",
                    80, 5e-4f},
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

MelSpectrogram random_mel(std::int32_t frames) {
  MelSpectrogram mel;
  mel.n_mel = 80;
  mel.n_len = frames;
  mel.data.resize(static_cast<std::size_t>(80 * frames));
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (float& v : mel.data) v = normal(rng);
  return mel;
}

// Work split over more threads must not change the output, to the bit: the blocks of every
// product, the attention's query blocks and the MLP's row blocks (two of them here) run on one
// thread, on three and on eight, the buffers reused from layer to layer. Buffers kept from window
// to window must not change it either, nor buffers a model of other shapes used first.
TEST(WhisperEncoder, ThreadCountsAndKeptBuffersAgree) {
  SyntheticWhisper other(
      "--no-refs --plain-halves --ftype f16 --audio-ctx 200 --audio-state 512"
      " --audio-head 8 --audio-layer 1 --text-state 512 --text-head 8");
  ASSERT_TRUE(other.ok());
  auto other_model = WhisperModelFile::open(other.model());
  ASSERT_TRUE(other_model) << other_model.error();
  for (const char* type : {"f16", "q5_0"}) {
    SCOPED_TRACE(type);
    SyntheticWhisper gen(std::string("--no-refs --plain-halves --ftype ") + type +
                         " --audio-ctx 600 --audio-state 384 --audio-head 6 --audio-layer 2"
                         " --text-state 384 --text-head 6");
    ASSERT_TRUE(gen.ok());
    auto model = WhisperModelFile::open(gen.model());
    ASSERT_TRUE(model) << model.error();
    const MelSpectrogram mel = random_mel(1200);
    EncoderScratch kept;
    {
      ThreadPool pool(2);
      ASSERT_TRUE(encode(**other_model, random_mel(400), 0, &pool, &kept));
    }
    struct Run {
      int threads;
      bool keep;
    };
    std::vector<float> first;
    for (const Run run : {Run{1, false}, Run{3, true}, Run{8, true}, Run{8, false}}) {
      SCOPED_TRACE(run.threads);
      ThreadPool pool(run.threads);
      auto encoded = encode(**model, mel, 0, &pool, run.keep ? &kept : nullptr);
      ASSERT_TRUE(encoded) << encoded.error();
      ASSERT_EQ(encoded->data.size(), 600u * 384u);
      if (first.empty()) {
        first = std::move(encoded->data);
        continue;
      }
      for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(encoded->data[i], first[i]) << "value " << i;
    }
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
