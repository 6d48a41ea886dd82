#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "stt/whisper/dtw.hpp"
#include "stt/whisper/kernels.hpp"
#include "stt/whisper/vocab.hpp"
#include "stt/whisper/whisper_tokenizer.hpp"

namespace tolvanmere::stt::whisper {
namespace {

TEST(WhisperDtw, PathFollowsTheCheapCells) {
  // Cost 0 on a staircase (row 0: cols 0-1, row 1: cols 2-4, row 2: col 5), 1 elsewhere.
  const std::int64_t rows = 3, cols = 6;
  std::vector<float> cost(rows * cols, 1.0f);
  for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}})
    cost[static_cast<std::size_t>(r * cols + c)] = 0.0f;
  const auto path = dtw_path(cost.data(), rows, cols);
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{0, 0}, {0, 1}, {1, 2},
                                                                       {1, 3}, {1, 4}, {2, 5}};
  EXPECT_EQ(path, expected);
  EXPECT_TRUE(dtw_path(cost.data(), 0, 6).empty());
}

TEST(WhisperDtw, MedianFilterAndColumnNormalisation) {
  struct Case {
    std::vector<float> in;
    int width;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{1, 1, 9, 1, 1, 1, 1}, 3, {1, 1, 1, 1, 1, 1, 1}},  // a spike goes
      {{1, 9, 1, 1}, 3, {9, 1, 1, 1}},                    // reflection doubles an edge
      {{0, 0, 5, 5, 5, 0, 0}, 3, {0, 0, 5, 5, 5, 0, 0}},  // a plateau stays
      {{3, 1, 2}, 7, {1, 2, 2}},                          // window wider than the row
      {{4, 2}, 1, {4, 2}},                                // width 1 leaves it
  };
  for (const auto& c : cases) {
    auto v = c.in;
    median_filter_rows(v.data(), 1, static_cast<std::int64_t>(v.size()), c.width);
    EXPECT_EQ(v, c.out);
  }
  std::vector<float> m = {1, 5, 3, 5, 5, 5};  // [3][2]: column 0 varies, column 1 is constant
  normalise_columns(m.data(), 3, 2);
  EXPECT_NEAR(m[0], -1.2247f, 1e-4f);
  EXPECT_NEAR(m[2], 0.0f, 1e-6f);
  EXPECT_NEAR(m[4], 1.2247f, 1e-4f);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[5], 0.0f);
}

// The token times filter every row of every alignment head seven wide: each value becomes the
// middle of its seven neighbours as a sort orders them (reflected at the edges), over rows of
// every length up to a window's, with ties, negatives and repeated values.
TEST(WhisperDtw, SevenWideMedianIsTheSortedMiddle) {
  std::mt19937 rng(7);
  std::normal_distribution<float> spread(0.0f, 2.0f);
  std::uniform_int_distribution<int> few(-2, 2);
  for (const std::int64_t cols : {2, 3, 4, 6, 7, 8, 13, 1500}) {
    for (const bool ties : {false, true}) {
      SCOPED_TRACE(::testing::Message() << cols << " columns" << (ties ? ", ties" : ""));
      const std::int64_t rows = 3;
      std::vector<float> m(static_cast<std::size_t>(rows * cols));
      for (float& v : m) v = ties ? static_cast<float>(few(rng)) : spread(rng);
      std::vector<float> want(m.size());
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
          std::vector<float> near;
          for (std::int64_t k = c - 3; k <= c + 3; ++k) {
            std::int64_t i = k < 0 ? -k : k;
            if (i >= cols) i = 2 * (cols - 1) - i;
            near.push_back(
                m[static_cast<std::size_t>(r * cols + std::clamp<std::int64_t>(i, 0, cols - 1))]);
          }
          std::sort(near.begin(), near.end());
          want[static_cast<std::size_t>(r * cols + c)] = near[3];
        }
      median_filter_rows(m.data(), rows, cols, 7);
      EXPECT_EQ(m, want);
    }
  }
}

// Two heads attend to a known monotone alignment (token k on frames 10k..10k+9), one of them
// with isolated spikes elsewhere; after normalising, filtering and averaging, DTW puts each
// token at the first frame of its stretch.
TEST(WhisperDtw, KnownMonotoneAlignment) {
  const std::int64_t rows = 5, cols = 50;
  std::vector<float> mean(rows * cols, 0.0f), scratch;
  for (int head = 0; head < 2; ++head) {
    std::vector<float> w(rows * cols, 0.01f);
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 10 * r; c < 10 * r + 10; ++c)
        w[static_cast<std::size_t>(r * cols + c)] = 0.5f;
    if (head == 1)
      for (auto [r, c] : {std::pair{0, 45}, {4, 3}, {2, 31}})
        w[static_cast<std::size_t>(r * cols + c)] = 0.9f;
    add_head_alignment(w.data(), cols, rows, cols, 0.5f, scratch, mean);
  }
  EXPECT_EQ(dtw_row_starts(mean, rows, cols), (std::vector<std::int32_t>{0, 10, 20, 30, 40}));
}

TEST(WhisperTokenizer, SplitsLikeGpt2) {
  struct Case {
    const char* text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"Hello world", {"Hello", " world"}}, {"it's 42 cats!!", {"it", "'s", " 42", " cats", "!!"}},
      {"a  b", {"a", " ", " b"}},           {"end  ", {"end", "  "}},
      {"Grüße, du", {"Grüße", ",", " du"}}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

TEST(WhisperTokenizer, LongestVocabularyMatch) {
  std::vector<std::string> words;
  for (int i = 0; i < 256; ++i) words.emplace_back(1, static_cast<char>(i));
  words.insert(words.end(), {"he", "hell", " wor", " world", "ld", "llo"});
  const auto vocab = make_whisper_vocab(51865, words);
  const TextTokenizer tok(vocab);
  struct Case {
    const char* text;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"hello world", {257, 'o', 259}},  // "hell" + "o", then " world"
      {"he", {256}},
      {" worlds", {259, 's'}},
      {"xyz", {'x', 'y', 'z'}},
  };
  for (const auto& c : cases) EXPECT_EQ(tok.encode(c.text), c.ids) << c.text;
  EXPECT_EQ(tok.find(" world"), 259);
  EXPECT_EQ(tok.find("nope"), -1);
}

TEST(WhisperKernels, HalfRoundingMatchesTheHardwareRule) {
  const std::pair<float, std::uint16_t> cases[] = {{0.0f, 0x0000},
                                                   {-0.0f, 0x8000},
                                                   {1.0f, 0x3C00},
                                                   {65504.0f, 0x7BFF},
                                                   {1e6f, 0x7C00},
                                                   {5.96046e-8f, 0x0001},
                                                   {1.00048828125f, 0x3C00},  // tie to even
                                                   {1.000732421875f, 0x3C01},
                                                   {-2.5f, 0xC100}};
  for (const auto& [value, bits] : cases) EXPECT_EQ(fp32_to_fp16(value), bits) << value;
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
