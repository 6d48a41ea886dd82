// Tokens to pieces, pieces to words, words to segments.
#include "stt/parakeet/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvanmere::stt::parakeet {
namespace {

const std::vector<std::string> kVocabulary = {
    "<unk>",    "\u2581",  "\u2581hello", ",",  ".",     "\u2581COVID", "19",
    "\u2581a",  "5",       "\u2581B",     "12", "<eot>", "\u2581-",     "\u2581\u00e9t\u00e9",
    "\u2581Dr", "\u2581x", "\u2581ab"};

// Frames, durations and confidences are placeholders here, since only the texts are compared.
std::vector<std::string> piece_texts(const std::vector<std::uint32_t>& ids) {
  std::vector<DecodedToken> tokens;
  for (std::uint32_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], i, 1, 0.5f});
  std::vector<std::string> texts;
  for (const auto& piece : parakeet_pieces(tokens, kVocabulary)) texts.push_back(piece.text);
  return texts;
}

TEST(ParakeetWords, PiecesFromTokens) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::vector<std::string> texts;
  };
  // A digit piece has no marker of its own, so the piece before it decides whether it gets a
  // space. Two or more letters give one, as "COVID" does for " 19", and so does the lone "a"; a
  // different single letter does not, so "B" and "12" will read "B12". Punctuation in between also
  // leaves the digits as they are.
  const std::vector<Case> cases = {
      {{2, 3}, {" hello", ","}},
      {{5, 6}, {" COVID", " 19"}},           // two letters before the digits
      {{7, 8}, {" a", " 5"}},                // the lone "a"
      {{9, 10}, {" B", "12"}},               // one other letter
      {{15, 8}, {" x", "5"}},                // one other letter
      {{13, 6}, {" \u00e9t\u00e9", " 19"}},  // letters beyond ASCII count
      {{2, 4, 6}, {" hello", ".", "19"}},    // punctuation before the digits
      {{6}, {"19"}},                         // nothing before
      {{11, 0, 12}, {"<unk>", " -"}},        // specials dropped, "<unk>" kept
      {{1, 2}, {" ", " hello"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_texts(c.ids), c.texts) << ::testing::PrintToString(c.ids);
  }
}

struct P {
  std::string text;
  std::uint32_t frame;
  std::uint32_t duration;
  float confidence;
};

// `start` is the time in seconds at which the window begins; it is added to the frame times of the
// pieces.
std::vector<Word> words_of(const std::vector<P>& list, double start = 0.0) {
  std::vector<TextPiece> pieces;
  for (const P& p : list) pieces.push_back({p.text, p.frame, p.duration, p.confidence});
  std::vector<Word> words;
  append_parakeet_words(pieces, start, words);
  return words;
}

TEST(ParakeetWords, WordsTimesAndConfidences) {
  struct Expected {
    std::string word;
    double start, end, confidence;
  };
  struct Case {
    std::string name;
    std::vector<P> pieces;
    double window_start;
    std::vector<Expected> words;
  };
  // A frame lasts 0.08 s, and a word ends at its last counted frame plus that duration: " hello"
  // at frame 2 for 1 frame runs from 0.16 to 0.24. The comma after it would stretch the end to
  // 0.56 and pull the confidence down to 0.5, so punctuation counts for neither unless the word
  // has nothing else. Confidences are a plain mean, not weighted by duration: 0.25 over 1 frame
  // and 0.75 over 3 give 0.5.
  const std::vector<Case> cases = {
      {"comma joins, end stays at the letters",
       {{" hello", 2, 1, 0.8f}, {",", 3, 4, 0.2f}, {" world", 10, 2, 0.6f}},
       0.0,
       {{"hello,", 0.16, 0.24, 0.8}, {"world", 0.80, 0.96, 0.6}}},
      {"lone marker takes its start from the next piece",
       {{" ", 5, 1, 0.5f}, {"<unk>", 7, 2, 0.9f}},
       24.0,
       {{"<unk>", 24.56, 24.72, 0.9}}},
      {"punctuation only uses all pieces",
       {{" -", 4, 1, 0.4f}, {"-", 5, 2, 0.2f}},
       0.0,
       {{"--", 0.32, 0.56, 0.3}}},
      {"duration 0 ends on the emission frame",
       {{" a", 3, 0, 0.7f}, {" b", 3, 0, 0.5f}},
       0.0,
       {{"a", 0.24, 0.24, 0.7}, {"b", 0.24, 0.24, 0.5}}},
      {"pieces within a word average",
       {{" Orv", 1, 1, 0.25f}, {"ex", 2, 3, 0.75f}},
       0.0,
       {{"Orvex", 0.08, 0.40, 0.5}}},
      {"white space alone makes no word", {{" ", 1, 1, 0.5f}}, 0.0, {}},
      {"a first piece without a space still opens a word",
       {{"ing", 0, 1, 0.5f}, {" next", 1, 1, 0.5f}},
       0.0,
       {{"ing", 0.0, 0.08, 0.5}, {"next", 0.08, 0.16, 0.5}}},
  };
  for (const Case& c : cases) {
    const auto words = words_of(c.pieces, c.window_start);
    ASSERT_EQ(words.size(), c.words.size()) << c.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].word, c.words[i].word) << c.name;
      EXPECT_NEAR(words[i].start, c.words[i].start, 1e-9) << c.name;
      EXPECT_NEAR(words[i].end, c.words[i].end, 1e-9) << c.name;
      // Asserted rather than expected, because the next line dereferences the optional.
      ASSERT_TRUE(words[i].confidence) << c.name;
      EXPECT_NEAR(*words[i].confidence, c.words[i].confidence, 1e-6) << c.name;
    }
  }
}

TEST(ParakeetWords, FlushAlwaysEmptiesTheCollection) {
  // Two spaces make no word, but the piece must still be cleared, or it would be carried into the
  // next word.
  std::vector<TextPiece> collected{{"  ", 0, 1, 0.5f}};
  std::vector<Word> words;
  flush_parakeet_word(collected, 0.0, words);
  EXPECT_TRUE(collected.empty());
  EXPECT_TRUE(words.empty());
}

TEST(ParakeetWords, SegmentsEndAtSentencePunctuation) {
  auto word = [](std::string text, double start) { return Word{text, start, start + 0.1, 0.9}; };
  // A word closes its segment when its last character is sentence punctuation. There is no
  // exception for abbreviations, so "Dr." stands alone, while the point inside "3.5" closes
  // nothing. The last two words have no closing mark and are still returned when the input ends.
  const auto segments = parakeet_segments({word("Dr.", 0.0), word("Smith", 0.5), word("paid", 1.0),
                                           word("3.5", 1.5), word("euros!", 2.0), word("Why?", 2.5),
                                           word("then", 24.0), word("more", 24.5)});
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].text, "Dr.");
  EXPECT_EQ(segments[1].text, "Smith paid 3.5 euros!");
  EXPECT_DOUBLE_EQ(segments[1].start, 0.5);
  // The segment takes its end from its last word, "euros!", which starts at 2.0 and lasts 0.1.
  EXPECT_DOUBLE_EQ(segments[1].end, 2.1);
  EXPECT_EQ(segments[1].words.size(), 4u);
  EXPECT_EQ(segments[2].text, "Why?");
  EXPECT_EQ(segments[3].text, "then more");
  EXPECT_DOUBLE_EQ(segments[3].end, 24.6);
  EXPECT_TRUE(parakeet_segments({}).empty());
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
