// Decoding with the synthetic models of scripts/make_parakeet_models.py on the real ONNX
// Runtime: the decoder graphs emit a scripted sequence of tokens and durations and answer
// "▁WRONG" when they are fed the wrong last token, states or target length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stt/parakeet/boost.hpp"
#include "stt/parakeet/engine.hpp"
#include "stt/parakeet/parakeet_fixture.hpp"
#include "stt/parakeet/tdt_decode.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

using tolvanmere::testing::ParakeetModels;

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. A failed engine load therefore comes back as nullptr, and callers must check the pointer
// before using it.
std::shared_ptr<ParakeetEngine> load(const std::string& scenario) {
  const auto& models = ParakeetModels::get();
  EXPECT_TRUE(models.ready());
  auto files = parakeet_model_files(models.encoder(scenario));
  EXPECT_TRUE(files) << files.error();
  auto engine = load_parakeet_engine("parakeet-orvex", *files, 1u);
  EXPECT_TRUE(engine) << engine.error();
  return engine ? *engine : nullptr;
}

struct ExpectedWord {
  std::string word;
  double start;
  double end;
};

// Words are compared in one flat list, so this does not check how they are divided into segments;
// tests that care compare texts() as well. The ASSERT on the count keeps the indexing in range,
// but it leaves only this function and the calling test goes on.
void expect_words(const std::vector<SttSegment>& segments, const std::vector<ExpectedWord>& words,
                  const std::string& label) {
  std::vector<Word> got;
  for (const auto& segment : segments)
    got.insert(got.end(), segment.words.begin(), segment.words.end());
  ASSERT_EQ(got.size(), words.size()) << label;
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(got[i].word, words[i].word) << label << " word " << i;
    EXPECT_NEAR(got[i].start, words[i].start, 1e-9) << label << " word " << i;
    EXPECT_NEAR(got[i].end, words[i].end, 1e-9) << label << " word " << i;
  }
}

std::vector<std::string> texts(const std::vector<SttSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& segment : segments) out.push_back(segment.text);
  return out;
}

// The probability of a token whose logit is 8 when every other token's logit is 0.
double plain_confidence(std::uint32_t blank) {
  // The softmax runs over blank + 1 entries, the blank included. One of them has logit 8 and each
  // of the other blank entries adds exp(0) = 1. With blank = 20 this gives 2981 / 3001, about
  // 0.993.
  return std::exp(8.0) / (std::exp(8.0) + blank);
}

TEST(ParakeetDecode, WordsPunctuationAndTimes) {
  auto engine = load("words");
  ASSERT_TRUE(engine);
  auto segments = parakeet_transcribe(*engine, std::vector<float>(64000, 0.0f), nullptr);
  ASSERT_TRUE(segments) << segments.error();
  // A word ending in sentence punctuation closes the segment, and this includes "Dr.", while the
  // point inside "3.5" does not.
  EXPECT_EQ(texts(*segments), (std::vector<std::string>{"hello, world.", "COVID 19 a 5 B12 Dr.",
                                                        "3.5 <unk> - world?"}));
  // Times are whole frames of 0.08 s: "hello," covers frame 2 and "world." frames 3 and 4. Pauses
  // are kept, so "world." ends at 0.40 although "COVID" starts only at 0.80.
  expect_words(*segments,
               {{"hello,", 0.16, 0.24},
                {"world.", 0.24, 0.40},
                {"COVID", 0.80, 0.88},
                {"19", 0.88, 1.04},
                {"a", 1.04, 1.12},
                {"5", 1.12, 1.20},
                {"B12", 1.20, 1.36},
                {"Dr.", 1.36, 1.44},
                {"3.5", 1.52, 1.68},
                {"<unk>", 1.84, 2.00},
                {"-", 2.00, 2.08},
                {"world?", 2.08, 2.16}},
               "words");
  // The segment takes its start from its first word and its end from its last.
  EXPECT_DOUBLE_EQ((*segments)[0].start, 0.16);
  EXPECT_DOUBLE_EQ((*segments)[0].end, 0.40);
  for (const auto& segment : *segments)
    for (const auto& word : segment.words)
      EXPECT_NEAR(*word.confidence, plain_confidence(engine->blank_id()), 1e-6) << word.word;
}

TEST(ParakeetDecode, TenEmissionsOnOneFrameMoveOn) {
  auto engine = load("repeat");
  ASSERT_TRUE(engine);
  auto segments = parakeet_transcribe(*engine, std::vector<float>(64000, 0.0f), nullptr);
  ASSERT_TRUE(segments) << segments.error();
  // The ten words have zero length because the decoder stays on frame 2 (0.16 s) while emitting
  // them. The limit of ten then forces it on to frame 3, where "hello" starts; without a limit,
  // tokens of zero duration could hold it on one frame forever.
  std::vector<ExpectedWord> words(10, {"a", 0.16, 0.16});
  words.push_back({"hello", 0.24, 0.32});
  expect_words(*segments, words, "repeat");
}

TEST(ParakeetDecode, WindowsOf24Seconds) {
  auto engine = load("windows");
  ASSERT_TRUE(engine);
  struct Case {
    std::size_t samples;
    std::vector<ExpectedWord> words;
  };
  // At 16,000 samples a second a window holds 384,000 samples. 385,599 leaves a rest of 1,599,
  // which is too short to decode and gives no words, just like 1,599 samples alone. One sample
  // more makes the rest long enough, and its words are shifted by 24 s.
  const std::vector<Case> cases = {
      {1599, {}},
      {385599, {{"hello", 0.0, 0.08}, {"world", 0.08, 0.16}}},
      // A second window of 1,600 samples starting at 24 s, decoded afresh.
      {385600,
       {{"hello", 0.0, 0.08},
        {"world", 0.08, 0.16},
        {"hello", 24.0, 24.08},
        {"world", 24.08, 24.16}}},
  };
  for (const Case& c : cases) {
    auto segments = parakeet_transcribe(*engine, std::vector<float>(c.samples, 0.0f), nullptr);
    ASSERT_TRUE(segments) << segments.error();
    expect_words(*segments, c.words, std::to_string(c.samples));
    // The word comparison would also pass for segments that hold no words, so the absence of
    // segments is checked separately.
    if (c.words.empty()) {
      EXPECT_TRUE(segments->empty());
    }
  }
  // Without sentence punctuation the segment runs across the window boundary.
  auto two = parakeet_transcribe(*engine, std::vector<float>(385600, 0.0f), nullptr);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(texts(*two), std::vector<std::string>{"hello world hello world"});
}

TEST(ParakeetDecode, HotwordBoostSteersTheChoice) {
  auto engine = load("boost");
  ASSERT_TRUE(engine);
  const std::vector<float> audio(64000, 0.0f);

  // The run without a boost is the baseline, showing that the same audio gives no "Orvex" by
  // itself.
  auto plain = parakeet_transcribe(*engine, audio, nullptr);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(texts(*plain), std::vector<std::string>{"hello world world hello world"});

  // The last term cannot be written with the tokenizer's tokens. It is left out and does not stop
  // the others from being boosted.
  const std::vector<std::string> terms{"Orvex", "Tolvan", "na\u00efve"};
  // The bonuses are just large enough to win against a logit of 8: starting the term gives 5.5 + 3
  // = 8.5 and continuing it gives 0.5 + 8 = 8.5.
  HotwordBoostPtr boost = build_hotword_boost(*engine, terms, 3.0f, 8.0f);
  ASSERT_TRUE(boost);
  auto boosted = parakeet_transcribe(*engine, audio, boost.get());
  ASSERT_TRUE(boosted) << boosted.error();
  expect_words(*boosted, {{"Orvex", 0.08, 0.24}, {"world", 0.24, 0.32}, {"Orvex", 0.40, 0.56}},
               "boosted");
  // The emitted tokens keep the model's own probabilities: ▁Orv (5.5 against 8) and ex (0.5
  // against 8), every other logit 0.
  const double others = engine->blank_id() - 1.0;
  // Two of the blank_id + 1 entries are written out here, which leaves blank_id - 1 others at
  // exp(0) = 1 each. The bonus appears nowhere in the sum.
  const double orv = std::exp(5.5) / (std::exp(8.0) + std::exp(5.5) + others);
  const double ex = std::exp(0.5) / (std::exp(8.0) + std::exp(0.5) + others);
  // The word's confidence is the mean over its two tokens. It stays below 0.04, which shows that a
  // boosted word can be chosen and still be reported as unlikely.
  EXPECT_NEAR(*(*boosted)[0].words[0].confidence, (orv + ex) / 2, 1e-6);

  // A boost that no term can enter does not exist.
  const std::vector<std::string> unwritable{"", "na\u00efve", "<blank>"};
  // Each of these terms fails on its own, so nothing is left to build from and the result is null,
  // as it is for an empty list.
  EXPECT_FALSE(build_hotword_boost(*engine, unwritable, 3.0f, 8.0f));
  EXPECT_FALSE(build_hotword_boost(*engine, {}, 3.0f, 8.0f));
}

TEST(ParakeetDecode, ShortOrMissingOutputsFailWithAText) {
  struct Case {
    std::string scenario;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"short_logits", "decoder output: "},
      {"no_state2", "decoder state output_states_2: "},
      {"flat_state", "decoder state output_states_1: "},
      {"flat_encoder", "encoder output shape: "},
      {"empty_batch", "encoder output shape: the batch is empty"},
  };
  for (const Case& c : cases) {
    // The engine must load even with these models, since their bad outputs only show once the
    // graphs are run.
    auto engine = load(c.scenario);
    ASSERT_TRUE(engine) << c.scenario;
    // One second of audio is well above the 1,600 samples needed for a window. Anything shorter
    // would succeed with no segments and never reach the outputs under test.
    auto segments = parakeet_transcribe(*engine, std::vector<float>(16000, 0.0f), nullptr);
    ASSERT_FALSE(segments) << c.scenario;
    EXPECT_TRUE(segments.error().text().starts_with(c.prefix))
        << c.scenario << ": " << segments.error();
  }
}

TEST(ParakeetDecode, GreedyPickRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    std::optional<std::size_t> index;
  };
  // NaN is passed over wherever it stands, even in first place, where a plain comparison against
  // it would reject each later value. Minus infinity is never picked either, so a list holding
  // nothing else gives no index, the same as an empty one.
  const std::vector<Case> cases = {
      {{1, 3, 2}, 1},
      {{3, 3, 1}, 0},  // ties: the lowest index
      {{nan, 1, nan}, 1},
      {{nan, nan}, std::nullopt},
      {{-inf, -inf}, std::nullopt},
      {{}, std::nullopt},
      {{-inf, -5}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(greedy_index(c.values), c.index) << ::testing::PrintToString(c.values);
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
