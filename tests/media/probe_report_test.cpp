// Reading ffmpeg's stream report: duration, frame rate, streams and the start timecode, on report
// texts shaped like ffmpeg's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/probe.hpp"
#include "media/start_timecode.hpp"

namespace tolvanmere::media {
namespace {

// Feeds hand-written report texts to parse_probe_report and compares the duration, frame rate,
// stream list and start timecode that come back. Tables pair a report, or the part of it that
// varies, with the expected value, and that text is added to the failure message. The timecode
// tests let report_with wrap metadata lines into a report with one video stream, so the frame rate
// used to count frames comes from the same text as the tag. A report that names no usable rate is
// expected to give 25 fps, and the Broadcast Wave cases count their frames at that rate.
constexpr double kNtsc30 = 30000.0 / 1001.0;
// Kept as fractions, about 29.97003 and 59.94006, because the parser is expected to swap the
// rounded decimals of a report for these exact rates.
constexpr double kNtsc60 = 60000.0 / 1001.0;

TEST(ProbeReport, Duration) {
  // The first row adds up as 1 * 3600 + 2 * 60 + 3.5 = 3723.5 seconds.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"  Duration: 01:02:03.50, start: 0.000000, bitrate: 1411 kb/s\n", 3723.5},
      {"  Duration: 00:00:02.00, bitrate: 1411 kb/s", 2.0},
      {"  Duration: 00:00:02.5", 2.5},              // no comma: to the end of the report
      {"  Duration: 00:01:02:99, start: 0", 62.0},  // pieces after the third are ignored
      {"  Duration: N/A, start: 0.000000, bitrate: N/A\n", std::nullopt},
      {"  Duration: 00:00:00.00, start: 0\n", std::nullopt},  // zero is no duration
      {"  Duration: 00:02, start: 0\n", std::nullopt},        // fewer than three pieces
      {"  Duration: 00:xx:02.00, start: 0\n", std::nullopt},
      {"Input #0, wav, from 'file:/a.wav':\n", std::nullopt},
  };
  for (const auto& [report, expected] : cases) {
    // Comparing the optionals checks presence and value at once. Exact equality works here because
    // 3723.5, 2.5 and the whole numbers have exact binary forms.
    EXPECT_EQ(parse_probe_report(report).duration_s, expected) << report;
  }
}

TEST(ProbeReport, FrameRate) {
  // Puts the rate between a bit rate and a time base, so the parser has to pick the number that
  // stands before " fps" among several others.
  auto stream = [](const std::string& rate) {
    return "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 1920x1080, 5000 kb/s, " + rate +
           ", 30k tbn (default)\n";
  };
  // 23.98 lies about 0.004 from 24000/1001 and is snapped to it, while 59.9 lies 0.04 from
  // 60000/1001 and stays as written. A rate that is no number, or is zero, does not end the
  // search: the row with "abc fps, 0 fps" takes 30 from the next stream line. The audio-only row
  // ends at the fallback of 25.
  const std::vector<std::pair<std::string, double>> cases = {
      {stream("29.97 fps, 29.97 tbr"), kNtsc30},
      {stream("23.98 fps, 23.98 tbr"), 24000.0 / 1001.0},  // within 0.02 of the NTSC rate
      {stream("24 fps, 24 tbr"), 24.0},
      {stream("59.9 fps, 59.9 tbr"), 59.9},  // 0.04 away: kept
      {stream("59.94 fps, 59.94 tbr"), kNtsc60},
      {"  Stream #0:0: Video: x, 50 fpsx, 12 fps\n", 12.0},  // " fps" before a letter is skipped
      {"  Stream #0:0: Video: x, 48 fps", 48.0},             // " fps" at the end of a line counts
      {"  Stream #0:0: Video: x, 48 fps\r\n", 48.0},
      {"  Stream #0:0: Video: x, abc fps, 0 fps\n  Stream #0:1: Video: y, 30 fps\n", 30.0},
      {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, mono, s16, 768 kb/s\n", 25.0},
  };
  for (const auto& [report, expected] : cases) {
    EXPECT_DOUBLE_EQ(parse_probe_report(report).fps, expected) << report;
  }
}

TEST(ProbeReport, StreamsInContainerOrder) {
  // The stream lines carry an id in brackets and a language in parentheses before the type, and
  // details after the codec name; none of these may end up in the result.
  const std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/m/a.mov':\n"
      "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile) (mp4v / 0x7634706D), yuv420p\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo\n"
      "  Stream #0:2[0x3](eng): Data: none (tmcd / 0x64636D74), 0 kb/s\n";
  // Types are expected in lower case, and the codec is the first word after the type: "mpeg4",
  // without its profile.
  const std::vector<MediaStream> expected = {
      {"video", "mpeg4"}, {"audio", "aac"}, {"data", "none"}};
  EXPECT_EQ(parse_probe_report(report).streams, expected);
}

// A report with one video stream at `fps` and the given metadata lines.
std::string report_with(const std::string& fps, const std::string& metadata) {
  // `metadata` has to end with its own newline, since the Duration line follows it directly. The
  // stream line has no " Hz", so a test that needs a sample rate must append an audio stream.
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/m/a.mov':\n  Metadata:\n" + metadata +
         "  Duration: 00:00:01.00, start: 0.000000, bitrate: 82 kb/s\n"
         "  Stream #0:0[0x1]: Video: mpeg4, yuv420p, 64x48, 69 kb/s, " +
         fps + " fps, " + fps + " tbr, 30k tbn (default)\n";
}

TEST(ProbeReport, SmpteTimecode) {
  struct Case {
    std::string fps;
    std::string tag;
    // The tag in normal form: "+1:00:00:00" becomes "01:00:00:00", and the semicolon stays only
    // where the drop-frame correction applies.
    std::string text;
    double offset;
    // Follows the semicolon in the tag, not the correction: the 25 fps row expects true although
    // no frame numbers are skipped at that rate.
    bool drop_frame;
  };
  // Drop frame skips 2 frame numbers a minute at 30, or 4 at 60, except in every tenth minute. One
  // hour at 29.97 is 108000 - 2 * 54 = 107892 frames, and ten minutes at 59.94 are 36000 - 4 * 9 =
  // 35964. Frames are numbered at the nominal rate but divided by the exact one, so 00:00:01:15 is
  // 30 + 15 = 45 frames, or 1.5015 s.
  const std::vector<Case> cases = {
      {"25", "01:00:00:00", "01:00:00:00", 3600.0, false},
      {"29.97", "01:00:00;00", "01:00:00;00", 107892.0 / kNtsc30, true},
      {"59.94", "00:10:00;00", "00:10:00;00", 35964.0 / kNtsc60, true},
      {"25", "00:00:00;00", "00:00:00:00", 0.0, true},  // drop frame only corrects 30 and 60
      {"29.97", "00:00:01:15", "00:00:01:15", 45.0 / kNtsc30, false},
      {"25", "+1:00:00:00", "01:00:00:00", 3600.0, false},
  };
  for (const auto& c : cases) {
    const auto probe =
        parse_probe_report(report_with(c.fps, "    timecode        : " + c.tag + "\n"));
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(probe.timecode) << c.tag;
    EXPECT_EQ(probe.timecode->text, c.text) << c.tag;
    EXPECT_EQ(probe.timecode->source, "smpte");
    EXPECT_NEAR(probe.timecode->offset_seconds, c.offset, 1e-9) << c.tag;
    EXPECT_EQ(probe.timecode->drop_frame, c.drop_frame) << c.tag;
    EXPECT_DOUBLE_EQ(probe.timecode->frame_rate, probe.fps);
  }
}

TEST(ProbeReport, InvalidTimecodeTagsFallBackToTheBroadcastWaveReference) {
  // 172800000 samples at 48000 Hz are 3600 s, the one hour expected below.
  const std::string reference = "    time_reference  : 172800000\n";
  // Supplies the sample rate; without it the reference could not be turned into seconds and there
  // would be no timecode at all.
  const std::string audio = "  Stream #0:1: Audio: pcm_s24le, 48000 Hz, stereo, s32\n";
  // At 25 fps the frames run from 0 to 24, so 25 is out of range, as are minute 60 and second 60.
  // "1:00:00:00" fails here although "+1:00:00:00" is accepted in the test above.
  for (const std::string tag :
       {"01:00:00:25", "01:60:00:00", "00:00:60:00", "1:00:00:00", "01:00:00:0 ", "01 00:00:00",
        "01:00:00.00", "aa:00:00:00", "-1:00:00:00"}) {
    const auto probe = parse_probe_report(
        report_with("25", "    timecode        : " + tag + "\n" + reference) + audio);
    ASSERT_TRUE(probe.timecode) << tag;
    // The source is the telling check: a lenient reading of some of these tags would give the same
    // text of 01:00:00:00.
    EXPECT_EQ(probe.timecode->source, "bwf") << tag;
    EXPECT_EQ(probe.timecode->text, "01:00:00:00") << tag;
  }
}

TEST(ProbeReport, TagLookupTakesTheFirstLineWithAValue) {
  // The candidates differ in their hours, so the resulting text shows which line was taken.
  const std::string metadata =
      "    timecode_x      : 02:00:00:00\n"  // a longer key is another tag
      "    timecode        :   \n"           // no value
      "    timecode        : 03:00:00:00\n"
      "    timecode        : 04:00:00:00\n";
  const auto probe = parse_probe_report(report_with("25", metadata));
  ASSERT_TRUE(probe.timecode);
  EXPECT_EQ(probe.timecode->text, "03:00:00:00");
}

TEST(ProbeReport, BroadcastWaveReference) {
  struct Case {
    std::string report;
    std::optional<std::string> text;
    // Not looked at when `text` is empty.
    double offset;
  };
  const std::string hz48 = "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, mono, s16, 768 kb/s\n";
  auto reference = [](const std::string& value) {
    return "  Metadata:\n    time_reference  : " + value + "\n";
  };
  // The timecode text is rounded to whole frames but the offset is not: 24000 samples are 0.5 s,
  // or 12.5 frames, shown as frame 13 while the offset stays 0.5. 17280000000 samples do not fit
  // in 32 bits, and their 100 hours are not wrapped at a day. 18446744073709551616 is 2^64, one
  // more than a 64-bit count can hold.
  const std::vector<Case> cases = {
      {reference("172800000") + hz48, "01:00:00:00", 3600.0},
      {reference("+48000") + hz48, "00:00:01:00", 1.0},
      {reference("24000") + hz48, "00:00:00:13", 0.5},  // 12.5 frames round away from zero
      {reference("17280000000") + hz48, "100:00:00:00", 360000.0},
      {reference("172800000"), std::nullopt, 0.0},  // no " Hz" line
      {reference("172800000") + "  Stream #0:0: Audio: pcm_s16le, 0 Hz, mono\n", std::nullopt, 0.0},
      {reference("+") + hz48, std::nullopt, 0.0},
      {reference("-48000") + hz48, std::nullopt, 0.0},
      {reference("12x") + hz48, std::nullopt, 0.0},
      {reference("18446744073709551616") + hz48, std::nullopt, 0.0},  // overflow
  };
  for (const auto& c : cases) {
    const auto probe = parse_probe_report(c.report);
    // Presence has to agree before anything is dereferenced; rows without a timecode end here.
    ASSERT_EQ(probe.timecode.has_value(), c.text.has_value()) << c.report;
    if (!c.text) continue;
    EXPECT_EQ(probe.timecode->text, *c.text);
    EXPECT_EQ(probe.timecode->source, "bwf");
    EXPECT_DOUBLE_EQ(probe.timecode->offset_seconds, c.offset);
    EXPECT_FALSE(probe.timecode->drop_frame);
    EXPECT_DOUBLE_EQ(probe.timecode->frame_rate, 25.0);
  }
}

// The parser has no error result for such a text: each field keeps its empty value, and the rate
// its fallback.
TEST(ProbeReport, AReportWithoutAnyKnownLineIsNoFailure) {
  const auto probe =
      parse_probe_report("file:/m/notes.txt: Invalid data found when processing input\n");
  EXPECT_FALSE(probe.duration_s);
  EXPECT_DOUBLE_EQ(probe.fps, 25.0);
  EXPECT_FALSE(probe.timecode);
  EXPECT_TRUE(probe.streams.empty());
}

TEST(Timecode, NominalRate) {
  // The rate is rounded to the nearest whole number, with 23.5 going up to 24, and then held
  // between 1 and the largest 32-bit value. 0.4 would round to 0 and is raised to 1, which keeps
  // the result usable as a divisor.
  const std::vector<std::pair<double, std::uint32_t>> cases = {
      {25.0, 25}, {kNtsc30, 30}, {kNtsc60, 60},      {23.5, 24},
      {0.4, 1},   {0.0, 1},      {1e12, 4294967295u}};
  for (const auto& [fps, n] : cases) EXPECT_EQ(nominal_rate(fps), n) << fps;
}

}  // namespace
}  // namespace tolvanmere::media
