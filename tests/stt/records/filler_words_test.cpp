/*
 * Checks that hesitations are removed from a segment's word list and that text, start and end are
 * then rebuilt from the words left. A segment that loses nothing keeps its text and times exactly,
 * and one that loses all its words disappears. The language decides whether "um" counts, while
 * "uh" counts in all the languages tried here.
 */
#include "stt/filler_words.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::stt {
namespace {

Word w(std::string text, double start, double end) {
  return {std::move(text), start, end, 0.9};
}

std::vector<std::string> word_texts(const SttSegment& segment) {
  std::vector<std::string> out;
  for (const auto& word : segment.words) out.push_back(word.word);
  return out;
}

// Dropping "Uh," moves the start from 0 to 1, where "we" begins. The capital goes into the word
// entry as well as the text, so the two stay in step.
TEST(StripFillerWords, CapitalisedHesitationPassesCapitalToNextWord) {
  std::vector<SttSegment> in{{"Uh, we start now",
                              {w("Uh,", 0, 1), w("we", 1, 2), w("start", 2, 3), w("now", 3, 4)},
                              0,
                              4}};
  auto out = strip_filler_words(std::move(in), "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "We start now");
  EXPECT_EQ(word_texts(out[0]), (std::vector<std::string>{"We", "start", "now"}));
  EXPECT_DOUBLE_EQ(out[0].start, 1);
  EXPECT_DOUBLE_EQ(out[0].end, 4);
}

struct StripCase {
  std::string name;
  std::vector<std::string> words;
  std::string language;
  std::string expected_text;  // what the text reads after stripping
};

TEST(StripFillerWords, WhichWordsAreHesitations) {
  // "uh" and "um" match in either case with at most one comma after them; a full stop, a second
  // comma or extra letters keep the word. "um" needs the language to be exactly "en". A capital is
  // passed on only from the first word: in "UH ja Uh, nee" the first gives "Ja", but the second
  // leaves "nee" alone.
  const StripCase cases[] = {
      {"lower case uh", {"uh,", "we", "start", "now"}, "fr", "we start now"},
      {"um in English", {"so", "um", "yes"}, "en", "so yes"},
      {"um outside English", {"so", "um", "yes"}, "de", "original"},
      {"um with an upper-case language", {"so", "um", "yes"}, "EN", "original"},
      {"um with no language", {"so", "um", "yes"}, "", "original"},
      {"UH and Uh, in any language", {"UH", "ja", "Uh,", "nee"}, "nl", "Ja nee"},
      {"Um, capitalised in English", {"Um,", "sure"}, "en", "Sure"},
      {"uh. uhh uhm stay", {"uh.", "uhh", "uhm", "uh,,"}, "en", "original"},
      {"capital U only counts first", {"so", "Uh", "yes"}, "en", "so yes"},
      {"first-letter mapping may grow", {"Uh", "ßtraße"}, "de", "SStraße"},
      {"non-Latin next word", {"Uh", "éla"}, "fr", "Éla"},
      {"lower-case uH does not capitalise", {"uH", "ok"}, "en", "ok"},
  };
  for (const auto& c : cases) {
    // The text is deliberately not the joined words and the times are impossible ones, so any
    // rebuilding shows. "original" with a start of -1 proves the segment was left alone.
    SttSegment segment{"original", {}, -1, -1};
    double t = 0;
    for (const auto& text : c.words) segment.words.push_back(w(text, t, t + 1)), t += 1;
    auto out = strip_filler_words({segment}, c.language);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].text, c.expected_text) << c.name;
    if (c.expected_text == "original") {
      EXPECT_DOUBLE_EQ(out[0].start, -1) << c.name;
      EXPECT_EQ(out[0].words.size(), c.words.size()) << c.name;
    }
  }
}

TEST(StripFillerWords, DropsEmptiedSegmentsAndKeepsWordlessOnes) {
  // The word list decides, not the text: the first row reads "uh" but has no words to strip, so it
  // stays. Rows one, four and five are the three that come back.
  std::vector<SttSegment> in{
      {"uh", {}, 0, 1},                                              // no words: stays as it is
      {"uh", {w("uh", 1, 2)}, 1, 2},                                 // emptied: dropped
      {"Um, uh", {w("Um,", 2, 3), w("uh", 3, 4)}, 2, 4},             // emptied in English
      {"  keep   this ", {w("keep", 4, 5), w("this", 5, 6)}, 4, 6},  // untouched byte for byte
      {"你好 uh 世界", {w("你好", 6, 7), w("uh", 7, 8), w("世界", 8, 9)}, 6, 9},
  };
  auto out = strip_filler_words(std::move(in), "en");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "uh");
  EXPECT_TRUE(out[0].words.empty());
  EXPECT_EQ(out[1].text, "  keep   this ");
  EXPECT_EQ(out[2].text, "你好 世界");  // rebuilt with plain spaces whatever the script
  EXPECT_DOUBLE_EQ(out[2].start, 6);
  EXPECT_DOUBLE_EQ(out[2].end, 9);
}

// The end falls back from 3 to 1, the end of the last word kept, so the segment no longer covers
// the time of the hesitation.
TEST(StripFillerWords, TrailingHesitationMovesTheEnd) {
  auto out = strip_filler_words({{"right uh", {w("right", 0, 1), w("uh", 1, 3)}, 0, 3}}, "en");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "right");
  EXPECT_DOUBLE_EQ(out[0].end, 1);
  EXPECT_TRUE(strip_filler_words({}, "en").empty());
}

}  // namespace
}  // namespace tolvanmere::stt
