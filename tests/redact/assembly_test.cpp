// From stored redactions to the literals and windows of a redacted export.
#include <gtest/gtest.h>

#include "redact/writers.hpp"

namespace tolvanmere::testing {
namespace {

// Offsets are UTF-16 units while the text is UTF-8, so bytes and offsets drift apart. An emoji is
// four bytes but two units: with one at the front it takes units 0 and 1, the blank takes 2, and
// "Bo Li" stands at 3 to 8.
TEST(RedactAssembly, CharRangeSliceCountsUtf16Units) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t start;
    std::int64_t end;
    // No value means the range was refused, while an empty string is a valid answer. In "abc", 1
    // to 1 gives "", but 3 to 3 gives nothing, because a start must lie before the end of the
    // text.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ascii", "hello world", 6, 11, "world"},
      {"to the end", "abc", 1, 3, "bc"},
      {"start at the length", "abc", 3, 3, std::nullopt},
      {"past the end", "abc", 1, 4, std::nullopt},
      {"reversed", "abc", 2, 1, std::nullopt},
      {"negative", "abc", -1, 2, std::nullopt},
      {"empty text", "", 0, 0, std::nullopt},
      {"empty range inside", "abc", 1, 1, ""},
      {"two-byte letter first", "\xC3\xA9t\xC3\xA9 Bo", 4, 6, "Bo"},
      {"emoji before the span does not shift it", "\xF0\x9F\x98\x80 Bo Li", 3, 8, "Bo Li"},
      {"emoji inside the span",
       "a\xF0\x9F\x98\x80"
       "b",
       0, 4,
       "a\xF0\x9F\x98\x80"
       "b"},
      {"offset between the halves of an emoji",
       "a\xF0\x9F\x98\x80"
       "b",
       2, 4, std::nullopt},
      {"combining mark is its own unit", "Rene\xCC\x81 Roy", 0, 5, "Rene\xCC\x81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact::char_range_slice(c.text, c.start, c.end), c.expected) << c.name;
  }
}

TEST(RedactAssembly, SpansKeepConfirmedRowsAndClampWindows) {
  using Row = redact::ExportJoinRow;
  // The last two values give the window, here for a size of 100: a missing pair becomes 0 to 100,
  // an end of 120 becomes 100, and -5 to -2 becomes 0 to 0. Row 5 keeps 500 to 90, a start past
  // its end. Row 6 covers no text and yields no span.
  const std::vector<Row> rows = {
      {1, 0, 3, "person", true, "Bob met", std::nullopt, std::nullopt},
      {2, 4, 7, "person", false, "Bob met", std::nullopt, std::nullopt},
      {3, 0, 3, "email", true, "abc", std::nullopt, 120},
      {4, 0, 3, "email", true, "abc", -5, -2},
      {5, 0, 3, "", true, "abc", 500, 90},
      {6, 2, 2, "x", true, "abc", std::nullopt, std::nullopt},
  };
  struct Expected {
    std::int64_t id;
    std::string literal;
    std::uint64_t start;
    std::uint64_t end;
  };
  auto check = [](const std::vector<redact::ExportSpan>& spans, const std::vector<Expected>& want) {
    // The loop indexes spans by the length of want, so a wrong count has to stop the check here.
    ASSERT_EQ(spans.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(spans[i].redaction_id, want[i].id);
      EXPECT_EQ(spans[i].literal, want[i].literal);
      EXPECT_EQ(spans[i].byte_start, want[i].start) << want[i].id;
      EXPECT_EQ(spans[i].byte_end, want[i].end) << want[i].id;
    }
  };
  check(redact::build_export_spans(rows, false, 100),
        {{1, "Bob", 0, 100}, {3, "abc", 0, 100}, {4, "abc", 0, 0}, {5, "abc", 500, 90}});
  // With the flag set, the unconfirmed row 2 is exported too, in its place among the others.
  check(redact::build_export_spans(rows, true, 100), {{1, "Bob", 0, 100},
                                                      {2, "met", 0, 100},
                                                      {3, "abc", 0, 100},
                                                      {4, "abc", 0, 0},
                                                      {5, "abc", 500, 90}});
}

}  // namespace
}  // namespace tolvanmere::testing
