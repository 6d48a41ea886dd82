/*
 * Runs the text helpers over inputs with known results: trimming by Unicode or by a chosen set of
 * bytes, caseless search, composition of accented letters and markup escaping. Where a test has a
 * table, its loop hands the rows to the helper and prints the row's label or input on a mismatch.
 * Texts are UTF-8, and some rows are ill-formed on purpose to pin down how such bytes are treated.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include "util/caseless_text.hpp"

namespace tolvanmere::util {
namespace {

// Trimming goes by whole characters. The letter U+00E0 is C3 A0 and the no-break space is C2 A0,
// so cutting on a final A0 alone would damage the letter. E3 80 is U+3000 without its last byte
// and therefore stays.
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

TEST(TrimUnicodeSpace, KeepsOverlongFormsOfSpacesAndTrimsOneEndOnRequest) {
  // An overlong space is ill-formed UTF-8, not a space.
  EXPECT_EQ(trim_unicode_space("\xc0\xa0x\xe0\x80\xa0"), "\xc0\xa0x\xe0\x80\xa0");
  // E0 82 A0 would decode to U+00A0, whose only valid form is C2 A0, so it stays too.
  EXPECT_EQ(trim_unicode_space("\xe0\x82\xa0x"), "\xe0\x82\xa0x");
  EXPECT_EQ(trim_unicode_space_start(" \u3000a b \u00a0"), "a b \u00a0");
  EXPECT_EQ(trim_unicode_space_end(" \u3000a b \u00a0"), " \u3000a b");
  EXPECT_EQ(trim_unicode_space_end("\u2029\u2029"), "");
  const std::string kept = trimmed("\u00a0 kept \t");
  EXPECT_EQ(kept, "kept");
}

// The given set alone decides. With space, tab and line ends as the set, "\f 42\n" is not trimmed
// at the front: the form feed stops it, and the space behind it stays as well.
TEST(TrimAscii, StripsOnlyTheBytesOfTheSetItIsGiven) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view space;
    std::string_view trimmed;
    std::string_view trimmed_start;
  } cases[] = {
      {"every isspace byte", "\v\f\r\n\t x y \t\n\r\f\v", kAsciiSpace, "x y", "x y \t\n\r\f\v"},
      {"only space", " \n\t ", kAsciiSpace, "", ""},
      {"empty", "", kAsciiSpace, "", ""},
      {"no-break space is no ascii space", "\u00a0x\u00a0", kAsciiSpace, "\u00a0x\u00a0",
       "\u00a0x\u00a0"},
      {"header white space keeps line breaks", "\t bytes=0-\r\n", " \t", "bytes=0-\r\n",
       "bytes=0-\r\n"},
      {"kernel values keep form feeds", "\f 42\n", " \t\r\n", "\f 42", "\f 42\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii(c.text, c.space), c.trimmed) << c.what;
    EXPECT_EQ(trim_ascii_start(c.text, c.space), c.trimmed_start) << c.what;
  }
}

// Case folding can change a text's length, so hits are mapped back to the original bytes. A hit
// may not end inside one folded character: "STRAS" covers half of the sharp s in "Straße" and
// finds nothing.
TEST(CaselessText, FindsWholeCharactersInAnyCaseAtTheirOwnBytes) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view needle;
    // Byte offsets of start and end, end excluded. "Hauptstraße" follows the seven bytes of "in
    // der " and takes twelve, two of them for the sharp s: 7 to 19.
    Ranges found;
  } cases[] = {
      {"ascii", "Call Anna today", "ANNA", {{5, 9}}},
      {"sharp s against double s", "in der Hauptstraße 5", "HAUPTSTRASSE", {{7, 19}}},
      {"double s against sharp s", "HAUPTSTRASSE", "hauptstraße", {{0, 12}}},
      {"half of a sharp s is no hit", "Straße", "STRAS", {}},
      {"French accents", "avec Élodie Dupré", "éLODIE DUPRÉ", {{5, 19}}},
      {"Turkish capital dotted I", "İzmir", "İZMİR", {{0, 6}}},
      {"Turkish dotted I against plain i", "İzmir", "izmir", {{0, 6}}},
      {"Turkish dotless i against capital I", "Yıldız", "YILDIZ", {{0, 8}}},
      {"Turkish i after a longer fold", "İlker Yıldız", "YıLDIZ", {{7, 15}}},
      {"Greek final sigma", "Ο Σωκράτης είπε", "ΣΩΚΡΆΤΗΣ", {{3, 19}}},
      {"Greek capitals against small with final sigma", "ΟΔΥΣΣΕΥΣ", "οδυσσευς", {{0, 16}}},
      {"emoji before keeps the byte place", "😀 Anna", "anna", {{5, 9}}},
      {"overlapping hits", "aAa", "AA", {{0, 2}, {1, 3}}},
      {"ill-formed bytes match themselves", "x\xff Bo", "X\xff bo", {{0, 5}}},
      {"no hit", "Anna", "Bo", {}},
      {"empty needle", "Anna", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaselessText(c.text).find_all(c.needle), c.found) << c.what;
  }
}

TEST(ComposedForm, ComposesDecomposedLettersAndLeavesOtherTextAsItIs) {
  // The literals break before "ez" because a hex escape swallows every hex digit after it, and e
  // is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A\xCC\x8Ase Lund", "\xC3\x85se Lund"},  // A + ring above
      {"\xC3\x85se Lund", "\xC3\x85se Lund"},   // already composed
      {"Jose\xCC\x81 Nun\xCC\x83"
       "ez",
       "Jos\xC3\xA9 Nu\xC3\xB1"
       "ez"},  // two in one text
      {"plain", "plain"},
      {"A\xCC\x8A\xFF", "A\xCC\x8A\xFF"},  // not UTF-8: left as it is
      {"", ""},
  };
  // One bad byte keeps the whole text as it was, even the A and ring before it that could be
  // composed.
  for (const auto& [in, out] : cases) EXPECT_EQ(composed_form(in), out) << in;
}

// Escaping is not idempotent: the ampersand of a reference already in the text is escaped again,
// so a text must pass through once only. The apostrophe stays in both quote modes.
TEST(EscapeMarkup, WritesTheMarkupCharactersAsReferencesAndQuotesOnlyWhenAsked) {
  struct Case {
    std::string_view text;
    MarkupQuotes quotes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a --> b", MarkupQuotes::keep, "a --&gt; b"},
      {"<b>&amp;</b>", MarkupQuotes::keep, "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
      {"say \"hi\"", MarkupQuotes::keep, "say \"hi\""},
      {"say \"hi\" & go", MarkupQuotes::escape, "say &quot;hi&quot; &amp; go"},
      {"Bj\xC3\xB6rk's", MarkupQuotes::escape, "Bj\xC3\xB6rk's"},
      {"", MarkupQuotes::escape, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(c.text, c.quotes), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tolvanmere::util
