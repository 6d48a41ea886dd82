// SRT and WebVTT cues: timing lines, skipped blocks, markup and byte ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ingest/parsers.hpp"

namespace tolvanmere::ingest {
namespace {

// Either mark starts the fraction, whichever separator is passed: "00:00:01.500" with ',' and
// "00:00:01,500" with '.' both give 1.5. Digits count by place, so ".5" adds half a second and
// ".05" a twentieth: "01:02.05" is 60 + 2 + 0.05. Clock parts may be left out from the front, down
// to a bare "7". A clock part that is no number counts as zero, as in "aa:01.5".
TEST(Timestamps, FractionIsReadByItsDigits) {
  struct Case {
    std::string text;
    char separator;
    // No value means the text is refused: four clock parts, a mark with no digits after it, or a
    // letter behind the fraction.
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
    // This has to stop the test on a mismatch, because the comparison below reads the expected
    // value without checking that it is there.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      // The expected values are floats, and 62.05f is not exactly 62.05, so an exact comparison
      // would fail on a correct result.
      EXPECT_NEAR(*seconds, *c.seconds, 1e-3) << c.text;
    }
  }
}

// Whole milliseconds read as the nearest double to the written time, at any hour.
TEST(Timestamps, WholeMillisecondsAreReadExactly) {
  // 99:59:59,999 is 99 * 3600 + 59 * 60 + 59 = 359999 seconds and 999 milliseconds. Floats of that
  // size are 1/32 second apart, so these cases pass only while the time is worked out and returned
  // as a double.
  const std::pair<const char*, double> cases[] = {
      {"99:59:59,999", 359999.999},  {"05:00:00,001", 18000.001}, {"02:16:31,999", 8191.999},
      {"123:00:00,007", 442800.007}, {"00:00:00,001", 0.001},
  };
  // Each time is read twice, with a comma and then with a point, and both must give the very same
  // double.
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parse_timestamp(text, ','), seconds) << text;
    std::string point = text;
    point.replace(point.find(','), 1, ".");
    EXPECT_EQ(parse_timestamp(point, '.'), seconds) << point;
  }
}

TEST(TimingLines, SettingsAfterTheEndTimeAreIgnored) {
  auto times = parse_timing_line(" 00:00:01.000 --> 00:00:02.000 align:start position:10% ", '.');
  ASSERT_TRUE(times);
  EXPECT_FLOAT_EQ(times->first, 1.0f);
  EXPECT_FLOAT_EQ(times->second, 2.0f);
  // A missing end time or a missing arrow gives no value, which lets a caller tell such a line
  // from one that holds times.
  EXPECT_FALSE(parse_timing_line("00:00:01.000 -->", '.'));
  EXPECT_FALSE(parse_timing_line("00:00:01.000 - 00:00:02.000", '.'));
}

TEST(Srt, CuesWithAndWithoutNumbers) {
  // Seven blocks, three cues. A number line may be negative, but "1." is no number and costs its
  // block. In the block numbered 2 the times come a line too late, so nothing of it is used. The
  // last two have good times but no words, one of them only once its tags are gone.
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
  // The range runs from the number line to the last byte of the text, without the blank line: 2
  // bytes for "1\n", 30 for the timing line with its newline and 5 for "Hello" make 37.
  EXPECT_EQ(cues[0].byte_end, 37u);
  EXPECT_EQ(cues[1].text, "Bare cue");
  EXPECT_EQ(cues[2].text, "Negative number");
  for (const auto& cue : cues) {
    EXPECT_FALSE(cue.heading);
    EXPECT_FALSE(cue.page);
  }
}

// Only a truly empty line ends a block. A line holding one space does not, so the next number and
// timing line become words of the first cue.
TEST(Srt, CrlfGivesTheSameCuesAndASpaceLineJoinsCues) {
  EXPECT_EQ(parse_srt("1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n").value(),
            parse_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n\n").value());
  auto joined =
      parse_srt("1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\n00:00:03,000 --> 00:00:04,000\nB")
          .value();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, "A\n \n2\n00:00:03,000 --> 00:00:04,000\nB");
  EXPECT_TRUE(parse_srt("").value().empty());
  // A file without cues is an empty result, not an error.
  EXPECT_TRUE(parse_srt("no cues here\n\nat all").value().empty());
}

TEST(Vtt, HeaderNotesAndIdentifiers) {
  // The header lasts until the first blank line, so a cue right under "WEBVTT" goes with it. A
  // block that opens with NOTE is a comment even when a timing line follows. Four clock parts are
  // no time, and that drops the one cue while the rest of the file is still read.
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
  EXPECT_EQ(cues[0].text, "Line one\nLine two");
  EXPECT_FLOAT_EQ(cues[0].start_seconds, 1.0f);
  EXPECT_NEAR(cues[1].start_seconds, 62.5f, 1e-3);
  // The range covers the identifier and the timing line as well.
  EXPECT_EQ(text.substr(cues[0].byte_start, 5), "intro");
}

// Tags are recognised before references are spelled out, so "&lt;b&gt;" ends up as a visible "<b>"
// and is not removed as markup. Unknown references and "&amp" without its semicolon stay as typed,
// and "&#0;" becomes U+FFFD. Ruby readings inside <rt> are left out.
TEST(Vtt, CueTextIsReadAsWebVttReadsIt) {
  struct Case {
    const char* raw;
    const char* text;
    // The first voice that has a name wins: with Esme and then Mary in one cue, Esme is the
    // speaker and the words of both stay. An empty annotation gives no voice.
    std::optional<std::string> voice;
  } cases[] = {
      {"AT&amp;T &lt;3 &gt; &quot;x&apos;", "AT&T <3 > \"x'", std::nullopt},
      {"a&nbsp;b&lrm;c&rlm;d", "a\u00a0b\u200ec\u200fd", std::nullopt},
      {"&#65;&#x42;&#X1F600;&#0;", "AB\U0001F600\uFFFD", std::nullopt},
      {"fish & chips &unknown; &amp", "fish & chips &unknown; &amp", std::nullopt},
      {"<c.yellow.bg_blue>gold</c> <lang en>word</lang> <b>b</b><i>i</i><u>u</u>", "gold word biu",
       std::nullopt},
      {"one <00:00:05.500>two <00:06.000>three", "one two three", std::nullopt},
      {"<ruby>漢<rt>kan</rt>字<rt>ji</rt></ruby> read", "漢字 read", std::nullopt},
      {"<v Roger Bingham>Hi there</v>", "Hi there", "Roger Bingham"},
      {"<v.loud Esme>Run!\n<v Mary>Why?", "Run!\nWhy?", "Esme"},
      {"<v   Ann &amp; Bo  >x", "x", "Ann & Bo"},
      {"<v>nobody", "nobody", std::nullopt},
      // The annotation's white space is one blank; a tag left open ends the name where the next
      // one begins.
      {"<v Roger\n  Bingham\t>Hi", "Hi", "Roger Bingham"},
      {"<v Roger\n<b>Hi</b>", "Hi", "Roger"},
      {"<v Roger\n<b", "", "Roger"},
      {"<v <b>Hi", "Hi", std::nullopt},
      {"&lt;b&gt;kept&lt;/b&gt;", "<b>kept</b>", std::nullopt},
      {"cut <c.x", "cut ", std::nullopt},
  };
  for (const Case& c : cases) {
    const VttCueText cue = parse_vtt_cue_text(c.raw);
    EXPECT_EQ(cue.text, c.text) << c.raw;
    EXPECT_EQ(cue.voice, c.voice) << c.raw;
  }
}

TEST(Vtt, AVoiceNamesTheCuesSpeaker) {
  auto cues = parse_vtt(
                  "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Roger>Hello &amp; welcome\n\n"
                  "00:00:02.000 --> 00:00:03.000\nNo voice: here\n")
                  .value();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "Hello & welcome");
  EXPECT_EQ(cues[0].speaker, "Roger");
  EXPECT_EQ(cues[1].text, "No voice: here");
  // A voice holds for its own cue and is not carried on to the next.
  EXPECT_EQ(cues[1].speaker, std::nullopt);
}

// "Name: " is read as the speaker only where every cue of the file starts with it, the way our
// export writes names; a colon in ordinary text stays text.
TEST(Subtitles, NamesWrittenBeforeEveryCueAreReadAsSpeakers) {
  // The name ends at the first colon followed by a space, so "Bo: Note: this, that" keeps "Note:
  // this, that". A leading blank or a missing space after the colon in one cue leaves the names of
  // both cues in their texts. Later lines of a cue are not looked at.
  struct Case {
    const char* first;
    const char* second;
    std::optional<std::string> speakers[2];
    const char* texts[2];
  } cases[] = {
      {"Ana Lima: Olá", "Bo: Note: this, that", {"Ana Lima", "Bo"}, {"Olá", "Note: this, that"}},
      {"Ana: Hi",
       "Time is 10:30 now",
       {std::nullopt, std::nullopt},
       {"Ana: Hi", "Time is 10:30 now"}},
      {"Ana: Hi", " Bo: indented", {std::nullopt, std::nullopt}, {"Ana: Hi", " Bo: indented"}},
      {"Ana:Hi", "Bo: yes", {std::nullopt, std::nullopt}, {"Ana:Hi", "Bo: yes"}},
      {"Ana: Hi\nsecond: line", "Ana: again", {"Ana", "Ana"}, {"Hi\nsecond: line", "again"}},
  };
  for (const Case& c : cases) {
    const std::string body = std::string("00:00:01,000 --> 00:00:02,000\n") + c.first +
                             "\n\n00:00:02,000 --> 00:00:03,000\n" + c.second + "\n";
    std::string vtt = "WEBVTT\n\n" + body;
    // Only the commas of the times stand before a 0. The one in "this, that" is followed by a
    // space and stays, so the expected texts hold for both formats.
    for (auto at = vtt.find(",0"); at != std::string::npos; at = vtt.find(",0")) vtt[at] = '.';
    for (const auto& cues : {parse_srt(body).value(), parse_vtt(vtt).value()}) {
      ASSERT_EQ(cues.size(), 2u) << c.first;
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cues[i].speaker, c.speakers[i]) << c.first;
        EXPECT_EQ(cues[i].text, c.texts[i]) << c.first;
      }
    }
  }
  // SubRip cannot escape "-->": our export writes a word joiner into it, taken out again.
  auto cues = parse_srt("1\n00:00:01,000 --> 00:00:02,000\nBo: a --\u2060> b\n").value();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "a --> b");
  // A lone cue meets the rule that every cue must start with a name.
  EXPECT_EQ(cues[0].speaker, "Bo");
}

// Such a time fails the whole file, good cues included, unlike a block without a readable timing
// line, which is passed over.
TEST(Subtitles, TimesThatAreNoTimesFailTheFileNamingTheirLine) {
  struct Case {
    const char* timing;
    bool srt;
  } cases[] = {
      {"nan --> 00:00:02,000", true},
      {"00:00:01,000 --> inf", true},
      {"00:00:01,000 --> 9999999999:00:00,000", true},
      {"-01:00:00,000 --> 00:00:02,000", true},
      {"00:00:01.000 --> 00:00:nan", false},
      {"00:00:01.000 --> 1e30", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.srt ? "" : "WEBVTT\n\n") +
                             "00:00:00,000 --> 00:00:01,000\nfine\n\n" + c.timing + "\nbad\n";
    auto cues = c.srt ? parse_srt(text) : parse_vtt(text);
    ASSERT_FALSE(cues) << c.timing;
    EXPECT_EQ(cues.error().kind<IngestFailure>(), IngestFailure::Parser) << c.timing;
    const std::string line = c.srt ? "subtitle line 4: " : "subtitle line 6: ";
    EXPECT_EQ(cues.error().text(), "parser failed: " + line + "\"" + c.timing +
                                       "\" holds a time that is negative or too large to read");
  }
}

// Our export writes hours past 99 in full, and a reader takes any number of hour digits.
TEST(Subtitles, HoursOfAnyNumberOfDigitsAreRead) {
  const std::string timing = "999:00:00.000 --> 1234:05:06.789\nlate\n";
  for (const bool srt : {true, false}) {
    std::string text = srt ? "1\n" + timing : "WEBVTT\n\n" + timing;
    if (srt) std::replace(text.begin(), text.end(), '.', ',');
    auto cues = srt ? parse_srt(text) : parse_vtt(text);
    ASSERT_TRUE(cues) << cues.error();
    ASSERT_EQ(cues->size(), 1u);
    EXPECT_EQ((*cues)[0].text, "late");
    EXPECT_FLOAT_EQ((*cues)[0].start_seconds, 999.0f * 3600.0f);
    // Floats near 4442707 are half a second apart and the check allows four steps, so this is
    // about the hours and minutes. The exact values are compared below.
    EXPECT_FLOAT_EQ((*cues)[0].end_seconds, 1234.0f * 3600.0f + 5.0f * 60.0f + 6.789f);
  }
  EXPECT_EQ(parse_timing_line("100:00:00.000 --> 100:00:01.500", '.'),
            std::optional(std::pair(360000.0, 360001.5)));
}

// The cue has two kinds of text: tagged words with blanks to cut at, and a run of x with none,
// which has to be cut inside. The 10 extra bytes keep that run from filling two pieces exactly.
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
    // The bound is on the stored text. The source range of a piece may be longer, since it also
    // covers the tags.
    EXPECT_LE(cue.text.size(), kMaxPieceBytes);
    EXPECT_EQ(cue.text.find("<i>"), std::string::npos);
    // Each piece starts at the byte where the one before it ended, and the first at 0, so it takes
    // in the number and timing line.
    EXPECT_EQ(cue.byte_start, i == 0 ? 0u : cues[i - 1].byte_end);
    // The times join up in the same way, from 10 to 40 seconds, with no gap or overlap between
    // pieces.
    EXPECT_FLOAT_EQ(cue.start_seconds, i == 0 ? 10.0f : cues[i - 1].end_seconds);
    EXPECT_LE(cue.start_seconds, cue.end_seconds);
    joined += cue.text;
  }
  EXPECT_FLOAT_EQ(cues.back().end_seconds, 40.0f);
  EXPECT_EQ(cues.back().byte_end + 2, tail.byte_start);
  // Offsets count bytes of the source, so they must still land on the run of x after all the
  // removed tags before it.
  EXPECT_EQ(text.substr(cues.back().byte_start, 3), "xxx");
  // Nothing of the text is lost.
  std::string expected = words + "\n" + unbroken;
  for (std::string tag : {"<i>", "</i>"}) {
    for (auto at = expected.find(tag); at != std::string::npos; at = expected.find(tag)) {
      expected.erase(at, tag.size());
    }
  }
  // The pieces are joined with nothing between them, so a blank or newline trimmed at a cut would
  // show up here as a difference.
  EXPECT_EQ(joined, expected);
}

}  // namespace
}  // namespace tolvanmere::ingest
