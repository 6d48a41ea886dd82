// The redaction detectors and the assembly of a passage's spans, as tables of texts and the
// spans they must give (UTF-16 offsets of the text as stored).
#include <gtest/gtest.h>

#include "redact/detect.hpp"
#include "redact/llm_detect.hpp"
#include "redact/multi_search.hpp"
#include "redact/redaction_store.hpp"

namespace tolvanmere::testing {
namespace {

using redact::DetectedSpan;

struct Case {
  const char* name;
  std::string text;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
};

// Drops the type and the score, so that tables about position alone can be written as plain pairs.
// The order of the spans is kept and therefore compared as well.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(
    const std::vector<DetectedSpan>& spans) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const DetectedSpan& s : spans) out.emplace_back(s.start, s.end);
  return out;
}

// The cases fix where an address ends and what disqualifies it. A comma or full stop after it
// stays outside the span, the domain needs a dot, and its final label needs at least two letters
// and no digit. A full-width at sign is three bytes but one unit, so "anna.berg＠example.org" after
// "mail " runs from 5 to 26, just as it would with a plain one.
TEST(RedactDetectors, EmailAddresses) {
  const std::vector<Case> cases = {
      {"alone", "anna@example.com", {{0, 16}}},
      {"inside a sentence, comma after", "write to anna@example.com, please", {{9, 25}}},
      {"full stop closing the sentence", "Mail anna@example.com.", {{5, 21}}},
      {"full stop then more text", "Mail anna@example.com. Then call.", {{5, 21}}},
      {"dotted local part, tag, three labels", "x jo.ann+tag@mail.example.org y", {{2, 29}}},
      {"one-letter final label", "a@b.c", {}},
      {"final label with a digit", "a@b.c1", {}},
      {"domain without a dot", "anna@localhost", {}},
      {"at sign first", "@example.com", {}},
      {"at sign after a blank", "mail @example.com", {}},
      {"at sign last", "anna@", {}},
      {"two-byte letter before", "\xC3\xA9 anna@example.com", {{2, 18}}},
      {"emoji before", "\xF0\x9F\x98\x80 anna@example.com", {{3, 19}}},
      {"two addresses", "a@bb.io and c@dd.io", {{0, 7}, {12, 19}}},
      {"a full-width at sign", "mail anna.berg\uFF20example.org now", {{5, 26}}},
      {"full-width letters and at sign", "\uFF41\uFF4E\uFF4E\uFF41\uFF20example.org", {{0, 16}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranges(redact::find_email_spans(c.text)), c.expected) << c.name;
  }
}

// Whether digits are a phone number depends on their count, their grouping and what stands around
// them. Seven bare digits need text after them, while "555-1234" passes alone. Twelve digits fail
// when written together and pass in groups of three. Fifteen grouped digits pass and sixteen fail.
// A hyphen or full stop directly before the digits rules them out.
TEST(RedactDetectors, PhoneNumbers) {
  // Spans are measured in the text as stored, even where different characters are read alike. "+44
  // 20" and "7946 0958" joined by one line feed end at 16, but at 17 when joined by CR LF. A blank
  // line splits them: the first part has too few digits, and the second stands alone at 8 to 17.
  const std::vector<Case> cases = {
      {"seven digits with a hyphen", "555-1234", {{0, 8}}},
      {"seven digits alone", "5551234", {}},
      {"seven digits then a word", "5551234 later", {{0, 7}}},
      {"ten digits", "5551234567", {{0, 10}}},
      {"twelve digits", "555123456789", {}},
      {"twelve digits in threes", "555 123 456 789", {{0, 15}}},
      {"plus and twelve digits", "+44 20 7946 0958 x", {{0, 16}}},
      {"plus and seven digits", "+1234567", {}},
      {"plus and sixteen digits", "+1234567890123456", {}},
      {"brackets", "call (555) 123-4567 now", {{5, 19}}},
      {"after a hyphen", "x-5551234567", {}},
      {"after a full stop", "word.5551234567", {}},
      {"commas", "555,1234", {}},
      {"en dash", "555\u20131234", {{0, 8}}},
      {"no-break spaces", "+44\u00A020\u00A07946\u202F0958", {{0, 16}}},
      {"full-width digits and plus",
       "\uFF0B\uFF14\uFF14 \uFF12\uFF10 \uFF17\uFF19\uFF14\uFF16 "
       "\uFF10\uFF19\uFF15\uFF18",
       {{0, 16}}},
      {"a line break between groups", "+44 20\n7946 0958", {{0, 16}}},
      {"a CR LF between groups", "+44 20\r\n7946 0958", {{0, 17}}},
      {"a blank line ends the number", "+44 20\n\n7946 0958", {{8, 17}}},
      {"an ISO date with en dashes", "due 2027\u201301\u201315.", {}},
      {"emoji before", "\xF0\x9F\x98\x80 555-123-4567", {{3, 15}}},
      {"two years joined by a hyphen", "2019-2020", {{0, 9}}},
      {"a social-security number", "123-45-6789", {{0, 11}}},
      // No telephone number has more than fifteen digits, however they are grouped.
      {"a card grouped in fours", "4111 1111 1111 1111", {}},
      {"sixteen digits in dashed groups", "4111-1111-1111-1111", {}},
      {"fifteen digits in groups", "123 456 789 012 345", {{0, 19}}},
      {"plus and fifteen digits in groups", "+1 234 567 890 12345", {{0, 20}}},
      // Dates are not phone numbers; a number beside one still is.
      {"an ISO date", "due 2027-01-15.", {}},
      {"an ISO date with dots", "2027.01.15", {}},
      {"a day-first date", "am 15.01.2027 um", {}},
      {"a day-first date with hyphens", "15-01-2027", {}},
      {"an ISO date then a number", "2027-01-15 555-123-4567", {{11, 23}}},
      {"no thirteenth month", "2027-13-15", {{0, 10}}},
      {"no day 32", "32.01.2027", {{0, 10}}},
      // A Norwegian mobile number in groups of three, two and three.
      {"three, two and three digits", "ring 412 34 567 i dag", {{5, 15}}},
      {"the same with the country code", "ring +47 412 34 567.", {{5, 19}}},
      {"the same with no-break spaces", "ring 412\u00A034\u00A0567", {{5, 15}}},
      // More than eleven digits written together are no telephone number, whatever ends them.
      {"sixteen digits then a blank", "4111111111111111 is mine", {}},
      {"sixteen digits then a full stop", "card 4111111111111111.", {}},
      {"twelve digits then a blank", "555123456789 later", {}},
      {"eleven digits then a blank", "55512345678 later", {{0, 11}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranges(redact::find_phone_spans(c.text)), c.expected) << c.name;
  }
}

struct TypedCase {
  const char* name;
  std::string text;
  std::vector<DetectedSpan> expected;
};

TEST(RedactDetectors, PassageSpansAreSortedTypedAndFreeOfOverlaps) {
  // Cards and phones compete for the same digits, and the Luhn sum decides. For 4111111111111111
  // it is 30, a multiple of ten, so the run is a card; with a final 2 it is 31, and the run is
  // neither card nor phone. The fifteen digits of 3782 822463 10005 sum to 60, which makes them a
  // card although a phone number may be that long. A leading plus makes the same digits a phone.
  const std::vector<TypedCase> cases = {
      {"phone and e-mail in one passage",
       "Ring 555-123-4567 or mail bo@corp.se.",
       {{"phone", 5, 17, 1.0F}, {"email", 26, 36, 1.0F}}},
      {"social-security shape is also a phone: the phone wins",
       "id 123-45-6789",
       {{"phone", 3, 14, 1.0F}}},
      {"card without separators", "card 4111111111111111", {{"credit_card", 5, 21, 1.0F}}},
      {"card grouped by blanks", "card 4111 1111 1111 1111", {{"credit_card", 5, 24, 1.0F}}},
      {"card grouped by dashes", "4111-1111-1111-1111.", {{"credit_card", 0, 19, 1.0F}}},
      // Fifteen digits have a telephone number's length; the check digit makes them a card.
      {"fifteen-digit card in groups", "Amex 3782 822463 10005", {{"credit_card", 5, 22, 1.0F}}},
      {"a number dialled with a plus is a phone, check digit or not",
       "ring +378282246310005",
       {{"phone", 5, 21, 1.0F}}},
      {"a grouped run failing the check is neither", "ref 4111 1111 1111 1112", {}},
      {"card without separators inside a sentence",
       "card 4111111111111111 expires",
       {{"credit_card", 5, 21, 1.0F}}},
      {"card without separators ending a sentence",
       "Kort: 4111111111111111.",
       {{"credit_card", 6, 22, 1.0F}}},
      {"a Luhn-invalid sixteen-digit run is neither", "ref 4111111111111112 ok", {}},
      {"fifteen digits are neither", "ref 411111111111111 ok", {}},
      {"seventeen digits are neither", "ref 41111111111111111 ok", {}},
      {"a Norwegian mobile number", "ring 412 34 567 i kveld", {{"phone", 5, 15, 1.0F}}},
      {"a date is still no phone", "Frist 15.01.2027 kl 10", {}},
      {"emoji shifts by two units", "\xF0\x9F\x98\x80 bo@corp.se", {{"email", 3, 13, 1.0F}}},
      {"combining mark counts one unit", "e\xCC\x81 bo@corp.se", {{"email", 3, 13, 1.0F}}},
      {"nothing", "plain words only", {}},
  };
  // All texts go through in one call, so the test also shows that a passage's spans do not leak
  // into its neighbours and that offsets start again at 0 for each passage.
  std::vector<std::string> passages;
  for (const TypedCase& c : cases) passages.push_back(c.text);
  const auto lists = redact::detect_pii_spans(passages);
  // The result is read by the index of the case, so there must be one list for each passage, with
  // an empty one for a passage that holds nothing.
  ASSERT_EQ(lists.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lists[i], cases[i].expected) << cases[i].name;
  }
}

// Ends are exclusive, so 0 to 5 and 5 to 9 do not overlap and both stay. Of two that do overlap,
// the longer wins even when it starts later: 3 to 10 replaces 2 to 4. On equal length the earlier
// one stays, as 0 to 5 does against 4 to 9.
TEST(RedactDetectors, SweepKeepsTheLongerOfOverlappingSpans) {
  struct SweepCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> in;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  };
  const std::vector<SweepCase> cases = {
      {"adjacent spans both stay", {{0, 5}, {5, 9}}, {{0, 5}, {5, 9}}},
      {"equal length: the first stays", {{0, 5}, {4, 9}}, {{0, 5}}},
      {"same start: the longer stays", {{0, 3}, {0, 8}}, {{0, 8}}},
      {"longer overlapping span replaces", {{2, 4}, {3, 10}}, {{3, 10}}},
      {"inside a longer one: dropped", {{0, 10}, {2, 4}}, {{0, 10}}},
      {"unsorted input", {{7, 9}, {0, 2}}, {{0, 2}, {7, 9}}},
  };
  for (const SweepCase& c : cases) {
    std::vector<DetectedSpan> spans;
    // Type and score are the same for all spans here, so length and position alone decide which
    // one stays.
    for (auto [s, e] : c.in) spans.push_back({"x", s, e, 1.0F});
    EXPECT_EQ(ranges(redact::sweep_spans(spans)), c.out) << c.name;
  }
}

TEST(RedactDetectors, Utf16Offsets) {
  // The letters take 1, 2, 3, 4 and 1 bytes but 1, 1, 1, 2 and 1 units, so the text is 11 bytes
  // and 6 units long.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // Pairs of a byte offset and the units before it. The emoji begins at byte 6 after three units
  // and ends at byte 10 after five. Byte 99 lies past the end and gives the full length of 6
  // instead of failing.
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}, {99, 6}};
  for (auto [byte, units] : cases) EXPECT_EQ(redact::utf16_offset(text, byte), units) << byte;
}

// The texts a language model names are placed in their passage in any letter case by Unicode
// case folding, at UTF-16 offsets of the passage as stored, at every occurrence that stands on
// word boundaries and is not taken yet.
TEST(RedactLlmAnswer, PlacesNamedTextsInAnyLetterCase) {
  // What the model is made to answer: a text and a type, with no offsets. The position has to come
  // from searching the passage, and the type is normalised on the way: "Address" becomes
  // "address", and "organisation" becomes "other".
  struct Named {
    std::string text;
    std::string type;
  };
  struct LlmCase {
    const char* name;
    std::string passage;
    std::vector<Named> named;
    // A span covers the passage's own spelling, which may differ in length from the named text.
    // "HAUPTSTRASSE" has 12 letters but matches the 11 of "Hauptstraße", giving 33 to 44. A match
    // may not stop inside a folded letter: "STRAS" would end halfway through the ß of "Straße", so
    // nothing is placed. Spans found this way carry 0.85, not the 1.0 of the pattern detectors.
    std::vector<DetectedSpan> expected;
  };
  const std::vector<LlmCase> cases = {
      {"German sharp s after an emoji",
       "😀 Termin mit Jürgen Groß in der Hauptstraße.",
       {{"JÜRGEN GROSS", "person"}, {"HAUPTSTRASSE", "Address"}},
       {{"person", 14, 25, 0.85F}, {"address", 33, 44, 0.85F}}},
      {"French accents",
       "Réunion chez Élodie Dupré à Besançon",
       {{"élodie dupré", "person"}, {"BESANÇON", "address"}},
       {{"person", 13, 25, 0.85F}, {"address", 28, 36, 0.85F}}},
      {"Turkish dotted and dotless i",
       "İlker Yıldız wohnt in İzmir.",
       {{"İLKER YILDIZ", "person"}, {"izmir", "address"}},
       {{"person", 0, 12, 0.85F}, {"address", 22, 27, 0.85F}}},
      {"Greek final sigma",
       "Ο Σωκράτης μίλησε με τον Οδυσσέα.",
       {{"ΣΩΚΡΆΤΗΣ", "person"}, {"οδυσσέα", "person"}},
       {{"person", 2, 10, 0.85F}, {"person", 25, 32, 0.85F}}},
      {"one entry marks every occurrence in any letter case",
       "ANNA und Anna",
       {{"Anna", "person"}},
       {{"person", 0, 4, 0.85F}, {"person", 9, 13, 0.85F}}},
      {"a repeated entry finds its occurrences taken",
       "Anna und ANNA und anna",
       {{"anna", "person"}, {"anna", "person"}},
       {{"person", 0, 4, 0.85F}, {"person", 9, 13, 0.85F}, {"person", 18, 22, 0.85F}}},
      {"never inside a longer word, and every whole-word occurrence, in an address too",
       "Berganna.berg@example.com flew to Bergen; Berg said so. Berg's too",
       {{"Berg", "person"}},
       {{"person", 9, 13, 0.85F}, {"person", 42, 46, 0.85F}, {"person", 56, 60, 0.85F}}},
      {"a name standing only inside other words is not placed",
       "Bergen and Isberg",
       {{"Berg", "person"}},
       {}},
      {"a bidi mark at a name's edge does not hide its boundary",
       "\u200F\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF\u200F; Anna Berg\u200E agreed",
       {{"\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF", "person"}, {"Anna Berg", "person"}},
       {{"person", 1, 8, 0.85F}, {"person", 11, 20, 0.85F}}},
      {"a format mark inside a name keeps it one word",
       "An\u00ADna Berg and Ann\u00ADa",
       {{"Ann", "person"}},
       {}},
      {"half of a sharp s is not placed", "Straße", {{"STRAS", "address"}}, {}},
      {"a name after a colon, before a comma and after a stop with no space",
       "Navn:\u00C5se Lund,e-post: ukjent. Slutt.\u00C5se Lund svarte.",
       {{"\u00C5se Lund", "person"}},
       {{"person", 5, 13, 0.85F}, {"person", 36, 44, 0.85F}}},
      {"a name before a sentence begun without a space",
       "Intervju med Anna Berg.Dypt inne",
       {{"Anna Berg", "person"}},
       {{"person", 13, 22, 0.85F}}},
      {"a text not in the passage", "Nobody here", {{"Anna", "person"}}, {}},
      {"unknown types become other",
       "Acme GmbH",
       {{"acme gmbh", "organisation"}},
       {{"other", 0, 9, 0.85F}}},
  };
  for (const LlmCase& c : cases) {
    // Made an array explicitly, since a default json value is null and an entry list without names
    // would then be written as null and not as [].
    nlohmann::json spans = nlohmann::json::array();
    for (const Named& n : c.named) spans.push_back({{"text", n.text}, {"type", n.type}});
    // The answer is a list with one object per passage, and "i" counts passages from 1, so 1 means
    // the only passage given below. The call to array() keeps the outer level a list; the inner
    // braces become an object because each pair in them starts with a string.
    const std::string answer = nlohmann::json::array({{{"i", 1}, {"spans", spans}}}).dump();
    std::vector<DetectedSpan> found;
    // Passages and output lists run in step, one pointer for one passage. No value returned means
    // the answer was accepted, which also holds when none of its texts could be placed, as in
    // "Nobody here".
    EXPECT_EQ(redact::apply_llm_answer(answer, {c.passage}, {&found}), std::nullopt) << c.name;
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

// Times from the words, else along the segment; a passage without a timeline keeps its range
// with no times at all, never the start of the media.
TEST(RedactStorage, SpanTimesFromWordsOrInterpolation) {
  // Each word has its character range and then its start and end in seconds. A span takes the
  // start of the first word it touches and the end of the last: 5 to 12 touches the second and
  // third, so it runs from 1.3 to 2.0 seconds, or 1300 to 2000 ms.
  const std::vector<exports::WordSpan> words = {
      {0, 4, 1.0, 1.3}, {5, 8, 1.3, 1.6}, {9, 12, 1.6, 2.0}};
  struct TimeCase {
    const char* name;
    DetectedSpan span;
    std::string text;
    double start;
    double end;
    std::vector<exports::WordSpan> located;
    // No row at all, or the row's times (both empty for an untimed passage).
    std::optional<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> expected;
  };
  const auto times = [](std::int64_t start, std::int64_t end) {
    return std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>(start, end);
  };
  // Both times empty, which is still a row. It must stay distinct from the missing row expected
  // for an empty span.
  const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> untimed;
  // Without words the time is taken in proportion to the characters. For 10 to 20 of 40 characters
  // between 10 and 14 seconds, a quarter and a half of the 4 seconds give 11000 and 12000 ms. The
  // rounding case starts at 0.0625 seconds because binary floating point holds that exactly, so
  // 62.5 ms is a true half and must become 63.
  const std::vector<TimeCase> cases = {
      {"last two words", {"x", 5, 12, 1}, "abcd efg hij", 1.0, 2.0, words, times(1300, 2000)},
      {"half rounds away from zero",
       {"x", 0, 4, 1},
       "abcd",
       0,
       1,
       {{0, 4, 0.0625, 0.5}},
       times(63, 500)},
      {"interpolated", {"x", 10, 20, 1}, std::string(40, 'a'), 10.0, 14.0, {}, times(11000, 12000)},
      {"no duration, no words", {"x", 0, 2, 1}, "abcd", 3.0, 3.0, {}, untimed},
      {"a document's passage", {"email", 4, 9, 1}, "Mail a@b.c now", 0, 0, {}, untimed},
      {"empty span", {"x", 2, 2, 1}, "abcd", 0, 1, {}, std::nullopt},
  };
  for (const TimeCase& c : cases) {
    auto row = redact::map_span_times(c.span, c.text, c.start, c.end, c.located, 7, "j");
    if (!c.expected) {
      EXPECT_FALSE(row) << c.name;
      continue;
    }
    // The row is dereferenced below, so the test has to stop here if there is none.
    ASSERT_TRUE(row) << c.name;
    // The character range must come through unchanged even when the passage has no times.
    EXPECT_EQ(row->start_char, c.span.start) << c.name;
    EXPECT_EQ(row->end_char, c.span.end) << c.name;
    EXPECT_EQ(std::pair(row->start_ms, row->end_ms), *c.expected) << c.name;
  }
}

TEST(RedactMultiSearch, FindsEveryOccurrenceOfEveryLiteral) {
  // The calls go in a fixed order: add each literal, build once, then search.
  redact::MultiSearch search;
  const std::vector<std::string> literals = {"he", "she", "hers", "his", "\xC3\xA9t\xC3\xA9",
                                             "she"};
  std::vector<std::size_t> ids;
  for (const std::string& l : literals) ids.push_back(search.add(l));
  EXPECT_EQ(ids[5], ids[1]);  // the same literal twice is one pattern
  search.build();
  // Hits pair a pattern's id with the byte offset where it starts. The five bytes of "été" begin
  // at 11, so the "she" after it is at 17, where a count of letters would give 15. Matches inside
  // or across others count too: "ushers" alone holds "she" at 1 and both "he" and "hers" at 2.
  auto hits = search.find_all("ushers his \xC3\xA9t\xC3\xA9 shehe");
  // Sorted by position and then id, so the test does not depend on the order in which hits are
  // reported. At byte 2 "he" and "hers" tie, and listing "he" first relies on ids rising in the
  // order the literals were added.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {
      {ids[1], 1},  {ids[0], 2},  {ids[2], 2},  {ids[3], 7},
      {ids[4], 11}, {ids[1], 17}, {ids[0], 18}, {ids[0], 20}};
  EXPECT_EQ(hits, expected);
}

}  // namespace
}  // namespace tolvanmere::testing
