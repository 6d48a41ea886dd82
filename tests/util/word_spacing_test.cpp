#include "util/word_spacing.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::util {
namespace {

struct PushCase {
  std::string text;
  std::string word;
  std::string expected;
};

TEST(PushWordWithSpace, SpacesByTheScriptAtTheSeam) {
  const PushCase cases[] = {
      {"hello", "world", "hello world"},
      {"你好", "世界", "你好世界"},
      {"hello", "世界", "hello 世界"},
      {"你好", "hello", "你好 hello"},
      {"東京", "、", "東京、"},       // U+3001, first of the set
      {"ですね", "！", "ですね！"},   // U+FF01 full-width
      {"カ", "ㇰ", "カㇰ"},           // U+31F0 katakana extension
      {"㐀", "豈", "㐀豈"},           // extension A, compatibility ideograph
      {"ｶ", "ￅ", "ｶￅ"},               // half-width forms up to U+FFEF
      {"안녕", "세계", "안녕 세계"},  // Hangul is spaced
      {"〿", "゠", "〿゠"},             // U+303F and U+30A0 inside the first range
      {"ヿ", "ㇰ", "ヿㇰ"},           // U+30FF, the last of the first range
      {"你好", "ﾟ", "你好ﾟ"},
      {"x", "\xef\xbf\xb0", "x \xef\xbf\xb0"},  // U+FFF0 lies past the set
      {"", "x", "x"},
      {"", "世界", "世界"},
      {"abc", "", "abc"},
      {"", "", ""},
      {"ends in space ", "x", "ends in space  x"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    push_word_with_space(text, c.word);
    EXPECT_EQ(text, c.expected) << "text '" << c.text << "' word '" << c.word << "'";
  }
}

TEST(PushWordWithSpace, BoundariesJustOutsideTheSetAreSpaced) {
  const PushCase cases[] = {
      {"\xe2\xbf\xbf", "世", "\xe2\xbf\xbf 世"},  // U+2FFF before U+3000
      {"世", "\xe3\x84\x80", "世 \xe3\x84\x80"},  // U+3100 (Bopomofo) after the kana
      {"世", "\xea\x80\x80", "世 \xea\x80\x80"},  // U+A000 after the unified ideographs
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    push_word_with_space(text, c.word);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(NeedsSpaceBetween, OnlyWhereTheTextWouldReadGlued) {
  struct Case {
    std::string before, after;
    bool spaced;
  };
  const Case cases[] = {
      {"Hi there.", "Hi there.", true},
      {"word", "next", true},
      {"ends with space ", "x", false},
      {"x", " starts with one", false},
      {"x", "\nline", false},
      {"said", ", then", false},
      {"so", "?", false},
      {"(", "aside", false},
      {"東京", "大阪", false},
      {"東京", "Osaka", true},
      {"", "x", false},
      {"x", "", false},
      {"\xc2\xbf", "Qu\xc3\xa9?", false},  // after an opening ¿
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_space_between(c.before, c.after), c.spaced) << c.before << "|" << c.after;
  }
}

}  // namespace
}  // namespace tolvanmere::util
