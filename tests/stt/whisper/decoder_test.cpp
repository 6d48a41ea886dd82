#include "stt/whisper/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

std::vector<std::int32_t> ints(const SyntheticWhisper& gen, const std::string& name) {
  const std::string raw = testing::read_file(gen.dir() / name);
  std::vector<std::int32_t> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

struct DecoderCase {
  const char* name;
  const char* args;
  int threads;
  // Of the largest logit, what a token at a time may be off by; 0: as the batch. Quantised steps
  // take every product's activations in 8 bits (a step of a block's largest magnitude / 127,
  // as the reference engine does), where the reference and the batch's layers have f32: that
  // moves the logits by about 1 % of the largest (0.4 of 38 here).
  float step_of_top = 0.0f;
  // The same for the batch. Its logits product takes the last norm in 8 bits; the reference
  // rounds its float64 norm, the batch its f32 one from the BLAS layers, and the few values that
  // lie next to a rounding boundary round apart: a step of their block each (about 0.03 here),
  // times the weights of a logit, as much as 0.1 for the largest weights of 51,864 rows.
  float batch_of_top = 0.0f;
};

class DecoderAgainstNumpy : public ::testing::TestWithParam<DecoderCase> {};

// The numpy encoder output stands in for the audio so that only the decoder is compared; the
// tokens run once as a batch (through BLAS) and once a token at a time (row kernels and cache).
TEST_P(DecoderAgainstNumpy, LogitsMatchTheReference) {
  const auto& c = GetParam();
  SyntheticWhisper gen(c.args);
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  const auto& h = (*model)->hparams();
  EncoderOutput audio;
  audio.n_ctx = h.n_audio_ctx;
  audio.n_state = h.n_audio_state;
  audio.data = gen.floats("encoder_ref.f32");
  const auto tokens = ints(gen, "decoder_tokens.i32");
  const auto ref = gen.floats("decoder_logits_ref.f32");
  ASSERT_EQ(ref.size(), static_cast<std::size_t>(h.n_vocab));

  ThreadPool pool(c.threads);
  const auto weights = DecoderWeights::from(**model);
  const CrossCache cross = compute_cross_cache(pool, weights, audio);
  SelfCache batch_cache;
  auto batch = decode_tokens(pool, weights, cross, batch_cache, tokens, true);
  ASSERT_TRUE(batch) << batch.error();
  // The batch again with a head's weights captured, as the token times' pass runs it: its
  // scores, softmax and weighted values are phases of their own.
  CrossAttentionCapture capture;
  capture.heads = {{0, 0}};
  std::size_t captured_rows = 0;
  capture.take = [&](std::size_t, const Matrix& w) { captured_rows = w.size() / h.n_audio_ctx; };
  SelfCache captured_cache;
  auto batch_captured = decode_tokens(pool, weights, cross, captured_cache, tokens, true, &capture);
  ASSERT_TRUE(batch_captured) << batch_captured.error();
  EXPECT_EQ(captured_rows, tokens.size());
  SelfCache step_cache;
  Matrix stepped;
  for (std::int32_t t : tokens) {
    auto r = decode_tokens(pool, weights, cross, step_cache, std::span(&t, 1), true);
    ASSERT_TRUE(r) << r.error();
    stepped = std::move(*r);
  }
  EXPECT_EQ(step_cache.n, static_cast<std::int32_t>(tokens.size()));
  float top = 0.0f;
  for (float v : ref) top = std::max(top, std::fabs(v));
  const std::pair<const Matrix*, const char*> runs[] = {
      {&*batch, "as a batch"},
      {&*batch_captured, "as a batch, weights captured"},
      {&stepped, "a token at a time"}};
  for (const auto& [got, label] : runs) {
    SCOPED_TRACE(label);
    ASSERT_EQ(got->size(), ref.size());
    const float spread = (got == &stepped ? c.step_of_top : c.batch_of_top) * top;
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_NEAR((*got)[i], ref[i], std::max(spread, 2e-3f * std::max(1.0f, std::fabs(ref[i]))))
          << "logit " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhisperDecoder, DecoderAgainstNumpy,
    ::testing::Values(
        DecoderCase{"f32_two_layers", "--ftype f32 --text-layer 2 --text-head 4", 1},
        DecoderCase{"f16_threads", "--ftype f16 --plain-halves --text-layer 2", 3},
        DecoderCase{"q5_0_large_v3_vocab", "--ftype q5_0 --n-vocab 51866 --n-mels 128", 4, 0.02f},
        DecoderCase{"q4_1_english_only", "--ftype q4_1 --n-vocab 51864", 2, 0.02f, 0.02f},
        // Weights of a trained model's size: with q8_0's at the others' size, this shape's random
        // attention is sharp enough that the 8-bit rows' rounding moves logits by 5 %.
        DecoderCase{
            "q8_0",
            "--ftype q8_0 --weight-scale 0.1 --audio-state 96 --text-state 96 --text-head 3", 2,
            0.02f, 0.02f},
        DecoderCase{"q5_1", "--ftype q5_1", 2, 0.02f, 0.02f},
        // Audio of 300 positions: the cross-attention's tiles hold two blocks of positions, the
        // second short, each in several strips, the last of them short too.
        DecoderCase{"positions_in_several_blocks", "--ftype f32 --audio-ctx 300 --text-head 4", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperDecoder, RefusesTokensPastTheContextOrVocabulary) {
  SyntheticWhisper gen("--no-refs --text-ctx 4");
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  ThreadPool pool(2);
  const auto weights = DecoderWeights::from(**model);
  EncoderOutput audio{16, 64, std::vector<float>(16 * 64, 0.1f)};
  const CrossCache cross = compute_cross_cache(pool, weights, audio);
  SelfCache cache;
  const std::int32_t three[] = {1, 2, 3};
  ASSERT_TRUE(decode_tokens(pool, weights, cross, cache, three, false));
  auto over = decode_tokens(pool, weights, cross, cache, three, true);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "decode: 6 tokens exceed the text context of 4");
  SelfCache fresh;
  const std::int32_t bad[] = {51865};
  auto out_of_range = decode_tokens(pool, weights, cross, fresh, bad, true);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().text(), "decode: token 51865 is out of range");
}

// Work split over more threads must not change a result: 64 teacher-forced steps give the same
// logits, to the bit, on one thread and on eight, for the half and the quantised kernels.
TEST(WhisperDecoder, TeacherForcedStepsAgreeOnOneAndEightThreads) {
  for (const char* type : {"f16", "q5_0"}) {
    SCOPED_TRACE(type);
    SyntheticWhisper gen(std::string("--no-refs --plain-halves --ftype ") + type +
                         " --audio-ctx 300 --text-ctx 80 --audio-state 384 --text-state 384"
                         " --audio-head 6 --text-head 6 --text-layer 2");
    ASSERT_TRUE(gen.ok());
    auto model = WhisperModelFile::open(gen.model());
    ASSERT_TRUE(model) << model.error();
    const auto weights = DecoderWeights::from(**model);
    EncoderOutput audio{300, 384, std::vector<float>(300 * 384)};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : audio.data) v = normal(rng);
    std::vector<std::int32_t> tokens{50258, 50259, 50359};
    for (int i = 0; i < 64; ++i) tokens.push_back(200 + 37 * i);
    std::vector<Matrix> steps[2];
    for (int run = 0; run < 2; ++run) {
      ThreadPool pool(run == 0 ? 1 : 8);
      const CrossCache cross = compute_cross_cache(pool, weights, audio);
      SelfCache cache;
      ASSERT_TRUE(decode_tokens(pool, weights, cross, cache, std::span(tokens).first(3), false));
      for (std::size_t i = 3; i < tokens.size(); ++i) {
        auto logits =
            decode_tokens(pool, weights, cross, cache, std::span(tokens).subspan(i, 1), true);
        ASSERT_TRUE(logits) << logits.error();
        steps[run].push_back(std::move(*logits));
      }
    }
    ASSERT_EQ(steps[0].size(), 64u);
    for (std::size_t i = 0; i < steps[0].size(); ++i)
      for (std::size_t j = 0; j < steps[0][i].size(); ++j)
        ASSERT_EQ(steps[1][i][j], steps[0][i][j]) << "step " << i << " logit " << j;
  }
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
