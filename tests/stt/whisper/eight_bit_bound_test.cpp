// The products on 8-bit activations against the engine's products before them (the encoder's
// over weights converted to f32; the decoder's q5_0 rows on 8-bit activations already, the other
// types' rows on 16-bit ones), on generated models of every quantised type in tiny's shape and of
// q5_0 in base's and small's, with weights of a trained model's size: a 30 s window encoded, then
// 220 teacher-forced steps, every logit of every step. Each path this processor has must give
// the same bits on one thread and on eight, and each must stay within the bound.
//
// The bound is the model's own noise, measured as an engine's thread-count noise is: what a
// change in the last bit of sums does to the logits. The decoder rounds its activations to 8
// bits, so a change far below one step of that rounding moves some values across a step, and
// each layer after spreads it; on these models that alone moves logits by 0.06 to 0.11 (on the
// real tiny model by 0.029). Here it is the 8-bit path's logits with every other value of the
// encoder's output moved by one ulp, the larger of two such runs. The 8-bit paths move the
// logits by 1.0 (tiny and small q5_0) to 1.3 (tiny q5_1) times that noise; the real model's
// noise is printed beside.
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
  float real_noise;  // the same noise on the real model of this size
};

// The most the 8-bit path may differ from the f32 path: in multiples of the model's own noise
// (measured 1.0 to 1.3), and as a share of the largest logit (1.0 to 1.1 %), which also holds
// should the rounding grow coarser and the noise with it.
constexpr float kOfNoise = 1.5f;
constexpr float kOfLargest = 0.015f;
constexpr const char* kTiny =
    "--audio-state 384 --audio-head 6 --audio-layer 4 --text-state 384 --text-head 6 "
    "--text-layer 4";
constexpr const char* kBase =
    "--audio-state 512 --audio-head 8 --audio-layer 6 --text-state 512 --text-head 8 "
    "--text-layer 6";
constexpr const char* kSmall =
    "--audio-state 768 --audio-head 12 --audio-layer 12 --text-state 768 --text-head 12 "
    "--text-layer 12";

// Every step's logits of one run, the whole window encoded first; with `nudge` 0 or 1, every
// other value of the encoder's output (the even ones or the odd ones) one ulp up, as a different
// order of its sums would leave them.
std::vector<Matrix> teacher_forced(const WhisperModelFile& model, const MelSpectrogram& mel,
                                   int threads, int nudge = -1) {
  ThreadPool pool(threads);
  auto audio = encode(model, mel, 0, &pool);
  EXPECT_TRUE(audio) << audio.error();
  if (!audio) return {};
  if (nudge >= 0)
    for (auto i = static_cast<std::size_t>(nudge); i < audio->data.size(); i += 2)
      audio->data[i] = std::nextafter(audio->data[i], INFINITY);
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
  // The largest difference of a logit over every step, and the largest logit of `a`.
  const auto worst_of = [](const std::vector<Matrix>& a, const std::vector<Matrix>& b) {
    float worst = 0.0f, top = 0.0f;
    for (std::size_t s = 0; s < a.size(); ++s)
      for (std::size_t j = 0; j < a[s].size(); ++j) {
        worst = std::max(worst, std::fabs(a[s][j] - b[s][j]));
        top = std::max(top, std::fabs(a[s][j]));
      }
    return std::pair{worst, top};
  };
  // Each vector set sums in its own order (its register width, its exp), so each is held to the
  // bound against the f32 path on its own, with the noise measured on that set (the larger of two
  // nudges, as the reference's is the largest over its pairs of thread counts).
  for (const KernelSet* set : sets) {
    SCOPED_TRACE(set->name);
    use_kernels(set);
    // The f32 path on this set as well: the widest set's would add the two sets' own difference.
    set_eight_bit_products(false);
    const auto before = teacher_forced(**model, mel, 8);
    set_eight_bit_products(true);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kSteps));
    const auto one = teacher_forced(**model, mel, 1);
    const auto eight = teacher_forced(**model, mel, 8);
    ASSERT_EQ(one.size(), before.size());
    ASSERT_EQ(eight.size(), before.size());
    for (std::size_t s = 0; s < before.size(); ++s)
      for (std::size_t j = 0; j < before[s].size(); ++j)
        ASSERT_EQ(one[s][j], eight[s][j]) << "step " << s << " logit " << j;
    float moved = 0.0f;
    for (int nudge : {0, 1}) {
      const auto nudged = teacher_forced(**model, mel, 8, nudge);
      ASSERT_EQ(nudged.size(), before.size());
      moved = std::max(moved, worst_of(one, nudged).first);
    }
    use_kernels(nullptr);
    const auto [worst, top] = worst_of(before, one);
    std::printf(
        "%s, %s: max |difference| %.4f over %d steps (%.2f %% of the largest logit %.1f); the "
        "model's own noise %.4f, the difference %.2f times it (the real model's noise: %.3f)\n",
        c.name, set->name, worst, kSteps, 100 * worst / top, top, moved, worst / moved,
        c.real_noise);
    EXPECT_GT(moved, 0.0f);
    EXPECT_LE(worst, kOfNoise * moved);
    EXPECT_LE(worst, kOfLargest * top);
  }
  set_eight_bit_products(was);
}

INSTANTIATE_TEST_SUITE_P(WhisperEightBit, EightBitBound,
                         ::testing::Values(BoundCase{"tiny_q5_0", "q5_0", kTiny, 0.029f},
                                           BoundCase{"tiny_q5_1", "q5_1", kTiny, 0.029f},
                                           BoundCase{"tiny_q8_0", "q8_0", kTiny, 0.029f},
                                           BoundCase{"tiny_q4_0", "q4_0", kTiny, 0.029f},
                                           BoundCase{"tiny_q4_1", "q4_1", kTiny, 0.029f},
                                           BoundCase{"base_q5_0", "q5_0", kBase, 0.042f},
                                           BoundCase{"small_q5_0", "q5_0", kSmall, 0.048f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvanmere::stt::whisper
