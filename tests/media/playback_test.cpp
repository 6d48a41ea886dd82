// Browser-playable copies: which sources get one, its name, and the copy itself made by the real
// ffmpeg in the playback folder of a temporary application folder.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media/playback.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::media {
namespace {

using tolvanmere::testing::fake_converter;
using tolvanmere::testing::GeneratedMedia;
using tolvanmere::testing::TempAppDirs;
using tolvanmere::testing::write_file;

TEST(PlaybackEligibility, SoundTheViewCannotPlayAndUsableJobIds) {
  const std::vector<std::pair<std::string, bool>> sources = {
      {"/m/talk.mp3", true},      {"/m/talk.MP3", true},   {"/m/talk.Mp3", true},
      {"/m/note.wma", true},      {"/m/note.AMR", true},   {"/m/take.aiff", true},
      {"/m/take.aif", true},      {"/m/note.opus", false}, {"/m/talk.wav", false},
      {"/m/talk.mp3.wav", false}, {"/m/talk.mp4", false},  {"/m/.mp3", false},
      {"/m/mp3", false},          {"/m/..", false},        {"/m/talk.mp3/", false},
      {"/m/talk.\x13p3", false},
  };
  for (const auto& [path, copied] : sources) EXPECT_EQ(needs_playback_copy(path), copied) << path;

  const std::vector<std::pair<std::string, bool>> ids = {
      {"0b7c-Job_1", true}, {std::string(128, 'a'), true},
      {"", false},          {std::string(129, 'a'), false},
      {"job.1", false},     {"job 1", false},
      {"../job", false},    {"job/1", false},
      {"j\u00f6b", false},
  };
  for (const auto& [id, usable] : ids) EXPECT_EQ(usable_job_id(id), usable) << id;
}

std::string hex12(const std::string& input) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string hex;
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TEST(PlaybackCopyName, DigestOfPathSizeAndModificationTime) {
  TempAppDirs dirs;
  const auto source = dirs / "a.mp3";
  write_file(source, "0123456789");
  utimbuf times{1700000000, 1700000000};
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  // The path's bytes, 10 as 64-bit little-endian, then 1700000000 the same way.
  const std::string input = source.string() + std::string("\x0a\0\0\0\0\0\0\0", 8) +
                            std::string("\x00\xf1\x53\x65\0\0\0\0", 8);
  EXPECT_EQ(playback_copy_name("job-1", source), "job-1-" + hex12(input) + ".m4a");

  // A source that cannot be read hashes with size 0 and time 0.
  const auto missing = dirs / "gone.mp3";
  EXPECT_EQ(playback_copy_name("job-1", missing),
            "job-1-" + hex12(missing.string() + std::string(16, '\0')) + ".m4a");

  // Any change of size or time gives another name.
  const auto before = playback_copy_name("job-1", source);
  write_file(source, "01234567890");
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  EXPECT_NE(playback_copy_name("job-1", source), before);
}

TEST(PlaybackCopies, RemovalTakesOnlyTheJobsOwnCopies) {
  TempAppDirs dirs;
  const auto dir = util::playback_dir();
  std::filesystem::create_directories(dir / "job-1-aaaaaaaaaaaa.m4a");  // a folder stays
  for (const char* name :
       {"job-1-0123456789ab.m4a", "job-1-ba9876543210.m4a.partial", "job-1-x-0123456789ab.m4a",
        "job-10-0123456789ab.m4a", "job-1-notes.txt", "job-1-0123456789AB.m4a"}) {
    write_file(dir / name, "x");
  }
  remove_playback_copies("job-1");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"job-1-0123456789AB.m4a", "job-1-aaaaaaaaaaaa.m4a",
                                            "job-1-notes.txt", "job-1-x-0123456789ab.m4a",
                                            "job-10-0123456789ab.m4a"}));
  // A job id that could not have made a file removes nothing, not even with a wildcard.
  remove_playback_copies("*");
  remove_playback_copies("");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
}

std::vector<log::Record> records_with(const log::Capture& capture, std::string_view start) {
  std::vector<log::Record> out;
  for (auto& record : capture.records()) {
    if (record.message.starts_with(start)) out.push_back(record);
  }
  return out;
}

class PlaybackCopyTest : public ::testing::Test {
 protected:
  std::filesystem::path ensure(const std::string& job_id, const std::filesystem::path& source,
                               ConverterOptions options = {}) {
    return util::block_on(runtime_,
                          ensure_playback_copy(runtime_, turns_, job_id, source, options));
  }

  TempAppDirs dirs_;
  util::Runtime runtime_{2, 2};
  log::Capture capture_;
  std::shared_ptr<PlaybackCopyLock> turns_ = std::make_shared<PlaybackCopyLock>();
};

TEST_F(PlaybackCopyTest, AnMp3BecomesAnAacCopyThatIsReused) {
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  const auto copy = ensure("job-1", source);
  EXPECT_EQ(copy.parent_path(), util::playback_dir());
  EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("job-1-[0-9a-f]{12}\\.m4a")));
  auto probe = probe_media(copy);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->streams, (std::vector<MediaStream>{{"audio", "aac"}}));
  EXPECT_NEAR(probe->duration_s.value_or(0), 2.0, 0.1);
  // The copy holds the user's recording: only the user may read it.
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(util::playback_dir()), 0700u);
  EXPECT_EQ(mode(copy), 0600u);

  EXPECT_EQ(ensure("job-1", source), copy);
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 1u);

  // A changed source gets a new copy; the stale one goes.
  std::ofstream(source, std::ios::app) << "tail";
  const auto fresh = ensure("job-1", source);
  EXPECT_NE(fresh, copy);
  EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(PlaybackCopyTest, ConcurrentRequestsForOneJobConvertOnce) {
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  auto first =
      asio::co_spawn(runtime_.executor(), ensure_playback_copy(runtime_, turns_, "job-1", source),
                     asio::use_future);
  auto second =
      asio::co_spawn(runtime_.executor(), ensure_playback_copy(runtime_, turns_, "job-1", source),
                     asio::use_future);
  const std::vector<std::filesystem::path> copies = {first.get(), second.get()};
  EXPECT_EQ(copies[0], copies[1]);
  EXPECT_EQ(copies[0].parent_path(), util::playback_dir());
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 1u);
}

TEST_F(PlaybackCopyTest, FailuresPlayTheSourceAndLeaveNoFiles) {
  const auto broken = dirs_ / "broken.mp3";
  write_file(broken, "this is no mp3");
  struct Case {
    std::string job_id;
    std::filesystem::path source;
    std::string warning;  // empty: nothing is attempted
  };
  const std::vector<Case> cases = {
      {"job-1", broken, "playback copy failed, playing the original: ffmpeg exited 1: "},
      {"job-2", dirs_ / "missing.mp3",
       "playback copy failed, playing the original: input file not found: "},
      {"job-3", "concat:/a.mp3|/b.mp3",
       "playback copy failed, playing the original: input is a URL, not a local file: "},
      {"job.4", broken, ""},
      {"job-5", GeneratedMedia::get()["tone.wav"], ""},
  };
  std::size_t warned = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ensure(c.job_id, c.source), c.source) << c.job_id;
    const auto warnings = records_with(capture_, "playback copy failed");
    if (c.warning.empty()) {
      EXPECT_EQ(warnings.size(), warned) << c.job_id;
      continue;
    }
    ASSERT_EQ(warnings.size(), warned + 1) << c.job_id;
    EXPECT_TRUE(warnings.back().message.starts_with(c.warning)) << warnings.back().message;
    EXPECT_EQ(warnings.back().fields.at(0).value, c.job_id);
    ++warned;
  }
  const auto dir = util::playback_dir();
  EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
}

TEST_F(PlaybackCopyTest, ConverterArgumentsNameOnlyTheFirstAudioStream) {
  const auto source = dirs_ / "talk.mp3";
  write_file(source, "ID3");
  ConverterOptions options;
  options.program = fake_converter(dirs_.path(), "ffmpeg", "printf '%s\\n' \"$@\" >&2; exit 1");
  ensure("job-1", source, options);
  const auto warnings = records_with(capture_, "playback copy failed");
  ASSERT_EQ(warnings.size(), 1u);
  const auto partial = util::playback_dir() / (playback_copy_name("job-1", source) + ".partial");
  EXPECT_EQ(warnings[0].message,
            "playback copy failed, playing the original: ffmpeg exited 1: -hide_banner\n-loglevel\n"
            "error\n-nostdin\n-y\n-protocol_whitelist\nfile\n-i\nfile:" +
                source.string() +
                "\n-map\n0:a:0\n-vn\n-c:a\naac\n-b:a\n160k\n-movflags\n+faststart\n-f\nmp4\nfile:" +
                partial.string());
}

TEST_F(PlaybackCopyTest, SpawnedCopiesRunDetachedAndOnlyForMp3) {
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  spawn_playback_copy(runtime_, turns_, "job-1", source);
  spawn_playback_copy(runtime_, turns_, "job-2", GeneratedMedia::get()["tone.m4a"]);
  runtime_.shutdown();  // waits for the detached task
  const auto copy = util::playback_dir() / playback_copy_name("job-1", source);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(util::playback_dir()), {}), 1);
}

}  // namespace
}  // namespace tolvanmere::media
