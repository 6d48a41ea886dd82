// The hotword automaton on plain token ids, and the token encoding of terms with a tokenizer.
#include "stt/parakeet/boost.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stt/parakeet/parakeet_fixture.hpp"
#include "tokenizer/tokenizer.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

using tolvanmere::testing::ParakeetModels;

constexpr std::uint32_t kRoot = HotwordBoost::kRoot;

HotwordBoost build(const std::vector<std::vector<std::uint32_t>>& terms, float start = 3.0f,
                   float continuation = 8.0f) {
  auto boost = HotwordBoost::build(terms, start, continuation);
  EXPECT_TRUE(boost);
  return std::move(*boost);
}

std::uint32_t walk(const HotwordBoost& boost, const std::vector<std::uint32_t>& path) {
  std::uint32_t node = kRoot;
  for (std::uint32_t token : path) node = *boost.child(node, token);
  return node;
}

TEST(ParakeetBoost, TreeAndFailureLinks) {
  // "a b c", "b c d", "a b" again, "c".
  const HotwordBoost boost = build({{1, 2, 3}, {2, 3, 4}, {1, 2}, {3}});
  EXPECT_EQ(boost.node_count(), 8u);  // root, 1, 12, 123, 2, 23, 234, 3; "a b" adds nothing
  EXPECT_EQ(boost.failure(walk(boost, {1})), kRoot);
  EXPECT_EQ(boost.failure(walk(boost, {1, 2})), walk(boost, {2}));
  EXPECT_EQ(boost.failure(walk(boost, {1, 2, 3})), walk(boost, {2, 3}));
  EXPECT_EQ(boost.failure(walk(boost, {2, 3})), walk(boost, {3}));
  EXPECT_EQ(boost.failure(walk(boost, {2, 3, 4})), kRoot);
  EXPECT_FALSE(HotwordBoost::build(std::vector<std::vector<std::uint32_t>>{}, 3.0f, 8.0f));
  EXPECT_FALSE(HotwordBoost::build(std::vector<std::vector<std::uint32_t>>{{}}, 3.0f, 8.0f));
}

TEST(ParakeetBoost, StepChoices) {
  // Terms: 1 2 ("Orv ex"), 1 5 (a shared first token), 3 4.
  const HotwordBoost boost = build({{1, 2}, {1, 5}, {3, 4}});
  const std::uint32_t after1 = walk(boost, {1});
  struct Case {
    std::string name;
    std::uint32_t position;
    std::vector<float> logits;  // tokens 0..7, the blank excluded
    std::uint32_t greedy;
    std::uint32_t token;
    std::uint32_t next;
  };
  const std::vector<Case> cases = {
      {"start within 3", kRoot, {8, 5.5f, 0, 0, 0, 0, 0, 0}, 0, 1, after1},
      {"start exactly 3 below: tie, lower id wins", kRoot, {0, 5, 0, 0, 0, 0, 8, 0}, 6, 1, after1},
      {"start out of reach", kRoot, {8, 4.9f, 0, 0, 0, 0, 0, 0}, 0, 0, kRoot},
      {"continuation within 8", after1, {8, 0, 0.5f, 0, 0, 0, 0, 0}, 0, 2, walk(boost, {1, 2})},
      {"continuation out of reach", after1, {8, 0, -0.5f, 0, 0, 0, 0, 0}, 0, 0, kRoot},
      {"both continuations offered after the shared token",
       after1,
       {8, 0, 0, 0, 0, 1, 0, 0},
       0,
       5,
       walk(boost, {1, 5})},
      {"greedy candidate sets the bar with its bonus",
       kRoot,
       {0, 8, 0, 7.5f, 0, 0, 0, 0},
       1,
       1,
       after1},
      {"equal boosted candidates: lower id", kRoot, {8, 5.5f, 0, 5.5f, 0, 0, 0, 0}, 0, 1, after1},
      {"fall back to the root and start a term",
       after1,
       {8, 0, 0, 6, 0, 0, 0, 0},
       0,
       3,
       walk(boost, {3})},
      {"greedy token continues the match",
       after1,
       {0, 0, 9, 0, 0, 0, 0, 0},
       2,
       2,
       walk(boost, {1, 2})},
  };
  for (const Case& c : cases) {
    const auto choice = boost.step(c.position, c.logits, c.greedy);
    EXPECT_EQ(choice.token, c.token) << c.name;
    EXPECT_EQ(choice.position, c.next) << c.name;
  }
}

TEST(ParakeetBoost, ATokenIsOfferedOnceWithItsDeepestBonus) {
  // After "1 2", token 3 continues "1 2 3" with the small continuation bonus; the root would
  // offer it again with the larger start bonus, but it was already offered.
  const HotwordBoost boost = build({{1, 2, 3}, {3, 9}}, 10.0f, 1.0f);
  std::vector<float> logits(10, 0.0f);
  logits[0] = 5.0f;
  logits[3] = 0.5f;
  const auto choice = boost.step(walk(boost, {1, 2}), logits, 0);
  EXPECT_EQ(choice.token, 1u);
  EXPECT_EQ(choice.position, walk(boost, {1}));
  // A candidate outside the logits (the blank or beyond) is never offered.
  const HotwordBoost far = build({{12}});
  EXPECT_EQ(far.step(kRoot, std::vector<float>(10, 0.0f), 4).token, 4u);
}

TEST(ParakeetBoost, TokenIdsOfTerms) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  auto tokenizer = tokenizer::Tokenizer::from_file(models / "tokenizers/good.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  using Ids = std::vector<std::uint32_t>;
  struct Case {
    std::string term;
    std::optional<Ids> ids;
  };
  const std::vector<Case> cases = {
      {"Orvex", Ids{models.id("\u2581Orv"), models.id("ex")}},
      {"hello world", Ids{models.id("\u2581hello"), models.id("\u2581world")}},
      {"", std::nullopt},
      {"na\u00efve", std::nullopt},    // one character the tokenizer lacks
      {"hello \u65e5", std::nullopt},  // known word, unknown character
      {"<blank>", std::nullopt},       // the blank cannot be written
      {"<unk>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parakeet_token_ids(*tokenizer, c.term), c.ids) << c.term;
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
