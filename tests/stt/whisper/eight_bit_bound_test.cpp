// The products on 8-bit activations against the engine's products before them (the encoder's
// over weights converted to f32, the decoder's rows on 16-bit activations), on generated models
// of tiny's shape with weights of a trained model's size: a 30 s window encoded, then 220
// teacher-forced steps, every logit of every step. Each path this processor has must give the
// same bits on one thread and on eight, and stay within 2 % of the largest logit of the f32
// path, as 8-bit activations move a generated model's logits (the decoder's tests allow the
// same). The difference is printed beside the bound measured on the real model of that size
// (the reference engine's own spread across thread counts), which these models do not reach:
// their logits move by about 1 % of the largest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stt/whisper/decoder.hpp"
#include "stt/whisper/encoder.hpp"
#include "stt/whisper/kernel_sets.hpp"
#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

constexpr int kSteps = 220;

struct BoundCase {
  const char* name;
  const char* ftype;
  const char* dims;  // the generator's options for the model's shape
  float real_bound;  // max |difference| of a logit on the real model of this size
};

constexpr float kOfLargest = 0.02f;
constexpr const char* kTiny =
    "--audio-state 384 --audio-head 6 --audio-layer 4 --text-state 384 --text-head 6 "
    "--text-layer 4";
constexpr const char* kBase =
    "--audio-state 512 --audio-head 8 --audio-layer 6 --text-state 512 --text-head 8 "
    "--text-layer 6";

// Every step's logits of one run, the whole window encoded first.
std::vector<Matrix> teacher_forced(const WhisperModelFile& model, const MelSpectrogram& mel,
                                   int threads) {
  ThreadPool pool(threads);
  auto audio = encode(model, mel, 0, &pool);
  EXPECT_TRUE(audio) << audio.error();
  if (!audio) return {};
  const auto weights = DecoderWeights::from(model);
  const CrossCache cross = compute_cross_cache(pool, weights, *audio);
  std::vector<std::int32_t> tokens{50258, 50259, 50359};
  for (int i = 0; i < kSteps; ++i) tokens.push_back(220 + (i * 7919) % 50000);
  SelfCache cache;
  EXPECT_TRUE(decode_tokens(pool, weights, cross, cache, std::span(tokens).first(3), false));
  std::vector<Matrix> steps;
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    auto logits = decode_tokens(pool, weights, cross, cache, std::span(tokens).subspan(i, 1), true);
    EXPECT_TRUE(logits) << logits.error();
    if (!logits) return {};
    steps.push_back(std::move(*logits));
  }
  return steps;
}

class EightBitBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(EightBitBound, LogitsStayWithinTheBoundAndAgreeOnOneAndEightThreads) {
  const BoundCase& c = GetParam();
  SyntheticWhisper gen(std::string("--no-refs --plain-halves --weight-scale 0.1 --ftype ") +
                       c.ftype + " --audio-ctx 1500 --text-ctx 448 " + c.dims);
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  MelSpectrogram mel;
  mel.n_mel = 80;
  mel.n_len = mel.n_len_org = 3000;
  mel.data.resize(80 * 3000);
  std::mt19937 rng(41);
  std::normal_distribution<float> normal(0.0f, 0.6f);
  for (float& v : mel.data) v = normal(rng);

  const bool was = eight_bit_products();
  set_eight_bit_products(false);
  const auto before = teacher_forced(**model, mel, 8);
  set_eight_bit_products(true);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kSteps));
  // The plain loops serve processors without AVX2: their products are checked against every
  // vector set's to the bit in the kernels' tests, and on a whole model they take minutes.
  const struct {
    const char* unit;
    const KernelSet* set;
  } paths[] = {{"AVX2", avx2_kernels()},
               {"AVX-VNNI", avx_vnni_kernels()},
               {"AVX-512", avx512_kernels()},
               {"AVX-512 VNNI", avx512_vnni_kernels()},
               {"AMX tiles", amx_kernels()}};
  std::vector<const KernelSet*> sets;
  for (const auto& path : paths) {
    if (path.set)
      sets.push_back(path.set);
    else
      std::printf("skipped the %s path: this processor has none\n", path.unit);
  }
  if (sets.empty()) GTEST_SKIP() << "this processor has none of the vector sets";
  for (const KernelSet* set : sets) {
    SCOPED_TRACE(set->name);
    use_kernels(set);
    const auto one = teacher_forced(**model, mel, 1);
    const auto eight = teacher_forced(**model, mel, 8);
    use_kernels(nullptr);
    ASSERT_EQ(one.size(), before.size());
    ASSERT_EQ(eight.size(), before.size());
    float worst = 0.0f, top = 0.0f;
    for (std::size_t s = 0; s < before.size(); ++s)
      for (std::size_t j = 0; j < before[s].size(); ++j) {
        ASSERT_EQ(one[s][j], eight[s][j]) << "step " << s << " logit " << j;
        worst = std::max(worst, std::fabs(one[s][j] - before[s][j]));
        top = std::max(top, std::fabs(before[s][j]));
      }
    std::printf(
        "%s %s: max |difference| %.4f over %d steps, %.2f %% of the largest logit %.1f (the real "
        "model's bound: %.3f)\n",
        set->name, c.ftype, worst, kSteps, 100 * worst / top, top, c.real_bound);
    EXPECT_LE(worst, kOfLargest * top);
  }
  set_eight_bit_products(was);
}

INSTANTIATE_TEST_SUITE_P(WhisperEightBit, EightBitBound,
                         ::testing::Values(BoundCase{"tiny_q5_0", "q5_0", kTiny, 0.029f},
                                           BoundCase{"tiny_q5_1", "q5_1", kTiny, 0.029f},
                                           BoundCase{"base_q5_0", "q5_0", kBase, 0.042f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvanmere::stt::whisper
