// The assistant edit engine on tables of cases: normalisation, editor words and their times,
// locating and splicing an edit, classification and the gate, and planning a call's edits.
#include <gtest/gtest.h>

#include <limits>

#include "assistant/edit_plan.hpp"
#include "assistant/edit_text.hpp"
#include "assistant/edit_words.hpp"

namespace tolvanmere::assistant {
namespace {

using Words = std::vector<std::string>;

// Normalising decides which spellings count as the same words. The locating, classifying and audio
// comparison tests build on these results, so a changed row here can shift expectations there.
TEST(EditText, NormalizesTokens) {
  struct Case {
    std::string text, language;
    Words tokens;
  };
  // Rules depend on the language: "um" is a filler in English and vanishes, but stays a word in
  // German. With "auto" no number, percent or contraction rule applies, so "21 50% z'n" passes
  // through. Numbers are spelled out as they are read: 1905 becomes "nineteen oh five", but 2001
  // "two thousand one". A point before three digits groups thousands, so "1.000" is one thousand,
  // while "10.000" stays in digits. "U.S.A." with its closing point becomes one token; "U.S"
  // without it becomes two.
  const std::vector<Case> cases = {
      {"", "en", {}},
      {"—, !", "en", {}},
      {"uhm erm", "en", {}},
      {"Hello, World!", "en", {"hello", "world"}},
      {"don't", "en", {"don't"}},
      {"'quoted'", "en", {"quoted"}},
      {"21", "en", {"twenty", "one"}},
      {"twenty-one", "en", {"twenty", "one"}},
      {"1.000", "en", {"one", "thousand"}},
      {"10.000", "en", {"10000"}},
      {"2,5", "en", {"two", "five"}},
      {"1905", "en", {"nineteen", "oh", "five"}},
      {"2023", "en", {"twenty", "twenty", "three"}},
      {"2001", "en", {"two", "thousand", "one"}},
      {"121", "en", {"one", "hundred", "twenty", "one"}},
      {"21", "nl", {"eenentwintig"}},
      {"tweeëntwintig", "nl", {"tweeentwintig"}},
      {"22", "nl", {"tweeentwintig"}},
      {"1150", "nl", {"elfhonderdvijftig"}},
      {"z'n 't da's", "nl", {"zijn", "het", "dat", "is"}},
      {"50%", "nl", {"vijftig", "procent"}},
      {"21", "de", {"einundzwanzig"}},
      {"101", "de", {"hunderteins"}},
      {"600", "de", {"sechshundert"}},
      {"6000", "de", {"sechstausend"}},
      {"2000", "de", {"zweitausend"}},
      {"80", "fr", {"quatre", "vingts"}},
      {"71", "fr", {"soixante", "et", "onze"}},
      {"97", "fr", {"quatre", "vingt", "dix", "sept"}},
      {"200", "fr", {"deux", "cents"}},
      {"201", "fr", {"deux", "cent", "un"}},
      {"M.", "fr", {"monsieur"}},
      {"Mr. gonna", "de", {"mister", "going", "to"}},
      {"um", "de", {"um"}},
      {"um okay", "en", {"ok"}},
      {"21 50% z'n", "auto", {"21", "50", "z'n"}},
      {"U.S.A.", "en", {"usa"}},
      {"U.S", "en", {"u", "s"}},
      {"it\u2019s", "en", {"it's"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_tokens(c.text, c.language), c.tokens) << c.text << " / " << c.language;
  }
}

TEST(EditText, NumberWordSets) {
  // Returned as a pointer because a language may have no set, so callers have to test for null.
  const auto* en = number_words("en");
  ASSERT_NE(en, nullptr);
  // The last two words are Dutch and German: the set for English also holds number words of other
  // languages.
  for (const char* present : {"twenty", "hundred", "thousand", "duizend", "hundert"}) {
    EXPECT_TRUE(en->contains(present)) << present;
  }
  // Small words such as "one" do not mark a number by themselves, so swapping "one" for another
  // word is not treated as a changed number.
  EXPECT_FALSE(en->contains("one"));
  EXPECT_FALSE(en->contains("oh"));
  const auto* fr = number_words("fr");
  ASSERT_NE(fr, nullptr);
  EXPECT_TRUE(fr->contains("vingts"));
  EXPECT_TRUE(fr->contains("cents"));
  // "un" and "et" are also the ordinary French article and "and", yet they do appear in
  // spelled-out numbers such as "soixante et onze".
  EXPECT_FALSE(fr->contains("un"));
  EXPECT_FALSE(fr->contains("et"));
  // Spanish has no set, which is reported as null and not as an empty set.
  EXPECT_EQ(number_words("es"), nullptr);
}

// A step pairs an index in the first list with one in the second; an empty side means the word
// exists in the other list only.
TEST(EditText, AlignsAndMeasuresWordLists) {
  using S = AlignStep;
  const std::optional<std::size_t> none;
  // A changed word is one step with both indices, not a removal followed by an addition.
  EXPECT_EQ(align_words({"a", "b", "c"}, {"a", "x", "c"}),
            (std::vector<S>{{0, 0}, {1, 1}, {2, 2}}));
  // After the gap the indices run apart: "c" is word 2 on the left and word 1 on the right.
  EXPECT_EQ(align_words({"a", "b", "c"}, {"a", "c"}), (std::vector<S>{{0, 0}, {1, none}, {2, 1}}));
  EXPECT_EQ(align_words({}, {"x", "y"}), (std::vector<S>{{none, 0}, {none, 1}}));
  // Swapped neighbours cost 2, since a swap is not an operation of its own.
  EXPECT_EQ(word_distance({"a", "b"}, {"b", "a"}), 2u);
  EXPECT_EQ(word_distance({}, {"a", "b", "c"}), 3u);
}

TEST(EditorWords, SplitsAndJoins) {
  struct Case {
    std::string text;
    Words words;
  };
  // A wide character starts a new word, but what follows it can stay attached: "日本a" gives "日" and
  // "本a", while "a日" splits before the wide character. The no-break space, the ideographic space
  // and U+FEFF separate words like a plain space.
  const std::vector<Case> cases = {
      {"", {}},
      {"  Hello,  world! ", {"Hello,", "world!"}},
      {"日本語", {"日", "本", "語"}},
      {"日本a", {"日", "本a"}},
      {"a日", {"a", "日"}},
      {"a\uFEFFb", {"a", "b"}},
      {"a\u00A0b\u3000c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
  // Two wide characters join without a space, a wide and a Latin one with a space, and empty words
  // leave no double space behind.
  EXPECT_EQ(join_words({"日", "本"}), "日本");
  EXPECT_EQ(join_words({"日", "a"}), "日 a");
  EXPECT_EQ(join_words({"a", "", "b"}), "a b");
}

// `times` and `confidences` run parallel, with one entry for each expected editor word, not for
// each timed word.
struct TimedCase {
  std::string name, text, words_json;
  std::vector<std::pair<double, double>> times;
  std::vector<std::optional<double>> confidences;
};

TEST(EditorWords, AlignsTimedWords) {
  // Matched words take the times of their timed words; the others fill the gaps. In "a x y z b"
  // the gap from 1.0 to 2.0 goes whole to "x", and "y" and "z" get zero length at 2.0. "New-York"
  // spans two timed words, so it runs from the first start to the last end and takes the lower
  // confidence, 0.3. In "b a" the timed "a" matches the second word, after which the timed "b"
  // cannot go back to the first.
  const std::vector<TimedCase> cases = {
      {"punctuation stays attached",
       "Hello, world!",
       R"([{"word":"Hello","start":0.5,"end":1.0,"confidence":0.9},)"
       R"({"word":"world","start":1.1,"end":1.6,"confidence":0.4}])",
       {{0.5, 1.0}, {1.1, 1.6}},
       {0.9, 0.4}},
      {"trailing stop dropped, case ignored",
       "hello there",
       R"([{"word":"Hello.","start":1.0,"end":2.0,"confidence":0.7}])",
       {{1.0, 2.0}, {2.0, 4.0}},
       {0.7, std::nullopt}},
      {"two timed words in one editor word",
       "New-York",
       R"([{"word":"New","start":1.0,"end":1.5,"confidence":0.8},)"
       R"({"word":"York","start":1.5,"end":2.0,"confidence":0.3}])",
       {{1.0, 2.0}},
       {0.3}},
      {"one timed word over two editor words",
       "New York",
       R"([{"word":"New York","start":1.0,"end":2.0}])",
       {{1.0, 2.0}, {1.0, 2.0}},
       {std::nullopt, std::nullopt}},
      {"unmatched run between matched words",
       "a x y z b",
       R"([{"word":"a","start":0.0,"end":1.0},{"word":"b","start":2.0,"end":3.0}])",
       {{0.0, 1.0}, {1.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 3.0}},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"cursor never moves back",
       "b a",
       R"([{"word":"a","start":1.0,"end":2.0},{"word":"b","start":2.0,"end":3.0}])",
       {{0.0, 1.0}, {1.0, 2.0}},
       {std::nullopt, std::nullopt}},
      {"unreadable words interpolate",
       "one two",
       "not json",
       {{0.0, 4.0}, {4.0, 4.0}},
       {std::nullopt, std::nullopt}},
  };
  for (const TimedCase& c : cases) {
    // The bounds 0.0 and 4.0 show up in the results where no timed word limits a gap: with
    // unreadable JSON the first word covers 0 to 4 and the second sits at 4.
    const auto words = segment_words(c.text, c.words_json, 0.0, 4.0);
    // Fatal, because the loop below indexes the expected lists by the position of the actual
    // words.
    ASSERT_EQ(words.size(), c.times.size()) << c.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_DOUBLE_EQ(words[i].start, c.times[i].first) << c.name << " word " << i;
      EXPECT_DOUBLE_EQ(words[i].end, c.times[i].second) << c.name << " word " << i;
      // Compared exactly, since a confidence is picked from the timed words and not calculated.
      EXPECT_EQ(words[i].confidence, c.confidences[i]) << c.name << " word " << i;
    }
  }
}

TEST(EditorWords, WordsJsonRoundTrip) {
  // Covers what the writer must handle with care: a quote and a newline that need escaping, a
  // non-ASCII letter written as it is, and a missing confidence written as null.
  const std::vector<db::Word> words = {{"a\"b\n", 0.0, 1.5, 0.25}, {"ü", 3.0, 4.0, std::nullopt}};
  const std::string text = db::words_json_text(words);
  EXPECT_EQ(text, R"([{"word":"a\"b\n","start":0.0,"end":1.5,"confidence":0.25},)"
                  R"({"word":"ü","start":3.0,"end":4.0,"confidence":null}])");
  // Reading the text back must keep a null confidence as "none" and not turn it into 0.
  auto back = db::parse_words_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].confidence, std::nullopt);
  EXPECT_EQ(db::words_json_text({}), "[]");
}

TEST(EditorWords, WordsJsonNumbersAreShortestAndPlainInTheMiddleRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation runs from 0.00001 up to but not including 1e16; outside it an exponent is used,
  // so 0.0000099 becomes 9.9e-6. Whole numbers in plain form keep a ".0". The value
  // 9007199254740993 has no exact double, so the literal itself is already rounded to ...992
  // before it is written. NaN and the infinities have no JSON number and become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-2.75, "-2.75"},
      {1234.5678, "1234.5678"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.0000099, "9.9e-6"},
      {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(db::word_number_text(value), written) << written;
    // A null holds no number to compare, so these rows end with the text check.
    if (written == "null") continue;
    auto back = db::parse_words_json(db::words_json_text({{"w", value, value, value}}));
    ASSERT_TRUE(back) << written << ": " << back.error();
    // Exact equality is intended: the shortest text must still read back as the same double. Since
    // -0.0 equals 0.0, only the text check above proves that the sign is kept.
    EXPECT_EQ((*back)[0].start, value) << written;
  }
  // A confidence that is not finite is written as none.
  EXPECT_EQ(db::words_json_text({{"w", 0.5, 1.0, nan}}),
            R"([{"word":"w","start":0.5,"end":1.0,"confidence":null}])");
}

TEST(EditLocation, FindsOldWordsNearestTheHint) {
  struct Case {
    std::string name;
    Words segment, old_words;
    std::size_t hint;
    std::optional<std::size_t> start;
  };
  // "a b" occurs at 2 and at 9. From hint 6 these are 4 and 3 words away, so 9 wins.
  const Words twice = {"x", "y", "a", "b", "x", "y", "z", "q", "r", "a", "b"};
  // Here the pair is at 2 and 8, both 3 words from hint 5, and the earlier one wins.
  const Words tie = {"x", "y", "a", "b", "x", "y", "z", "q", "a", "b"};
  // An exact match wins over a normalised one however far away it is: "cat" at 4 beats "Cat" right
  // at the hint. Normalised matching goes word by word, so "twenty-one euros" finds "21 euros",
  // but the three words "twenty one euros" do not fit those two. A hint past the end of the
  // segment is allowed, and empty old words are never found.
  const std::vector<Case> cases = {
      {"nearest of two", twice, {"a", "b"}, 6, 9},
      {"tie goes to the smaller", tie, {"a", "b"}, 5, 2},
      {"exact far beats normalised near", {"Cat", "x", "x", "x", "cat"}, {"cat"}, 0, 4},
      {"numbers in words", {"pay", "21", "euros", "now"}, {"twenty-one", "euros"}, 0, 1},
      {"word count must match",
       {"pay", "21", "euros"},
       {"twenty", "one", "euros"},
       0,
       std::nullopt},
      {"whole segment", {"a", "b"}, {"a", "b"}, 5, 0},
      {"fillers match fillers", {"so", "uhm", "well"}, {"so", "erm"}, 0, 0},
      {"empty old words", {"a"}, {}, 0, std::nullopt},
      {"longer than the segment", {"a"}, {"a", "b"}, 0, std::nullopt},
      {"absent", {"a", "b"}, {"c"}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_edit_words(c.segment, c.old_words, c.hint, "en"), c.start) << c.name;
  }
}

TEST(EditSplice, ReplacesWordsInTextAndTimes) {
  // Each word lasts one second, so a word's index equals its start time and the expected times can
  // be read off directly.
  const std::string timed =
      R"([{"word":"a","start":0.0,"end":1.0,"confidence":0.9},{"word":"b","start":1.0,"end":2.0},)"
      R"({"word":"c","start":2.0,"end":3.0},{"word":"d","start":3.0,"end":4.0,"confidence":0.5}])";
  // `first` is included and `last` is not: 1 and 3 replace "b c".
  struct Case {
    std::string name, text;
    std::size_t first, last;
    Words new_words;
    std::string expected_text;
    std::vector<std::pair<double, double>> times;
  };
  // With equal word counts the new words inherit the old times one by one. Otherwise they share
  // the replaced span evenly: "x y" in place of "b" at 1 to 2 gives 1 to 1.5 and 1.5 to 2. New
  // words are split first, so the count is taken after "x y" has become two. A deletion closes no
  // gap in time: "c" still starts at 2 once "b" is gone.
  const std::vector<Case> cases = {
      {"two words to one", "a b c d", 1, 3, {"x"}, "a x d", {{0, 1}, {1, 3}, {3, 4}}},
      {"two words to two keep times",
       "a b c d",
       1,
       3,
       {"x", "y"},
       "a x y d",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"one new word with a space splits",
       "a b c d",
       1,
       2,
       {"x y"},
       "a x y c d",
       {{0, 1}, {1, 1.5}, {1.5, 2}, {2, 3}, {3, 4}}},
      {"delete middle", "a b c d", 1, 2, {}, "a c d", {{0, 1}, {2, 3}, {3, 4}}},
      {"delete last", "a b c d", 3, 4, {}, "a b c", {{0, 1}, {1, 2}, {2, 3}}},
      {"delete all", "a b c d", 0, 4, {}, "", {}},
      {"edit at segment start keeps spacing",
       "  a b c d",
       0,
       1,
       {"z"},
       "  z b c d",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"wide characters join",
       "a b c d",
       1,
       3,
       {"日", "本"},
       "a 日本 d",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
  };
  for (const Case& c : cases) {
    // The words are derived from the same text that is spliced, because word indices must mean the
    // same in both.
    const auto words = segment_words(c.text, timed, 0.0, 4.0);
    const SplicedSegment out = splice_segment(c.text, words, c.first, c.last, c.new_words);
    EXPECT_EQ(out.text, c.expected_text) << c.name;
    ASSERT_EQ(out.words.size(), c.times.size()) << c.name;
    for (std::size_t i = 0; i < out.words.size(); ++i) {
      EXPECT_DOUBLE_EQ(out.words[i].start, c.times[i].first) << c.name << " " << i;
      EXPECT_DOUBLE_EQ(out.words[i].end, c.times[i].second) << c.name << " " << i;
    }
    // The rule later edits depend on: splitting the new text gives as many words as the timed
    // list, so a word index fits both.
    EXPECT_EQ(split_words(out.text).size(), out.words.size()) << c.name;
  }
  const auto words = segment_words("a b c d", timed, 0.0, 4.0);
  const SplicedSegment replaced = splice_segment("a b c d", words, 0, 1, {"z"});
  // A replaced word was never scored by the recogniser, so it has no confidence; the untouched "d"
  // keeps its 0.5.
  EXPECT_EQ(replaced.words[0].confidence, std::nullopt);
  EXPECT_EQ(replaced.words[3].confidence, 0.5);
}

TEST(EditGate, ClassifiesChangedPlaces) {
  // `uncertain` runs parallel to `old_words`. `kind` is set for format changes and empty for the
  // other classes.
  struct Case {
    std::string name;
    Words old_words, new_words;
    std::vector<bool> uncertain;
    Words vocabulary;
    Words before;
    EditClass edit_class;
    std::optional<FormatKind> kind;
  };
  // A change is format when both sides normalise alike, as with "gonna" and "going to" or "twenty
  // one" and "21". A substitution is sub_low only if each replaced word is uncertain: one sure
  // word among two makes it sub_high, as does replacing a filler, even an uncertain one. A match
  // with the vocabulary turns "cuber netties" to "Kubernetes" from sub_high into glossary. "a b"
  // to "b c" has no directly replaced word but both removes and adds, and still counts as a
  // substitution.
  const std::vector<Case> cases = {
      {"capitals", {"the"}, {"The"}, {false}, {}, {}, EditClass::format, FormatKind::capitals},
      {"punctuation",
       {"hello"},
       {"hello,"},
       {false},
       {},
       {},
       EditClass::format,
       FormatKind::punctuation},
      {"abbreviation dots",
       {"US"},
       {"U.S."},
       {false},
       {},
       {},
       EditClass::format,
       FormatKind::punctuation},
      {"letters",
       {"gonna"},
       {"going", "to"},
       {false},
       {},
       {},
       EditClass::format,
       FormatKind::letters},
      {"digits",
       {"twenty", "one"},
       {"21"},
       {false, false},
       {},
       {},
       EditClass::format,
       FormatKind::digits},
      {"dash inserted", {}, {"-"}, {}, {}, {}, EditClass::format, FormatKind::punctuation},
      {"filler removed", {"uhm"}, {}, {false}, {}, {}, EditClass::deletion, std::nullopt},
      {"word added", {}, {"really"}, {}, {}, {}, EditClass::insertion, std::nullopt},
      {"vocabulary term",
       {"cuber", "netties"},
       {"Kubernetes"},
       {false, false},
       {"Kubernetes"},
       {},
       EditClass::glossary,
       std::nullopt},
      {"no vocabulary: substitution",
       {"cuber", "netties"},
       {"Kubernetes"},
       {false, false},
       {},
       {},
       EditClass::sub_high,
       std::nullopt},
      {"term already in context still counts",
       {"cuber"},
       {"Kubernetes"},
       {false},
       {"Kubernetes"},
       {"Kubernetes", "and"},
       EditClass::glossary,
       std::nullopt},
      {"one of two uncertain",
       {"red", "cat"},
       {"blue", "dog"},
       {true, false},
       {},
       {},
       EditClass::sub_high,
       std::nullopt},
      {"both uncertain",
       {"red", "cat"},
       {"blue", "dog"},
       {true, true},
       {},
       {},
       EditClass::sub_low,
       std::nullopt},
      {"filler replaced by a word",
       {"uhm"},
       {"yes"},
       {true},
       {},
       {},
       EditClass::sub_high,
       std::nullopt},
      {"insert and delete without substitution",
       {"a", "b"},
       {"b", "c"},
       {false, false},
       {},
       {},
       EditClass::sub_high,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ChangeClass got =
        classify_change(c.old_words, c.new_words, c.before, {}, c.uncertain, c.vocabulary, "en");
    EXPECT_EQ(got.edit_class, c.edit_class) << c.name;
    EXPECT_EQ(got.kind, c.kind) << c.name;
  }
  // The key joins a word's tokens with spaces. Normalising drops fillers, but the key keeps them
  // in angle brackets, so removing "uhm" can be told from removing punctuation, whose key is
  // empty.
  EXPECT_EQ(edit_word_key("Hello,", "en"), "hello");
  EXPECT_EQ(edit_word_key("21", "en"), "twenty one");
  EXPECT_EQ(edit_word_key("uhm", "en"), "<uhm>");
  EXPECT_EQ(edit_word_key("-", "en"), "");
  // Occurrences may overlap: "a a" is found in "a a a" at 0 and at 1.
  EXPECT_EQ(count_term_occurrences({"a", "a", "a"}, {{"a", "a"}}), 2u);
  EXPECT_EQ(count_term_occurrences({"a"}, {{"a", "a"}}), 0u);
}

TEST(EditGate, GatesByProfile) {
  // A result is one of three things: drop the change, apply it, or hold it for review with a
  // reason.
  struct Case {
    EditProfile profile;
    EditClass edit_class;
    std::optional<FormatKind> kind;
    GateResult result;
  };
  // Verbatim drops changes of capitals and punctuation and holds the other classes listed here.
  // Clean applies vocabulary terms and substitutions, sure or unsure, but holds formatting,
  // insertions and deletions.
  const std::vector<Case> cases = {
      {EditProfile::verbatim, EditClass::format, FormatKind::capitals, GateDrop{}},
      {EditProfile::verbatim, EditClass::format, FormatKind::punctuation, GateDrop{}},
      {EditProfile::verbatim, EditClass::format, FormatKind::digits, Reason::verbatim},
      {EditProfile::verbatim, EditClass::format, FormatKind::letters, Reason::verbatim},
      {EditProfile::verbatim, EditClass::sub_high, std::nullopt, Reason::verbatim},
      {EditProfile::verbatim, EditClass::insertion, std::nullopt, Reason::verbatim},
      {EditProfile::verbatim, EditClass::deletion, std::nullopt, Reason::verbatim},
      {EditProfile::clean, EditClass::format, FormatKind::capitals, Reason::format},
      {EditProfile::clean, EditClass::glossary, std::nullopt, GateApply{}},
      {EditProfile::clean, EditClass::sub_low, std::nullopt, GateApply{}},
      {EditProfile::clean, EditClass::sub_high, std::nullopt, GateApply{}},
      {EditProfile::clean, EditClass::insertion, std::nullopt, Reason::insertion},
      {EditProfile::clean, EditClass::deletion, std::nullopt, Reason::deletion},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_change(c.profile, c.edit_class, c.kind), c.result)
        << edit_profile_name(c.profile) << " " << edit_class_name(c.edit_class);
  }
  // These names are stored with the edits and read back, so renaming one would break rows already
  // saved.
  EXPECT_EQ(reason_name(Reason::audio_unavailable), "audio_unavailable");
  EXPECT_EQ(parse_reason("audio_old"), Reason::audio_old);
}

// By default a row has no timed words, so its words carry no confidence and none of them counts as
// uncertain.
db::SegmentRow row(std::int64_t id, std::string text, std::string words_json = "[]") {
  db::SegmentRow r;
  r.id = id;
  r.text = std::move(text);
  r.words_json = std::move(words_json);
  r.end_seconds = 10;
  return r;
}

TEST(ReviewMaterial, UncertaintyAndBaseVersion) {
  // The confidences sit on both sides of the two limits, 0.6 and 0.9. The dash has a very low
  // score but no token, and "e" has no score.
  const std::string timed =
      R"([{"word":"a","start":0,"end":1,"confidence":0.6},{"word":"b","start":1,"end":2,"confidence":0.59},)"
      R"({"word":"c","start":2,"end":3,"confidence":0.89},{"word":"d","start":3,"end":4,"confidence":0.9},)"
      R"({"word":"—","start":4,"end":5,"confidence":0.1},{"word":"e","start":5,"end":6}])";
  // With the flag off, a word is uncertain below 0.6; exactly 0.6 is not, so only "b" at 0.59 is
  // marked.
  const auto whisper = collect_uncertain_words({row(1, "a b c d — e", timed)}, "en", false);
  EXPECT_EQ(whisper.segments[0].uncertain,
            (std::vector<bool>{false, true, false, false, false, false}));
  // With the flag on, the limit is 0.9, again exclusive: 0.6, 0.59 and 0.89 are marked and 0.9 is
  // not. The dash and the unscored word stay unmarked under both limits.
  const auto parakeet = collect_uncertain_words({row(1, "a b c d — e", timed)}, "en", true);
  EXPECT_EQ(parakeet.segments[0].uncertain,
            (std::vector<bool>{true, true, true, false, false, false}));

  // The version of an empty transcript is a fixed value, not an empty string or an error.
  EXPECT_EQ(transcript_base_version({}), "e3b0c44298fc1c14");
  auto version = [](std::vector<db::SegmentRow> rows) {
    return transcript_base_version(collect_uncertain_words(rows, "en", false).segments);
  };
  // Compared with a literal, so a change in how versions are formed fails here; versions already
  // handed out would then no longer match their transcripts.
  EXPECT_EQ(version({row(1, "abc")}), "c19d61bf356b3a64");
  // The segment id is part of the version, and so is the text, as the next line shows.
  EXPECT_NE(version({row(2, "abc")}), "c19d61bf356b3a64");
  EXPECT_NE(version({row(1, "abd")}), "c19d61bf356b3a64");
  // Timed words are not part of it: new times or confidences leave a proposal's base version
  // valid.
  EXPECT_EQ(version({row(1, "abc", timed)}), "c19d61bf356b3a64");
  // Both sides have the same ids and the same joined text "abc"; only the place of the split
  // differs, and that has to count.
  EXPECT_NE(version({row(1, "ab"), row(2, "c")}), version({row(1, "a"), row(2, "bc")}));
}

TEST(EditPlanning, PlansAndRefusesInCallOrder) {
  const std::string timed =
      R"([{"word":"the","start":0,"end":1,"confidence":0.95},{"word":"cat","start":1,"end":2,"confidence":0.3}])";
  // Only segment 10 has timed words, and in it only "cat" at 0.3 is uncertain. Replacing words in
  // segments 11 and 12 therefore never gives sub_low.
  const ReviewMaterial material = collect_uncertain_words(
      {row(10, "the cat sat on the mat.", timed), row(11, "We saw 15 people there."),
       row(12, "So uhm we deploy on cuber netties today.")},
      "en", false);
  const Words vocabulary = {"Kubernetes"};
  // An edit lists the segment id, the word hint, the old text and the new text.
  struct Case {
    std::string name;
    EditProfile profile;
    std::vector<ProposedEdit> edits;
    // Per edit: a refusal text, or "class/reason/word_start/old|new" of the plan.
    Words outcomes;
  };
  // The word position belongs to the trimmed change: "15 people" to "50 people" becomes 15|50 at
  // word 2. A pure insertion keeps the last old word as its anchor, giving "cat|cat really". Under
  // Verbatim the capital in "The dog" is dropped first, which leaves cat|dog. A changed number
  // waits with the reason "number" under both profiles, ahead of "verbatim". Words are claimed in
  // call order, and a refused edit keeps its claim, so a later edit on "the" still overlaps.
  const std::vector<Case> cases = {
      {"empty both", EditProfile::clean, {{10, 0, "", ""}}, {"no change"}},
      {"empty old",
       EditProfile::clean,
       {{10, 0, "", "x"}},
       {"`old` is empty: to insert words, replace a neighbouring word with itself plus the new "
        "words"}},
      {"missing segment",
       EditProfile::clean,
       {{99, 0, "cat", "dog"}},
       {"no such segment in this transcript"}},
      {"not in segment",
       EditProfile::clean,
       {{10, 0, "dog", "cat"}},
       {"`old` is not in that segment"}},
      {"insertion anchored on last old word",
       EditProfile::clean,
       {{10, -3, "the cat", "the cat really"}},
       {"insertion/insertion/1/cat|cat really"}},
      {"verbatim drops the capital",
       EditProfile::verbatim,
       {{10, 0, "the cat", "The dog"}},
       {"sub_low/verbatim/1/cat|dog"}},
      {"verbatim refuses capitals only",
       EditProfile::verbatim,
       {{10, 0, "the", "The"}},
       {"only punctuation or capitals, which Verbatim keeps as transcribed"}},
      {"clean waits on capitals",
       EditProfile::clean,
       {{10, 0, "the", "The"}},
       {"format/format/0/the|The"}},
      {"uncertain word applies",
       EditProfile::clean,
       {{10, 0, "cat", "hat"}},
       {"sub_low/-/1/cat|hat"}},
      {"number change",
       EditProfile::clean,
       {{11, 0, "15 people", "50 people"}},
       {"sub_high/number/2/15|50"}},
      {"number change under verbatim",
       EditProfile::verbatim,
       {{11, 0, "15 people", "50 people"}},
       {"sub_high/number/2/15|50"}},
      {"vocabulary applies",
       EditProfile::clean,
       {{12, 0, "cuber netties", "Kubernetes"}},
       {"glossary/-/5/cuber netties|Kubernetes"}},
      {"filler removal waits",
       EditProfile::clean,
       {{12, 0, "So uhm we", "So we"}},
       {"deletion/deletion/1/uhm|"}},
      {"second edit on claimed words",
       EditProfile::clean,
       {{10, 0, "cat", "hat"}, {10, 0, "cat sat", "dog sat"}},
       {"sub_low/-/1/cat|hat", "overlaps an earlier edit"}},
      {"claims of refused edits hold",
       EditProfile::verbatim,
       {{10, 0, "the", "The"}, {10, 0, "the", "a"}},
       {"only punctuation or capitals, which Verbatim keeps as transcribed",
        "overlaps an earlier edit"}},
      {"located words already new",
       EditProfile::clean,
       {{10, 0, "The", "the"}, {10, 0, "cat", "cat"}},
       {"no change", "no change"}},
  };
  for (const Case& c : cases) {
    const EditPlan plan = plan_edits(material, vocabulary, c.profile, c.edits);
    // Each edit must end up in exactly one of the two lists, with none lost or listed twice.
    ASSERT_EQ(plan.planned.size() + plan.refused.size(), c.outcomes.size()) << c.name;
    // Two cursors walk the planned and refused lists together and restore call order through the
    // edit numbers, which count from 1.
    std::size_t p = 0, r = 0;
    for (std::size_t n = 1; n <= c.outcomes.size(); ++n) {
      std::string got;
      if (p < plan.planned.size() && plan.planned[p].edit_number == n) {
        const PlannedEdit& e = plan.planned[p++];
        // A "-" in place of a reason means nothing holds the edit back at this stage.
        got = std::string(edit_class_name(e.edit_class)) + "/" +
              (e.reason ? std::string(reason_name(*e.reason)) : "-") + "/" +
              std::to_string(e.word_start) + "/" + join_words(e.old_words) + "|" +
              join_words(e.new_words);
      } else {
        // Fatal, because the next lines read the refused list at this position.
        ASSERT_LT(r, plan.refused.size()) << c.name;
        EXPECT_EQ(plan.refused[r].edit_number, n) << c.name;
        got = plan.refused[r++].refusal_text;
      }
      EXPECT_EQ(got, c.outcomes[n - 1]) << c.name << " edit " << n;
    }
  }
}

TEST(EditPlanning, TrimsCommonWords) {
  struct Case {
    Words a, b, old_span, new_span;
    std::size_t prefix;
  };
  // Shared words are cut from both ends, but the old span is never trimmed to nothing: for "a b"
  // to "a x b" the "b" stays on both sides, so the insertion still has a word to attach to. The
  // new span may become empty, as in a deletion. `prefix` counts the words cut at the front and
  // gives the offset to the trimmed change.
  const std::vector<Case> cases = {
      {{"a", "b"}, {"a", "b", "c"}, {"b"}, {"b", "c"}, 1},
      {{"a", "b"}, {"a", "x", "b"}, {"b"}, {"x", "b"}, 1},
      {{"a", "b", "c"}, {"a", "x", "c"}, {"b"}, {"x"}, 1},
      {{"a", "b"}, {}, {"a", "b"}, {}, 0},
      {{"a", "b"}, {"a"}, {"b"}, {}, 1},
  };
  for (const Case& c : cases) {
    const TrimmedSpans t = trim_common_words(c.a, c.b);
    EXPECT_EQ(t.old_span, c.old_span);
    EXPECT_EQ(t.new_span, c.new_span);
    EXPECT_EQ(t.prefix, c.prefix);
  }
  // Only number words are kept, so "people" drops out. Comparing such lists for the old and new
  // words can show that a number changed.
  EXPECT_EQ(number_tokens({"15", "people"}, "en"), (Words{"fifteen"}));
  // "one" is not among the number words, so only "twenty" marks the number.
  EXPECT_EQ(number_tokens({"twenty-one"}, "en"), (Words{"twenty"}));
}

}  // namespace
}  // namespace tolvanmere::assistant
