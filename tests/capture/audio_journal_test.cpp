// Completing a screen recording from its sound's journal with the real media converter: files
// made by ffmpeg the way a cut-short recording leaves them, read back with ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/audio_journal.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::capture {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using tolvanmere::testing::output_of;

// Seconds of each kind of stream in `file` ("video", "audio"); none when it has no such stream.
std::optional<double> stream_seconds(const fs::path& file, const std::string& kind) {
  // The `false` turns parse exceptions off: output that isn't JSON gives a discarded value, which
  // the is_object check turns into nullopt.
  Json probed = Json::parse(
      output_of("ffprobe -v error -show_streams -of json '" + file.string() + "' 2>/dev/null"),
      nullptr, false);
  if (!probed.is_object()) return std::nullopt;
  // When ffprobe reports no "streams", the lookup yields null, and looping over null runs zero
  // times, so the result is nullopt.
  for (const Json& stream : probed["streams"]) {
    if (stream.value("codec_type", "") != kind) continue;
    const Json& duration = stream["duration"];
    // ffprobe writes durations as strings, so "3.000000" becomes 3.0. A duration of another type
    // gives 0.0, which still tells the caller that the stream exists.
    return duration.is_string() ? std::stod(duration.get<std::string>()) : 0.0;
  }
  return std::nullopt;
}

// What a converter leaves when it fell behind: three seconds of picture, one of sound,
// fragmented as a screen recording writes it.
void write_cut_short(const fs::path& file) {
  // Each -t stands before its -i and so limits that input alone: 3 seconds of picture, 1 second of
  // tone. Without -shortest the picture isn't cut to the length of the sound.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -t 3 -i testsrc=size=320x240:rate=30 -f lavfi -t 1 -i "
      "sine=frequency=440:sample_rate=16000 -c:v libx264 -preset ultrafast -c:a aac "
      "-movflags +frag_keyframe+empty_moov '" +
      file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The journal is raw floats without a header, so its length alone gives the duration. Zero seconds
// still creates the file, only empty, which differs from having no journal.
void write_journal(const fs::path& file, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kJournalRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 330 * i / kJournalRate));
  }
  // The stream is a temporary that closes at the end of the statement, so all samples are written
  // before the journal is used.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// What lies at the recording's path beforehand: nothing, a playable file whose sound is too short,
// or bytes that are no media file.
enum class Picture { none, cut_short, unreadable };

TEST(CompleteFromJournal, TheFileGetsTheJournalsWholeSoundAndKeepsWhatPictureItHas) {
  // `completes` stands for both a successful status and a journal that is gone. The empty journal
  // therefore completes although the recording doesn't change.
  struct Case {
    const char* name;
    Picture picture;
    double journal_s;
    bool failing_converter;
    bool completes;
    bool keeps_picture;
    std::optional<double> sound_s;  // none: the file is left as it was
  };
  const std::vector<Case> cases = {
      {"a file cut short gets the whole sound beside its picture", Picture::cut_short, 3.0, false,
       true, true, 3.0},
      {"no file at all: the sound alone is the recording", Picture::none, 2.0, false, true, false,
       2.0},
      {"a file the converter cannot read: the sound alone", Picture::unreadable, 2.0, false, true,
       false, 2.0},
      {"an empty journal is dropped and the file left alone", Picture::cut_short, 0.0, false, true,
       true, std::nullopt},
      {"a converter that fails leaves the file and the journal for another try", Picture::cut_short,
       2.0, true, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvanmere::testing::TempDir dir;
    const fs::path video = dir.path() / "recording.mp4";
    const fs::path journal = journal_path_for(video);
    EXPECT_EQ(journal.filename(), "recording.journal");
    if (c.picture == Picture::cut_short) write_cut_short(video);
    if (c.picture == Picture::unreadable) std::ofstream(video) << std::string(5000, 'x');
    write_journal(journal, c.journal_s);
    // file_size throws for a missing file, hence the 0 when there is no picture.
    const auto size_before = fs::exists(video) ? fs::file_size(video) : 0;

    std::optional<fs::path> converter;
    // /bin/false exits with an error without writing anything, which stands for a converter that
    // fails. In the other rows the option stays empty.
    if (c.failing_converter) converter = "/bin/false";
    Status done = complete_from_journal(video, converter);
    EXPECT_EQ(bool(done), c.completes) << (done ? "" : done.error().text());
    EXPECT_EQ(fs::exists(journal), !c.completes) << "the journal is kept exactly until it is used";
    // The half-made output must be gone on every path, including the one where the converter
    // fails.
    EXPECT_FALSE(fs::exists(dir.path() / "recording.completing.mp4"));
    if (!c.sound_s) {
      // Rows without `sound_s` stop here: nothing was converted, so comparing the size is enough.
      EXPECT_EQ(fs::file_size(video), size_before);
      continue;
    }
    auto sound = stream_seconds(video, "audio");
    ASSERT_TRUE(sound) << "the completed file has no sound";
    // In the cut-short row the file had 1 second of sound, so reaching 3.0 proves that it now
    // comes from the journal. The tolerance leaves room for codecs that store sound in whole
    // frames.
    EXPECT_NEAR(*sound, *c.sound_s, 0.1);
    EXPECT_EQ(stream_seconds(video, "video").has_value(), c.keeps_picture);
    if (c.keeps_picture) {
      EXPECT_NEAR(*stream_seconds(video, "video"), 3.0, 0.1);
    }
  }
}

TEST(CompleteFromJournal, WithoutAJournalNothingIsTouched) {
  tolvanmere::testing::TempDir dir;
  const fs::path video = dir.path() / "recording.mp4";
  write_cut_short(video);
  const auto size = fs::file_size(video);
  // A missing journal counts as success, so callers may run this on a recording that needs no
  // completing.
  EXPECT_TRUE(complete_from_journal(video, std::nullopt));
  EXPECT_EQ(fs::file_size(video), size);
  // Exactly one entry, the recording itself: neither a journal nor a temporary file was created
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tolvanmere::capture
