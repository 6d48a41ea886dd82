// The precompiled character map: a hand-built double-array trie and broken maps.
#include "tokenizer/charsmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolvanmere::tokenizer::CharsMap;

std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// darts-clone unit with an offset below 2^21 (no extension bit).
uint32_t unit(uint32_t label, uint32_t offset, bool leaf) {
  return (offset << 10) | (leaf ? 1u << 8 : 0) | label;
}
uint32_t value_unit(uint32_t value) {
  return (1u << 31) | value;
}

// A trie for the keys "a" -> "X" and "ab" -> "YZ", laid out by hand: root 0 with offset 1, so the
// child for byte c sits at 1 ^ c; each child's own offset leads to its leaf and children.
std::string tiny_map() {
  std::vector<uint32_t> units(256, 0);
  units[0] = unit(0, 1, false);
  uint32_t a = 1 ^ 'a';                 // 96
  units[a] = unit('a', a ^ 200, true);  // children of "a" around 200
  units[200] = value_unit(0);           // leaf of "a": string at 0
  uint32_t ab = 200 ^ 'b';
  units[ab] = unit('b', ab ^ 100, true);
  units[100] = value_unit(2);  // leaf of "ab": string at 2
  std::string trie;
  for (uint32_t u : units) trie += le32(u);
  return le32(static_cast<uint32_t>(trie.size())) + trie + std::string("X\0YZ\0", 5);
}

TEST(CharsMap, PicksTheLongestRuleAtThePrefix) {
  auto map = CharsMap::parse(tiny_map());
  ASSERT_TRUE(map) << map.error();
  struct Case {
    std::string input;
    size_t length;
    std::string replace;
  };
  const Case cases[] = {{"abc", 2, "YZ"}, {"ac", 1, "X"}, {"a", 1, "X"}};
  for (const auto& c : cases) {
    auto match = map->longest_prefix(c.input);
    ASSERT_TRUE(match) << c.input;
    EXPECT_EQ(match->length, c.length) << c.input;
    EXPECT_EQ(match->replace, c.replace) << c.input;
  }
  EXPECT_FALSE(map->longest_prefix("b"));
  EXPECT_FALSE(map->longest_prefix(""));
}

TEST(CharsMap, RejectsOrSurvivesBrokenMaps) {
  EXPECT_FALSE(CharsMap::parse("ab"));
  EXPECT_FALSE(CharsMap::parse(le32(400) + std::string(16, '\0')));
  EXPECT_FALSE(CharsMap::parse(le32(6) + std::string(16, '\0')));
  // A trie whose offsets point past its end and a leaf value past the strings: no match, no read
  // beyond the data.
  std::string wild = le32(8) + le32(unit(0, 1000, false)) + le32(0xFFFFFFFF);
  auto map = CharsMap::parse(wild);
  ASSERT_TRUE(map) << map.error();
  EXPECT_FALSE(map->longest_prefix("abc"));
  std::string bad_leaf = tiny_map();
  bad_leaf.resize(bad_leaf.size() - 5);  // drop the strings
  map = CharsMap::parse(bad_leaf);
  ASSERT_TRUE(map) << map.error();
  EXPECT_FALSE(map->longest_prefix("a"));
}

}  // namespace
