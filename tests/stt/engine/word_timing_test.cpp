// Words and times read from Whisper's segments: tokens given as raw bytes with their
// probabilities and times, the way a decode leaves them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stt/word_timing.hpp"

namespace tolvanmere::stt {
namespace {

// Times are in hundredths of a second, so 130 is read back as 1.3 s. A t_dtw of -1 means the token
// has no DTW time, and its t0 and t1 are used instead.
struct Tok {
  std::string bytes;
  float p = 0.5f;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::int64_t t_dtw = -1;
};

// A segment whose token ids index `texts`.
class SegmentBuilder {
 public:
  SttSegment read(std::int64_t t0, std::int64_t t1, const std::vector<Tok>& tokens,
                  std::string text = "text") {
    whisper::SegmentData segment;
    segment.t0 = t0;
    segment.t1 = t1;
    segment.text = std::move(text);
    texts_.clear();
    for (const auto& tok : tokens) {
      whisper::TokenData data;
      // The id is taken before the text is stored, so it equals the index the text is about to
      // get. Storing first would shift each id by one and make at() throw for the last token.
      data.id = static_cast<std::int32_t>(texts_.size());
      data.p = tok.p;
      data.t0 = tok.t0;
      data.t1 = tok.t1;
      data.t_dtw = tok.t_dtw;
      texts_.push_back(tok.bytes);
      segment.tokens.push_back(data);
    }
    return read_whisper_segment(segment, [this](std::int32_t id) { return texts_.at(id); });
  }

 private:
  std::vector<std::string> texts_;
};

std::vector<std::string> texts(const SttSegment& segment) {
  std::vector<std::string> out;
  for (const auto& word : segment.words) out.push_back(word.word);
  return out;
}

TEST(WordTiming, WordsFromTokens) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"punctuation attaches", {" Hello", ",", " world", "."}, {"Hello,", "world."}},
      {"continuations join", {" un", "believ", "able"}, {"unbelievable"}},
      {"apostrophe attaches", {" don", "'t"}, {"don't"}},
      {"opening bracket starts a word", {" (", "yes", ")"}, {"(yes)"}},
      {"ideographs stand alone", {"今日", "は", "晴れ"}, {"今日", "は", "晴れ"}},
      {"special tokens give nothing", {"<|en|>", "<|0.00|>", "[_BEG_]", " Hi"}, {"Hi"}},
      {"punctuation with no word before", {"…", " so"}, {"…", "so"}},
      {"curly quote attaches", {" it", "\u2019s"}, {"it\u2019s"}},
      {"a lone space gives an empty word that is dropped", {" ", "ok"}, {"ok"}},
      {"one-byte tokens stay tokens", {"<", "|"}, {"<|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tok> tokens;
    // Only the bytes are given, so p, t0, t1 and t_dtw keep their defaults and the table checks
    // the grouping into words alone.
    for (const auto& t : c.tokens) tokens.push_back({t});
    EXPECT_EQ(texts(SegmentBuilder().read(0, 500, tokens)), c.words);
  }
}

TEST(WordTiming, ContinuationKeepsStartTakesLargestEndAndMeanConfidence) {
  // The last token ends at 165, before the 170 of the one in the middle, so taking the last end
  // instead of the largest would give 1.65 rather than 1.7.
  auto segment = SegmentBuilder().read(
      0, 1000, {{" un", 0.9f, 100, 130}, {"believ", 0.6f, 130, 170}, {"able", 0.3f, 160, 165}});
  ASSERT_EQ(segment.words.size(), 1u);
  const auto& word = segment.words[0];
  EXPECT_DOUBLE_EQ(word.start, 1.0);
  EXPECT_DOUBLE_EQ(word.end, 1.7);
  EXPECT_NEAR(*word.confidence, (0.9 + 0.6 + 0.3) / 3, 1e-6);
}

TEST(WordTiming, CharacterSplitOverTokensIsTimedByTheLastPart) {
  const std::string ha = "\xE6\x99\xB4";  // 晴
  // The character's three bytes are split two and one. Its first part carries time 100 and
  // probability 0.1, and neither shows in the result: the word starts at 1.5 with confidence 0.8,
  // both from the token that completes it.
  auto segment = SegmentBuilder().read(0, 1000,
                                       {{ha.substr(0, 2), 0.1f, 0, 0, 100},
                                        {ha.substr(2), 0.8f, 0, 0, 150},
                                        {"れ", 0.6f, 0, 0, 180}});
  ASSERT_EQ(texts(segment), (std::vector<std::string>{"晴", "れ"}));
  EXPECT_DOUBLE_EQ(segment.words[0].start, 1.5);
  // Compared as float because 0.8f widened to double is not the double 0.8.
  EXPECT_FLOAT_EQ(static_cast<float>(*segment.words[0].confidence), 0.8f);
}

TEST(WordTiming, InvalidBytesBecomeReplacementCharacters) {
  // The byte FF can never occur in UTF-8 and is replaced, while E6 99 is a valid beginning of a
  // three-byte character that no later token finishes.
  auto segment = SegmentBuilder().read(0, 500, {{" ab\xFF"}, {"\xE6\x99"}}, "bad \xFF text");
  EXPECT_EQ(texts(segment), (std::vector<std::string>{"ab\uFFFD"}))
      << "the unfinished character at the end is dropped";
  EXPECT_EQ(segment.text, "bad \uFFFD text");
}

TEST(WordTiming, DtwTimesTileTheSegment) {
  auto segment = SegmentBuilder().read(
      50, 250, {{" one", 0.5f, 0, 0, 100}, {" two", 0.5f, 0, 0, 130}, {" three", 0.5f, 0, 0, 170}});
  ASSERT_EQ(segment.words.size(), 3u);
  // Each word ends where the next one starts, and the last runs to the segment's end, 250. The
  // first word stays at its own 1.0 and is not pulled back to the segment's start at 0.5.
  const double starts[] = {1.0, 1.3, 1.7};
  const double ends[] = {1.3, 1.7, 2.5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(segment.words[i].start, starts[i]);
    EXPECT_DOUBLE_EQ(segment.words[i].end, ends[i]);
  }
  EXPECT_DOUBLE_EQ(segment.start, 0.5);
  EXPECT_DOUBLE_EQ(segment.end, 2.5);
}

TEST(WordTiming, WithoutDtwTokenTimesAreUsedAndClamped) {
  auto segment = SegmentBuilder().read(
      100, 300, {{" early", 0.5f, -20, 120}, {" mid", 0.5f, 150, 140}, {" late", 0.5f, 250, 900}});
  ASSERT_EQ(segment.words.size(), 3u);
  // " early": t0 below zero counts as 0, then clamped to the segment start.
  EXPECT_DOUBLE_EQ(segment.words[0].start, 1.0);
  // An end later than the word's start is kept, so the gap up to " mid" at 1.5 stays open.
  EXPECT_DOUBLE_EQ(segment.words[0].end, 1.2);
  // " mid": end = max(t0, t1) = start, so the end runs to the next word's start.
  EXPECT_DOUBLE_EQ(segment.words[1].start, 1.5);
  EXPECT_DOUBLE_EQ(segment.words[1].end, 2.5);
  EXPECT_DOUBLE_EQ(segment.words[2].start, 2.5);
  // The token's end of 900 is cut to the segment's end, 300.
  EXPECT_DOUBLE_EQ(segment.words[2].end, 3.0);
}

TEST(WordTiming, SegmentEndingBeforeItsStartKeepsWordsInsideTheStart) {
  // The DTW time 150 lies between the reversed bounds. It is raised to the start, 200, and the end
  // follows it, so the word has zero length instead of ending before it begins.
  auto segment = SegmentBuilder().read(200, 100, {{" odd", 0.5f, 0, 0, 150}});
  ASSERT_EQ(segment.words.size(), 1u);
  EXPECT_DOUBLE_EQ(segment.words[0].start, 2.0);
  EXPECT_DOUBLE_EQ(segment.words[0].end, 2.0);
}

TEST(WordTiming, SegmentsWithoutWordsAreStillEmitted) {
  std::vector<whisper::SegmentData> segments(2);
  segments[0].text = "  Hello ";
  segments[0].t1 = 100;
  segments[1].text = "";
  segments[1].t0 = 100;
  segments[1].t1 = 200;
  // Neither segment has tokens, so there is no id to look up and the empty string returned here
  // does not matter. The text comes from the segment itself, trimmed at both ends.
  auto read = read_whisper_segments(segments, [](std::int32_t) { return std::string(); });
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text, "Hello");
  EXPECT_TRUE(read[0].words.empty());
  EXPECT_EQ(read[1].text, "");
  EXPECT_DOUBLE_EQ(read[1].start, 1.0);
}

}  // namespace
}  // namespace tolvanmere::stt
