// Paragraph reflow by tables: which segments are cut where under each style, how words are
// found in the text, and what stays whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paragraphs/paragraph_reflow.hpp"

namespace tolvanmere::paragraphs {
namespace {

using models::ParagraphStyle;

// Words from the text split at blanks, each a second long.
TranscriptSegment segment_of(const std::string& text, std::vector<std::string> words = {}) {
  // Without a word list the text is split at blanks, so the words match it; a case passes its own
  // list to make the two disagree.
  if (words.empty()) {
    std::string current;
    // The added blank closes the last word; without it "Yes. No." would give just "Yes.".
    for (char c : text + " ") {
      if (c == ' ') {
        if (!current.empty()) words.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
  }
  TranscriptSegment segment{"SPEAKER_01", text, {}, "remote", 0.0, 0.0};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Word i runs from i to i + 0.5 seconds while the segment ends at the word count, so the last
    // word stops half a second before its segment.
    segment.words.push_back({words[i], double(i), double(i) + 0.5, 0.9});
  }
  segment.end = double(words.size());
  return segment;
}

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

// Sentences of exactly `length` characters ("Aaaa... a." with blanks between words).
std::string sentence(std::size_t length, char letter) {
  // Blanks fall on indices 4, 9, 14 and so on, and the loop stops one short of `length` to leave
  // room for the full stop. `length` must be at least 2, as back() needs a character.
  std::string s;
  while (s.size() + 1 < length) s += (s.size() % 5 == 4) ? ' ' : letter;
  // A blank in last place would leave the full stop standing as a word of its own.
  if (s.back() == ' ') s.back() = letter;
  return s + ".";
}

struct Case {
  const char* name;
  ParagraphStyle style;
  TranscriptSegment input;
  std::vector<std::string> expected;
};

TEST(ParagraphReflow, CutsByTable) {
  std::string long_text;
  // Twelve sentences of 49 characters, one every 50.
  for (int i = 0; i < 12; ++i) long_text += (i ? " " : "") + sentence(49, char('a' + i));
  // Eight sentences and the blanks between them take 8 * 50 - 1 = 399 characters, so the added
  // full stop makes 400 and the last word ends in two of them.
  std::string exactly_400 = long_text.substr(0, 399) + ".";

  // The terminator must be on the word itself: "Yes. No" with the words "Yes" and "No" stays whole
  // although its text has a full stop. In the last case the seventh sentence ends after 349
  // characters and the next starts at 350, with 249 characters left.
  std::vector<Case> cases = {
      {"sentence cuts at every sentence end",
       ParagraphStyle::Sentence,
       segment_of("Yes. No."),
       {"Yes.", "No."}},
      {"no terminator on the word: whole",
       ParagraphStyle::Sentence,
       segment_of("Yes. No", {"Yes", "No"}),
       {"Yes. No"}},
      {"one sentence stays whole",
       ParagraphStyle::Sentence,
       segment_of("It is fine."),
       {"It is fine."}},
      {"closers after a terminator still cut",
       ParagraphStyle::Sentence,
       segment_of("He said \"stop.\" Then left."),
       {"He said \"stop.\"", "Then left."}},
      {"a word in another case is found through the lower-case copy",
       ParagraphStyle::Sentence,
       segment_of("hello there. friend.", {"Hello", "there.", "Friend."}),
       {"hello there.", "friend."}},
      {"abbreviations count as sentence ends",
       ParagraphStyle::Sentence,
       segment_of("apples etc. and pears."),
       {"apples etc.", "and pears."}},
      {"words not in the text leave it whole",
       ParagraphStyle::Sentence,
       segment_of("Yes. No.", {"Maybe.", "Never."}),
       {"Yes. No."}},
      {"speaker never cuts", ParagraphStyle::Speaker, segment_of("Yes. No."), {"Yes. No."}},
      {"balanced: 400 characters stay whole",
       ParagraphStyle::Balanced,
       segment_of(exactly_400),
       {exactly_400}},
      {"balanced cuts after 350 characters with 80 left",
       ParagraphStyle::Balanced,
       segment_of(long_text),
       {long_text.substr(0, 349), long_text.substr(350)}},
  };
  for (const auto& c : cases) {
    auto out = reflow_segments({c.input}, c.style);
    EXPECT_EQ(texts(out), c.expected) << c.name;
    std::size_t words = 0;
    for (const auto& p : out) {
      words += p.words.size();
      EXPECT_EQ(p.speaker_key, "SPEAKER_01") << c.name;
      EXPECT_EQ(p.source, "remote") << c.name;
    }
    // Comparing texts alone would not show a word dropped or doubled at a cut, so the words of all
    // paragraphs are added up.
    EXPECT_EQ(words, c.input.words.size()) << c.name << ": words lost or added";
  }
  ASSERT_EQ(exactly_400.size(), 400u);
}

// The segment itself ends at 2.0, so an end of 1.5 for the last paragraph shows that the time
// comes from its last word.
TEST(ParagraphReflow, ParagraphsTakeTheTimesOfTheirWords) {
  auto out = reflow_segments({segment_of("Yes. No.")}, ParagraphStyle::Sentence);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].start, 0.0);
  EXPECT_DOUBLE_EQ(out[0].end, 0.5);
  EXPECT_DOUBLE_EQ(out[1].start, 1.0);
  EXPECT_DOUBLE_EQ(out[1].end, 1.5);
  EXPECT_EQ(out[1].words[0].confidence, 0.9);
}

TEST(ParagraphReflow, BalancedNeverCutsBetween401And429Characters) {
  for (std::size_t length : {401u, 429u}) {
    // There is a sentence end every four characters, so it is the lengths that prevent a cut: 350
    // before it and 80 after it need 430 characters, one more than 429.
    std::string text;
    while (text.size() < length) text += "Go. ";
    text.resize(length - 1);
    text += ".";
    auto out = reflow_segments({segment_of(text)}, ParagraphStyle::Balanced);
    EXPECT_EQ(out.size(), 1u) << length;
  }
}

TEST(ParagraphReflow, EmptyListsAndUnlocatedWordsStayPut) {
  for (auto style : {ParagraphStyle::Sentence, ParagraphStyle::Balanced, ParagraphStyle::Speaker}) {
    EXPECT_TRUE(reflow_segments({}, style).empty());
  }
  // "zzz" is not in the text: it stays with the paragraph around it.
  auto out = reflow_segments({segment_of("One. Two three.", {"One.", "Two", "zzz", "three."})},
                             ParagraphStyle::Sentence);
  // The cut after "One." leaves "Two", "zzz" and "three." together, in their given order.
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[1].words.size(), 3u);
  EXPECT_EQ(out[1].words[1].word, "zzz");
}

TEST(ParagraphReflow, MapsWordsWithOneForwardCursor) {
  std::vector<Word> words{{"end.", 0, 1, {}}, {"Again", 1, 2, {}}, {"end", 2, 3, {}}};
  // "end." is found through its core in "end!" and spans the whole word.
  auto located = map_words_to_text("end! again end", words);
  // Each entry holds the word's index and a half-open range in the text. "Again" matches in lower
  // case, and the last "end" is found at 11, not at 0, because the search goes on from where the
  // word before it ended.
  ASSERT_EQ(located.size(), 3u);
  EXPECT_EQ(located[0], (LocatedWord{0, 0, 4}));
  EXPECT_EQ(located[1], (LocatedWord{1, 5, 10}));
  EXPECT_EQ(located[2], (LocatedWord{2, 11, 14}));
}

}  // namespace
}  // namespace tolvanmere::paragraphs
