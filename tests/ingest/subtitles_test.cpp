// SRT and WebVTT cues: timing lines, skipped blocks, markup and byte ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "ingest/parsers.hpp"

namespace tolvanmere::ingest {
namespace {

TEST(Timestamps, FractionIsReadByItsDigits) {
  struct Case {
    std::string text;
    char separator;
    std::optional<float> seconds;
  };
  std::vector<Case> cases{
      {"00:00:01,000", ',', 1.0f},
      {"00:00:02,500", ',', 2.5f},
      {"00:00:01.500", ',', 1.5f},
      {"00:01.000", '.', 1.0f},
      {"01:02.5", '.', 62.5f},
      {"01:02.05", '.', 62.05f},
      {"00:00:01,500", '.', 1.5f},
      {"01:00:00.250", '.', 3600.25f},
      {"7", '.', 7.0f},
      {"1:2:3:4", '.', std::nullopt},
      {"00:01.", '.', std::nullopt},
      {"00:01.5x", '.', std::nullopt},
      {"aa:01.5", '.', 1.5f},
  };
  for (const Case& c : cases) {
    auto seconds = parse_timestamp(c.text, c.separator);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-3) << c.text;
    }
  }
}

TEST(TimingLines, SettingsAfterTheEndTimeAreIgnored) {
  auto times = parse_timing_line(" 00:00:01.000 --> 00:00:02.000 align:start position:10% ", '.');
  ASSERT_TRUE(times);
  EXPECT_FLOAT_EQ(times->first, 1.0f);
  EXPECT_FLOAT_EQ(times->second, 2.0f);
  EXPECT_FALSE(parse_timing_line("00:00:01.000 -->", '.'));
  EXPECT_FALSE(parse_timing_line("00:00:01.000 - 00:00:02.000", '.'));
}

TEST(Srt, CuesWithAndWithoutNumbers) {
  std::string text =
      "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
      "00:00:03,000 --> 00:00:04,000\n<i>Bare</i> cue\n\n"
      "-5\n00:00:05,000 --> 00:00:06,000\nNegative number\n\n"
      "1.\n00:00:07,000 --> 00:00:08,000\nSkipped: first line is no number\n\n"
      "2\nnot a timing line\n00:00:09,000 --> 00:00:10,000\nSkipped whole\n\n"
      "3\n00:00:11,000 --> 00:00:12,000\n<b></b>\n\n"
      "4\n00:00:13,000 --> 00:00:14,000\n";
  auto cues = parse_srt(text).value();
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].text, "Hello");
  EXPECT_FLOAT_EQ(cues[0].start_seconds, 1.0f);
  EXPECT_FLOAT_EQ(cues[0].end_seconds, 2.5f);
  EXPECT_EQ(cues[0].byte_start, 0u);
  EXPECT_EQ(cues[0].byte_end, 37u);
  EXPECT_EQ(cues[1].text, "Bare cue");
  EXPECT_EQ(cues[2].text, "Negative number");
  for (const auto& cue : cues) {
    EXPECT_FALSE(cue.heading);
    EXPECT_FALSE(cue.page);
  }
}

TEST(Srt, CrlfGivesTheSameCuesAndASpaceLineJoinsCues) {
  EXPECT_EQ(parse_srt("1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n").value(),
            parse_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n\n").value());
  auto joined =
      parse_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\n00:00:03,000 --> 00:00:04,000\nB")
          .value();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, "A\n \n2\n00:00:03,000 --> 00:00:04,000\nB");
  EXPECT_TRUE(parse_srt("").value().empty());
  EXPECT_TRUE(parse_srt("no cues here\n\nat all").value().empty());
}

TEST(Vtt, HeaderNotesAndIdentifiers) {
  std::string text =
      "WEBVTT\n00:00:00.000 --> 00:00:00.500\nLost with the header\n\n"
      "NOTE a comment\n\n"
      "STYLE\n::cue { color: red }\n\n"
      "intro\n00:00:01.000 --> 00:00:02.000 align:start position:10%\nLine one\n<c.x>Line</c> "
      "two\n\n"
      "NOTE skipped identifier\n00:00:03.000 --> 00:00:04.000\nComment\n\n"
      "1:2:3:4 --> 00:00:05.000\nFour clock parts\n\n"
      "01:02.5 --> 01:03.000\nShort clock\n";
  auto cues = parse_vtt(text).value();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "Line one\n<c.x>Line</c> two");
  EXPECT_FLOAT_EQ(cues[0].start_seconds, 1.0f);
  EXPECT_NEAR(cues[1].start_seconds, 62.5f, 1e-3);
  // The range covers the identifier and the timing line as well.
  EXPECT_EQ(text.substr(cues[0].byte_start, 5), "intro");
}

TEST(Subtitles, TimesThatAreNoTimesFailTheFileNamingTheirLine) {
  struct Case {
    const char* timing;
    bool srt;
  } cases[] = {
      {"nan --> 00:00:02,000", true},
      {"00:00:01,000 --> inf", true},
      {"00:00:01,000 --> 99999999:00:00,000", true},
      {"-01:00:00,000 --> 00:00:02,000", true},
      {"00:00:01.000 --> 00:00:nan", false},
      {"00:00:01.000 --> 1e30", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.srt ? "" : "WEBVTT\n\n") +
                             "00:00:00,000 --> 00:00:01,000\nfine\n\n" + c.timing + "\nbad\n";
    auto cues = c.srt ? parse_srt(text) : parse_vtt(text);
    ASSERT_FALSE(cues) << c.timing;
    EXPECT_EQ(cues.error().kind, IngestError::Kind::Parser) << c.timing;
    const std::string line = c.srt ? "subtitle line 4: " : "subtitle line 6: ";
    EXPECT_EQ(cues.error().message(), "parser failed: " + line + "\"" + c.timing +
                                          "\" holds a time that is not between 0 and 100 hours");
  }
}

TEST(Subtitles, AnOverlongCueBecomesBoundedPiecesThatTileItsBytesAndTime) {
  std::string words;
  while (words.size() < 3 * kMaxPieceBytes) words += "<i>word</i> ";
  std::string unbroken(2 * kMaxPieceBytes + 10, 'x');
  const std::string text = "1\n00:00:10,000 --> 00:00:40,000\n" + words + "\n" + unbroken +
                           "\n\n2\n00:00:41,000 --> 00:00:42,000\nshort\n";
  auto cues = parse_srt(text).value();
  ASSERT_GT(cues.size(), 5u);
  const DocBlock& tail = cues.back();
  EXPECT_EQ(tail.text, "short");
  cues.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const DocBlock& cue = cues[i];
    EXPECT_LE(cue.text.size(), kMaxPieceBytes);
    EXPECT_EQ(cue.text.find("<i>"), std::string::npos);
    EXPECT_EQ(cue.byte_start, i == 0 ? 0u : cues[i - 1].byte_end);
    EXPECT_FLOAT_EQ(cue.start_seconds, i == 0 ? 10.0f : cues[i - 1].end_seconds);
    EXPECT_LE(cue.start_seconds, cue.end_seconds);
    joined += cue.text;
  }
  EXPECT_FLOAT_EQ(cues.back().end_seconds, 40.0f);
  EXPECT_EQ(cues.back().byte_end + 2, tail.byte_start);
  EXPECT_EQ(text.substr(cues.back().byte_start, 3), "xxx");
  // Nothing of the text is lost.
  std::string expected = words + "\n" + unbroken;
  for (std::string tag : {"<i>", "</i>"}) {
    for (auto at = expected.find(tag); at != std::string::npos; at = expected.find(tag)) {
      expected.erase(at, tag.size());
    }
  }
  EXPECT_EQ(joined, expected);
}

}  // namespace
}  // namespace tolvanmere::ingest
