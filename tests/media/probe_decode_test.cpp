// Probes and decodes with the real ffmpeg on small media made for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "media/decode.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"

namespace tolvanmere::media {
namespace {

using tolvanmere::testing::GeneratedMedia;

TEST(ProbeMedia, ContainersAndTheirStreams) {
  struct Case {
    std::string file;
    double duration;
    double fps;
    std::vector<MediaStream> streams;
  };
  // Sound-only files are expected to report 25 frames per second as well: the rate has a default
  // and is not left empty when there is no film to take it from.
  const std::vector<Case> cases = {
      {"tone.wav", 2.0, 25.0, {{"audio", "pcm_s16le"}}},
      {"tone.mp3", 2.0, 25.0, {{"audio", "mp3"}}},
      {"tone.m4a", 2.0, 25.0, {{"audio", "aac"}}},
      {"clip.mp4", 2.0, 25.0, {{"video", "mpeg4"}, {"audio", "aac"}}},
      {"clip.mov", 2.0, 25.0, {{"video", "mpeg4"}, {"audio", "aac"}}},
      {"clip.mkv", 2.0, 25.0, {{"video", "mpeg4"}, {"audio", "aac"}}},
      {"silent.mp4", 2.0, 25.0, {{"video", "mpeg4"}}},
  };
  for (const auto& c : cases) {
    auto probe = probe_media(GeneratedMedia::get()[c.file]);
    ASSERT_TRUE(probe) << c.file << ": " << probe.error();
    // The duration is optional, so it has to be present before the next line dereferences it.
    ASSERT_TRUE(probe->duration_s) << c.file;
    EXPECT_NEAR(*probe->duration_s, c.duration, 0.1) << c.file;
    EXPECT_DOUBLE_EQ(probe->fps, c.fps) << c.file;
    EXPECT_EQ(probe->streams, c.streams) << c.file;
    EXPECT_FALSE(probe->timecode) << c.file;
  }
  // Each probe runs ffmpeg as a child process. A count of zero shows that all of them were taken
  // off the register once they ended.
  EXPECT_EQ(platform::registered_child_count(), 0u);
}

// A start timecode is given both as text and as an offset in seconds, which depends on the frame
// rate and on whether frame numbers are dropped.
TEST(ProbeMedia, StartTimecodes) {
  constexpr double kNtsc30 = 30000.0 / 1001.0;
  // Drop-frame counting skips two numbers in every minute except each tenth, which is 54 minutes
  // of an hour: 30 x 3600 - 2 x 54 = 107892 frames, or 3599.9964 s at 30000/1001. The second row
  // shows that a timecode of zero is still reported as a timecode and not as absent.
  const std::vector<std::pair<std::string, DetectedTimecode>> cases = {
      {"drop_frame.mov", {"01:00:00;00", "smpte", 107892.0 / kNtsc30, kNtsc30, true}},
      {"zero_timecode.mov", {"00:00:00:00", "smpte", 0.0, 25.0, false}},
      {"bwf.wav", {"01:00:00:00", "bwf", 3600.0, 25.0, false}},
  };
  for (const auto& [file, expected] : cases) {
    auto probe = probe_media(GeneratedMedia::get()[file]);
    ASSERT_TRUE(probe) << file << ": " << probe.error();
    ASSERT_TRUE(probe->timecode) << file;
    EXPECT_EQ(probe->timecode->text, expected.text) << file;
    EXPECT_EQ(probe->timecode->source, expected.source) << file;
    EXPECT_NEAR(probe->timecode->offset_seconds, expected.offset_seconds, 1e-9) << file;
    EXPECT_DOUBLE_EQ(probe->timecode->frame_rate, expected.frame_rate) << file;
    EXPECT_EQ(probe->timecode->drop_frame, expected.drop_frame) << file;
  }
}

TEST(ProbeMedia, AFileThatIsNotMediaHasNoDurationAndIsNoFailure) {
  auto probe = probe_media(GeneratedMedia::get()["notes.txt"]);
  // The probe itself succeeds and simply finds nothing, so callers must look at the streams and
  // the duration, not just at success.
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_FALSE(probe->duration_s);
  EXPECT_TRUE(probe->streams.empty());
}

TEST(DecodeAudio, AnyContainerBecomesMonoSamplesAt16kHz) {
  for (const std::string file : {"tone.wav", "tone.mp3", "tone.m4a", "clip.mp4", "clip.mkv"}) {
    auto decoded = decode_audio(GeneratedMedia::get()[file]);
    ASSERT_TRUE(decoded) << file << ": " << decoded.error().text();
    EXPECT_EQ(decoded->sample_rate, 16000u);
    // Encoders pad their frames: the lossy formats may run a little over two seconds.
    EXPECT_NEAR(decoded->duration_s, 2.0, 0.1) << file;
    // The duration is worked out from the samples returned, not taken from the container, so the
    // two agree exactly: 32000 samples are 2.0 s.
    EXPECT_DOUBLE_EQ(decoded->duration_s, decoded->samples.size() / 16000.0);
  }
  // The stereo WAV at 44.1 kHz resamples to exactly two seconds.
  auto wav = decode_audio(GeneratedMedia::get()["tone.wav"]);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples.size(), 32000u);
}

// Voice notes and recordings from phones, recorders and older cameras: the probe finds their
// sound, and the decode gives the speech samples the pipeline runs on.
class PhoneFormats
    : public ::testing::TestWithParam<std::pair<std::string, std::vector<std::string>>> {};

TEST_P(PhoneFormats, AreProbedAsSoundAndDecodedToSpeechSamples) {
  const auto& [file, encoders] = GetParam();
  // An empty answer means every encoder the file needs is there. Otherwise the test is skipped,
  // since the file could not have been made, which says nothing about the decoder.
  if (const std::string missing = testing::missing_encoder(encoders); !missing.empty()) {
    GTEST_SKIP() << "the ffmpeg here cannot write " << file << ": it has no " << missing
                 << " encoder";
  }
  const auto path = GeneratedMedia::get()[file];
  auto probe = probe_media(path);
  ASSERT_TRUE(probe) << file << ": " << probe.error();
  EXPECT_TRUE(std::ranges::any_of(probe->streams, [](const MediaStream& stream) {
    return stream.kind == "audio";
  })) << file;
  ASSERT_TRUE(probe->duration_s) << file;
  // The tolerance is twice that of the plain formats above.
  EXPECT_NEAR(*probe->duration_s, 2.0, 0.2) << file;
  auto decoded = decode_audio(path);
  ASSERT_TRUE(decoded) << file << ": " << decoded.error().text();
  EXPECT_NEAR(decoded->duration_s, 2.0, 0.2) << file;
  // Length alone would let a decode to silence pass, so the loudest sample has to be clearly above
  // zero.
  EXPECT_GT(decoded->peak_abs, 0.1f) << file << " decoded to silence";
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so the dot of the
// file name is replaced: voice.3gp becomes voice_3gp.
INSTANTIATE_TEST_SUITE_P(Media, PhoneFormats, ::testing::ValuesIn(testing::kPhoneFormats),
                         [](const auto& info) {
                           std::string name = info.param.first;
                           std::ranges::replace(name, '.', '_');
                           return name;
                         });

TEST(DecodeAudio, QuietMediaIsLiftedAndLoudMediaKept) {
  // Has to exist before the decodes, whose log records are read further down. The quiet file is
  // decoded first, so its record is the first of the two.
  log::Capture capture;
  auto quiet = decode_audio(GeneratedMedia::get()["quiet.wav"]);
  auto loud = decode_audio(GeneratedMedia::get()["loud.wav"]);
  ASSERT_TRUE(quiet && loud);
  auto peak_of = [](const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
  };
  // A sine's 99th-percentile level is close to its peak, so the percentile limit wins: ~0.7.
  EXPECT_NEAR(quiet->peak_abs, 0.7f, 0.02f);
  // The reported peak is the one after the gain, so it has to match the samples that are handed
  // out.
  EXPECT_FLOAT_EQ(quiet->peak_abs, peak_of(quiet->samples));
  EXPECT_NEAR(loud->peak_abs, 0.8f, 0.01f);
  EXPECT_FLOAT_EQ(loud->peak_abs, peak_of(loud->samples));

  std::vector<log::Record> done;
  for (const auto& record : capture.records()) {
    if (record.message == "decode complete") done.push_back(record);
  }
  ASSERT_EQ(done.size(), 2u);
  // Returns the value of a named field as text, or an empty string if the record lacks it.
  // std::stod throws on an empty string, so a missing field fails the test.
  auto field = [](const log::Record& record, const std::string& name) {
    for (const auto& f : record.fields) {
      if (f.name == name) return f.value;
    }
    return std::string();
  };
  EXPECT_NEAR(std::stod(field(done[0], "original_peak_abs")), 0.05, 0.002);
  // Lifting a peak of 0.05 to about 0.7 takes a gain of about 14. The loud file, at 0.8, keeps a
  // gain of exactly 1.
  EXPECT_GT(std::stod(field(done[0], "normalize_gain")), 13.0);
  EXPECT_EQ(field(done[1], "normalize_gain"), "1");
  EXPECT_EQ(field(done[0], "samples"), "16000");
}

// A file with an audio stream but no samples is a valid result. That sets it apart from a film
// without an audio stream, which fails in the next test.
TEST(DecodeAudio, AnEmptyAudioStreamGivesNoSamplesAndNoError) {
  auto decoded = decode_audio(GeneratedMedia::get()["empty.wav"]);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_TRUE(decoded->samples.empty());
  EXPECT_EQ(decoded->duration_s, 0.0);
  EXPECT_EQ(decoded->peak_abs, 0.0f);
}

TEST(DecodeAudio, VideoWithoutAudioFailsWithFfmpegsOwnText) {
  auto decoded = decode_audio(GeneratedMedia::get()["silent.mp4"]);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), DecodeErrorKind::exit_status);
  EXPECT_TRUE(decoded.error().text().starts_with("ffmpeg exited with status "))
      << decoded.error().text();
  // The message keeps what ffmpeg itself printed, so a user can see the reason and not just a
  // status number.
  EXPECT_NE(decoded.error().text().find("does not contain any stream"), std::string::npos)
      << decoded.error().text();
}

// The loudest absolute value from the first index up to but not including the second. The end is
// cut to the number of samples, and an empty range gives 0.
float peak_of(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) {
    peak = std::max(peak, std::fabs(samples[i]));
  }
  return peak;
}

TEST(DecodeMediaSpan, TakesTheStretchBetweenStartAndEnd) {
  // steps.wav: silence for 1 s, then a tone of peak 0.5 for 1 s.
  struct Case {
    double start, end;
    std::size_t samples;    // expected count
    std::size_t tone_from;  // first sample of the tone within the span
  };
  // Counts are at 16000 samples per second. From 1.5 to 5.0 only 0.5 s of media is left, hence
  // 8000. From -1.0 to 0.5 the length of 1.5 s is kept but read from 0, hence 24000 samples with
  // the tone starting at second 1, sample 16000.
  const Case cases[] = {
      {0.5, 1.5, 16000, 8000},    // half silence, half tone
      {1.5, 5.0, 8000, 0},        // past the end: what the media has
      {-1.0, 0.5, 24000, 16000},  // a start below 0 reads from 0 for end - start
      {1.2, 1.0, 0, 0},           // an end before the start reads nothing
      {3.0, 4.0, 0, 0},           // wholly past the end
  };
  const auto path = GeneratedMedia::get()["steps.wav"];
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end);
    auto span = decode_media_span(path, c.start, c.end);
    ASSERT_TRUE(span) << span.error().text();
    // The converter may round a cut to the nearest sample or two.
    EXPECT_NEAR(static_cast<double>(span->samples.size()), static_cast<double>(c.samples), 2.0);
    if (c.samples == 0) {
      EXPECT_EQ(span->peak, 0.0f);
      continue;
    }
    // Forty samples, 2.5 ms, are left out on each side of the tone's start, where a rounded cut
    // may shift the edge. The indexes are unsigned, so the condition keeps a tone that starts at 0
    // from wrapping round; the silent part is then empty.
    EXPECT_LT(peak_of(span->samples, 0, c.tone_from > 40 ? c.tone_from - 40 : 0), 0.01f);
    EXPECT_NEAR(peak_of(span->samples, c.tone_from + 40, span->samples.size()), 0.5f, 0.02f);
    EXPECT_FLOAT_EQ(span->peak, peak_of(span->samples, 0, span->samples.size()));
  }
}

// Negative times become zero, and rounding carries into the whole seconds: 7199.9996 becomes
// 7200.000.
TEST(DecodeMediaSpan, TimesAreWrittenWithThreeDecimals) {
  EXPECT_EQ(span_seconds_text(12.34), "12.340");
  EXPECT_EQ(span_seconds_text(0.0004), "0.000");
  EXPECT_EQ(span_seconds_text(-3.0), "0.000");
  EXPECT_EQ(span_seconds_text(7199.9996), "7200.000");
}

// The code a failed decode carries to its callers: the converter's refusal of a file it cannot
// read says the file is bad; a missing file and a stopped decode keep their own codes.
TEST(DecodeAudio, AFileTheConverterCannotReadIsBadMedia) {
  const auto dir = GeneratedMedia::get()["tone.wav"].parent_path();
  const auto junk = dir / "junk.mp3";
  {
    std::ofstream out(junk, std::ios::binary);
    // The extension promises an MP3, but 4096 copies of one byte hold no frame to decode, so the
    // refusal has to come from the content.
    out << std::string(4096, '\x5a');
  }
  struct Case {
    std::filesystem::path path;
    ErrorCode code;
  };
  // A film without sound counts as bad media just like text and junk, because there is nothing to
  // decode in it. The missing file keeps a code of its own, so callers can tell a lost file from
  // an unusable one.
  const Case cases[] = {
      {junk, ErrorCode::bad_media},
      {GeneratedMedia::get()["notes.txt"], ErrorCode::bad_media},
      {GeneratedMedia::get()["silent.mp4"], ErrorCode::bad_media},
      {dir / "gone.wav", ErrorCode::not_found},
  };
  for (const Case& c : cases) {
    auto decoded = decode_audio(c.path);
    ASSERT_FALSE(decoded) << c.path;
    EXPECT_EQ(decoded.error().code, c.code) << c.path;
  }
  // The junk file was written beside the generated media that the other tests share, so it is
  // taken away again.
  std::filesystem::remove(junk);
}

TEST(DecodeMediaSpan, UnusableInputsFailWithTheirKind) {
  const auto missing = GeneratedMedia::get()["tone.wav"].parent_path() / "gone.wav";
  struct Case {
    std::filesystem::path path;
    DecodeErrorKind kind;
    std::string starts;
  };
  // A folder exists but is not a file, and it gets the same kind and text as a path with nothing
  // there. The text file does reach ffmpeg and fails with its exit status.
  const Case cases[] = {
      {missing, DecodeErrorKind::input_not_found, "input file not found: "},
      {missing.parent_path(), DecodeErrorKind::input_not_found, "input file not found: "},
      {GeneratedMedia::get()["notes.txt"], DecodeErrorKind::exit_status,
       "ffmpeg exited with status "},
  };
  for (const Case& c : cases) {
    auto span = decode_media_span(c.path, 0.0, 1.0);
    ASSERT_FALSE(span) << c.path;
    EXPECT_EQ(span.error().kind<DecodeErrorKind>(), c.kind) << c.path;
    EXPECT_TRUE(span.error().text().starts_with(c.starts)) << span.error().text();
  }
}

}  // namespace
}  // namespace tolvanmere::media
