#include "util/text.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::util {
namespace {

TEST(TrimUnicodeSpace, RemovesWhiteSpaceCharactersAtBothEndsOnly) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"ascii", " \t\n\v\f\rName\r\n", "Name"},
      {"inner kept", "  two  words ", "two  words"},
      {"two-byte spaces", "\u0085\u00a0x\u00a0", "x"},
      {"three-byte spaces", "\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000y\u3000", "y"},
      {"only space", "\u3000 \u00a0\t", ""},
      {"empty", "", ""},
      {"zero width space is no white space", "\u200bz\u200b", "\u200bz\u200b"},
      {"a letter that ends like a space", "\u00e0", "\u00e0"},
      {"multibyte letters kept", " \u00e9t\u00e9 ", "\u00e9t\u00e9"},
      {"cut sequence kept", "\xe3\x80 a \xe3", "\xe3\x80 a \xe3"},
      {"lone continuation byte kept", "\xa0 b", "\xa0 b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.what;
}

}  // namespace
}  // namespace tolvanmere::util
