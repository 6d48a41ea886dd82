// Browser-playable copies: which sources get one, its name, and the copy itself made by the real
// ffmpeg in the playback folder of a temporary application folder.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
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

// What each probed file needs before the web view plays it, on files made by the real ffmpeg.
TEST(PlaybackDecision, ProbedFilesTheViewCannotPlayGetACopyOfWhatTheyHold) {
  // The expected value turns on container and codecs together. A cover picture does not make a
  // file a film: cover.mp3 gets an audio copy, just like tone.mp3. clip_h264.wmv gets a video copy
  // although its name promises a codec that clip_h264.ts plays without one.
  const std::vector<std::pair<std::string, PlaybackCopy>> files = {
      {"tone.wav", PlaybackCopy::none},       {"tone.m4a", PlaybackCopy::none},
      {"voice.opus", PlaybackCopy::none},     {"voice.aiff", PlaybackCopy::audio},
      {"voice.3gp", PlaybackCopy::none},      {"voice_amr.3gp", PlaybackCopy::none},
      {"cover.m4a", PlaybackCopy::none},      {"clip.webm", PlaybackCopy::none},
      {"clip.mp4", PlaybackCopy::none},       {"silent.mp4", PlaybackCopy::none},
      {"clip.mkv", PlaybackCopy::none},       {"clip.avi", PlaybackCopy::none},
      {"clip.mpeg", PlaybackCopy::none},      {"clip.ts", PlaybackCopy::none},
      {"clip_h264.ts", PlaybackCopy::none},   {"notes.txt", PlaybackCopy::none},
      {"tone.mp3", PlaybackCopy::audio},      {"cover.mp3", PlaybackCopy::audio},
      {"tone.aac", PlaybackCopy::audio},      {"memo.amr", PlaybackCopy::audio},
      {"voice.wma", PlaybackCopy::audio},     {"clip.wmv", PlaybackCopy::video},
      {"clip_h264.wmv", PlaybackCopy::video},
  };
  for (const auto& [file, copy] : files) {
    auto probe = probe_media(GeneratedMedia::get()[file]);
    // This covers notes.txt as well: a file without media must probe successfully and then need no
    // copy. ASSERT is used because the next line dereferences the probe.
    ASSERT_TRUE(probe) << file << ": " << probe.error();
    EXPECT_EQ(playback_copy_for(*probe), copy) << file;
  }
}

// The same decision on reports the files above do not show: the container decides as much as the
// codecs, and a picture without a film stream is no film.
TEST(PlaybackDecision, ContainerAndCodecsTogether) {
  // Builds the header that ffmpeg prints for an input, so container and streams can be combined
  // freely without making files. Each stream line brings its own newline, and an empty second
  // argument leaves a container without streams.
  auto report = [](const std::string& container, const std::string& streams) {
    return "Input #0, " + container + ", from 'file:/m/a':\n" + streams;
  };
  const std::string aac = "  Stream #0:0: Audio: aac (LC), 44100 Hz, stereo, fltp\n";
  const std::string h264 = "  Stream #0:1: Video: h264 (High), yuv420p, 640x360, 25 fps\n";
  const std::string cover =
      "  Stream #0:1: Video: mjpeg, yuvj420p, 32x32, 90k tbn (attached pic)\n";
  // The first three rows hold the streams constant and vary the container: AAC with H.264 plays in
  // matroska,webm but needs a video copy in asf and flv. The rows with a cover show the other
  // half: FLAC with a cover plays as it is, and ALAC with a cover gets an audio copy, not a video
  // one.
  const std::vector<std::pair<std::string, PlaybackCopy>> cases = {
      {report("matroska,webm", aac + h264), PlaybackCopy::none},
      {report("asf", aac + h264), PlaybackCopy::video},  // playable codecs, another container
      {report("flv", aac + h264), PlaybackCopy::video},
      {report("caf", aac), PlaybackCopy::audio},
      {report("mov,mp4,m4a,3gp,3g2,mj2", aac + cover), PlaybackCopy::none},
      {report("flac", "  Stream #0:0: Audio: flac, 48000 Hz\n" + cover), PlaybackCopy::none},
      {report("mov,mp4,m4a,3gp,3g2,mj2", "  Stream #0:0: Audio: alac, 44100 Hz\n" + cover),
       PlaybackCopy::audio},
      {report("mov,mp4,m4a,3gp,3g2,mj2", h264), PlaybackCopy::none},  // a silent film
      {report("mov,mp4,m4a,3gp,3g2,mj2", aac + "  Stream #0:1: Video: hevc (Main), 1920x1080\n"),
       PlaybackCopy::video},
      {report("avi", "  Stream #0:0: Audio: wmav2, 44100 Hz\n" + h264), PlaybackCopy::video},
      {aac + h264, PlaybackCopy::video},  // no container named
      {report("image2", cover), PlaybackCopy::none},
      {report("wav", ""), PlaybackCopy::none},  // nothing to copy
  };
  for (const auto& [text, copy] : cases) {
    // The text goes through the parser first, so a row fails if either the parsing or the decision
    // changes. The report is printed to tell the rows apart.
    EXPECT_EQ(playback_copy_for(parse_probe_report(text)), copy) << text;
  }
}

// The id becomes the start of a file name in the playback folder, so a dot, slash, space or
// non-ASCII letter makes it unusable. Letters, digits, hyphen and underscore pass, and the length
// runs from 1 to 128: the rows with 128 and 129 characters pin both sides of that limit.
TEST(PlaybackEligibility, UsableJobIds) {
  const std::vector<std::pair<std::string, bool>> ids = {
      {"0b7c-Job_1", true}, {std::string(128, 'a'), true},
      {"", false},          {std::string(129, 'a'), false},
      {"job.1", false},     {"job 1", false},
      {"../job", false},    {"job/1", false},
      {"j\u00f6b", false},
  };
  for (const auto& [id, usable] : ids) EXPECT_EQ(usable_job_id(id), usable) << id;
}

// Works out the digest part of a copy's name separately from the code under test: the first 6
// bytes of the SHA-256, written as 12 lowercase hex digits.
std::string hex12(const std::string& input) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string hex;
  // The width of two keeps a leading zero, so byte 0x0a gives "0a". Without it some digests would
  // come out shorter than 12 digits and the names would not match.
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Fixes the exact bytes that are hashed. Existing copies are found by name, so another field
// order, integer width or byte order would leave every copy already on disk unrecognised.
TEST(PlaybackCopyName, DigestOfPathSizeAndModificationTime) {
  TempAppDirs dirs;
  const auto source = dirs / "a.mp3";
  write_file(source, "0123456789");
  // Access and modification time are both set to a fixed whole second, which makes the digest
  // predictable. 1700000000 is 0x6553f100, hence the little-endian bytes 00 f1 53 65 below. The
  // literals there are given an explicit length of 8 because they contain zero bytes, at which a
  // plain C string would end.
  utimbuf times{1700000000, 1700000000};
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  // The path's bytes, 10 as 64-bit little-endian, then 1700000000 the same way.
  const std::string input = source.string() + std::string("\x0a\0\0\0\0\0\0\0", 8) +
                            std::string("\x00\xf1\x53\x65\0\0\0\0", 8);
  // The kind of copy is not part of the digest: audio and video names for one source differ in the
  // extension alone, and audio is the default.
  EXPECT_EQ(playback_copy_name("job-1", source), "job-1-" + hex12(input) + ".m4a");
  EXPECT_EQ(playback_copy_name("job-1", source, PlaybackCopy::video),
            "job-1-" + hex12(input) + ".mp4");

  // A source that cannot be read hashes with size 0 and time 0.
  const auto missing = dirs / "gone.mp3";
  // The 16 zero bytes are two 64-bit zeros, one for the size and one for the time. A missing
  // source therefore still has a definite name and raises no error here.
  EXPECT_EQ(playback_copy_name("job-1", missing),
            "job-1-" + hex12(missing.string() + std::string(16, '\0')) + ".m4a");

  // Any change of size or time gives another name.
  const auto before = playback_copy_name("job-1", source);
  // One byte more than before, 11 instead of 10. Writing also moves the modification time, so the
  // next line puts it back and leaves the size as the single difference.
  write_file(source, "01234567890");
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  EXPECT_NE(playback_copy_name("job-1", source), before);
}

// Removal goes by the pattern of the name: the job id, a hyphen, 12 lowercase hex digits, then
// .m4a or .mp4 with an optional .partial. The names below differ from that pattern in one respect
// each, to show that a mere prefix match is not enough.
TEST(PlaybackCopies, RemovalTakesOnlyTheJobsOwnCopies) {
  TempAppDirs dirs;
  const auto dir = util::playback_dir();
  // The name fits the pattern exactly, so it is being a folder that saves it. The call also
  // creates the playback folder itself, which the files below need.
  std::filesystem::create_directories(dir / "job-1-aaaaaaaaaaaa.m4a");  // a folder stays
  // Four of these eight go: the finished and the partial file of both kinds.
  // "job-1-x-0123456789ab.m4a" starts with "job-1-" but is what job "job-1-x" would own, and
  // "job-10" merely shares its first characters. Uppercase digits are not what the naming code
  // writes, so that file stays too.
  for (const char* name :
       {"job-1-0123456789ab.m4a", "job-1-ba9876543210.m4a.partial", "job-1-x-0123456789ab.m4a",
        "job-10-0123456789ab.m4a", "job-1-notes.txt", "job-1-0123456789AB.m4a",
        "job-1-0123456789ab.mp4", "job-1-ba9876543210.mp4.partial"}) {
    write_file(dir / name, "x");
  }
  remove_playback_copies("job-1");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order. Sorting is by byte, which puts the uppercase AB name
  // before the lowercase folder name and "job-1-" before "job-10".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"job-1-0123456789AB.m4a", "job-1-aaaaaaaaaaaa.m4a",
                                            "job-1-notes.txt", "job-1-x-0123456789ab.m4a",
                                            "job-10-0123456789ab.m4a"}));
  // A job id that could not have made a file removes nothing, not even with a wildcard.
  remove_playback_copies("*");
  remove_playback_copies("");
  // Four files and the folder remain, the same five entries as before the last two calls.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
}

// Picks the captured records whose message begins with the given text, in the order they were
// captured. The capture runs for the whole test, so the counts are cumulative: a second conversion
// would raise "playback copy ready" from 1 to 2.
std::vector<log::Record> records_with(const log::Capture& capture, std::string_view start) {
  std::vector<log::Record> out;
  for (auto& record : capture.records()) {
    if (record.message.starts_with(start)) out.push_back(record);
  }
  return out;
}

// The order of the members matters. They are destroyed in reverse, so the runtime is gone before
// the temporary application folder it works in, and the folder exists before the runtime starts.
class PlaybackCopyTest : public ::testing::Test {
 protected:
  // Runs the coroutine on the runtime and blocks the test until it finishes. The result is the
  // path to play: the copy, or the source itself when no copy is needed or making one failed.
  std::filesystem::path ensure(const std::string& job_id, const std::filesystem::path& source,
                               ConverterOptions options = {}) {
    return util::block_on(runtime_,
                          ensure_playback_copy(runtime_, turns_, job_id, source, options));
  }

  TempAppDirs dirs_;
  util::Runtime runtime_{2, 2};
  log::Capture capture_;
  // One lock object serves every request of a test, so requests for the same job meet on it. With
  // a lock of its own for each call, nothing would hold the second request back.
  std::shared_ptr<PlaybackCopyLock> turns_ = std::make_shared<PlaybackCopyLock>();
};

// Follows one copy through its life: made, checked for content and permissions, reused while the
// source is unchanged, and replaced once the source changes.
TEST_F(PlaybackCopyTest, AnMp3BecomesAnAacCopyThatIsReused) {
  const auto source = dirs_ / "talk.mp3";
  // Works on a private copy of the generated file, because the test appends to it later and other
  // tests share the original.
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  const auto copy = ensure("job-1", source);
  EXPECT_EQ(copy.parent_path(), util::playback_dir());
  EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("job-1-[0-9a-f]{12}\\.m4a")));
  auto probe = probe_media(copy);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->streams, (std::vector<MediaStream>{{"audio", "aac"}}));
  // An absent duration counts as 0, which fails the comparison instead of dereferencing an empty
  // optional.
  EXPECT_NEAR(probe->duration_s.value_or(0), 2.0, 0.1);
  // The copy holds the user's recording: only the user may read it.
  auto mode = [](const std::filesystem::path& p) {
    // The mask keeps the nine read, write and execute bits and drops special bits such as setgid,
    // which a folder may inherit from its parent.
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(util::playback_dir()), 0700u);
  EXPECT_EQ(mode(copy), 0600u);

  // An equal path alone would not prove reuse, since a second conversion would write to the same
  // name. The single log record on the next line does.
  EXPECT_EQ(ensure("job-1", source), copy);
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 1u);

  // A changed source gets a new copy; the stale one goes.
  std::ofstream(source, std::ios::app) << "tail";
  // The added text changes size and so the digest, which makes the old name unfindable. The
  // request has to remove that copy itself, or each edit of a source would leave another file
  // behind.
  const auto fresh = ensure("job-1", source);
  EXPECT_NE(fresh, copy);
  EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// The path is part of the hashed input, so renaming a source changes the name its copy must have.
// Carrying the copy over renames it to match and saves a conversion.
TEST_F(PlaybackCopyTest, ARenamedSourceKeepsItsCopyAndAnotherFileDoesNotTakeIt) {
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  const auto copy = ensure("job-1", source);
  // A failed conversion returns the source, and the later checks on the copy would then be looking
  // at the wrong file. This stops the test first.
  ASSERT_EQ(copy.parent_path(), util::playback_dir());

  const auto renamed = dirs_ / "talk, final.mp3";
  std::filesystem::rename(source, renamed);
  // The call comes after the rename, when the file can be found at its new path with its size and
  // time unchanged.
  carry_playback_copy("job-1", source, renamed);
  EXPECT_EQ(existing_playback_copy("job-1", renamed),
            util::playback_dir() / playback_copy_name("job-1", renamed));
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The request returns the carried file, and the log still holds the one record from the first
  // conversion.
  EXPECT_EQ(ensure("job-1", renamed), *existing_playback_copy("job-1", renamed));
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 1u) << "no second copy";

  // Another file where the old one was is not the same file: its copy is its own.
  const auto other = dirs_ / "other.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], other);
  // The tail gives this file another size than the renamed one, so it cannot pass for the same
  // recording under a new path.
  std::ofstream(other, std::ios::app) << "tail";
  carry_playback_copy("job-1", renamed, other);
  EXPECT_FALSE(existing_playback_copy("job-1", other));
  EXPECT_TRUE(existing_playback_copy("job-1", renamed)) << "the copy stays the renamed file's";
}

// Both coroutines are started before either result is awaited. The one that gets its turn second
// must find the finished copy and return it, which the single log record proves.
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

// Playback falls back to the source whenever there is no copy, so each row expects its own input
// path back. What varies is whether a warning is logged: cases where nothing was attempted stay
// silent.
TEST_F(PlaybackCopyTest, FailuresPlayTheSourceAndLeaveNoFiles) {
  const auto broken = dirs_ / "broken.mp3";
  write_file(broken, "this is no mp3");
  struct Case {
    std::string job_id;
    std::filesystem::path source;
    std::string warning;  // empty: nothing is attempted
  };
  // The missing file and the concat: address warn, each with its own reason. The other three are
  // silent: text without streams, a job id with a dot, and a WAV that plays as it is.
  const std::vector<Case> cases = {
      {"job-1", broken, ""},  // not media: nothing to copy
      {"job-2", dirs_ / "missing.mp3",
       "playback copy failed, playing the original: input file not found: "},
      {"job-3", "concat:/a.mp3|/b.mp3",
       "playback copy failed, playing the original: input is a URL, not a local file: "},
      {"job.4", broken, ""},
      {"job-5", GeneratedMedia::get()["tone.wav"], ""},
  };
  // Counts the warnings expected so far, because the capture keeps earlier ones. Over the five
  // rows it goes 0, 1, 2, 2, 2.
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
    // The first field of the warning names the job, so a log reader can tell whose copy failed.
    EXPECT_EQ(warnings.back().fields.at(0).value, c.job_id);
    ++warned;
  }
  const auto dir = util::playback_dir();
  // The folder may not exist at all if no conversion got far enough to create it. Both outcomes
  // mean that no partial file was left.
  EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
}

TEST_F(PlaybackCopyTest, ConverterArgumentsNameOnlyTheFirstAudioStream) {
  const auto source = dirs_ / "talk.mp3";
  // The content does not have to be decodable, since the script below answers in place of ffmpeg.
  write_file(source, "ID3");
  ConverterOptions options;
  // Answers the probe with an MP3's report and fails the conversion, printing its arguments.
  options.program =
      fake_converter(dirs_.path(), "ffmpeg",
                     "case \"$*\" in *-map*) printf '%s\\n' \"$@\" >&2; exit 1;; esac; "
                     "printf 'Input #0, mp3, from x:\\n  Stream #0:0: Audio: mp3, "
                     "44100 Hz\\n' >&2; exit 1");
  // The script is run twice. The probe has no -map among its arguments and gets the MP3 report;
  // the conversion has one, so the script prints its arguments, one per line, to standard error
  // and exits 1. That output ends up in the warning, where the test reads it.
  ensure("job-1", source, options);
  const auto warnings = records_with(capture_, "playback copy failed");
  ASSERT_EQ(warnings.size(), 1u);
  // The conversion writes to the final name plus .partial, so an unfinished file is not taken for
  // a copy. That ending tells ffmpeg nothing about the format, which is why the arguments name it
  // with -f mp4.
  const auto partial = util::playback_dir() / (playback_copy_name("job-1", source) + ".partial");
  EXPECT_EQ(warnings[0].message,
            "playback copy failed, playing the original: ffmpeg exited 1: -hide_banner\n-loglevel\n"
            "error\n-nostdin\n-y\n-protocol_whitelist\nfile\n-i\nfile:" +
                source.string() +
                "\n-map\n0:a:0\n-vn\n-c:a\naac\n-b:a\n160k\n-movflags\n+faststart\n-f\nmp4\nfile:" +
                partial.string());
}

// A copy keeps the streams the view plays and makes the others H.264 and AAC.
TEST(PlaybackCopyArgs, CopiesKeepWhatPlaysAndConvertTheRest) {
  // Builds a probe result directly, without a file. The cover goes in ahead of the film, so code
  // that simply took the first video stream would judge the picture. An empty name leaves that
  // stream out.
  auto probe = [](std::string film, std::string sound, bool cover = false) {
    MediaProbe p;
    p.container = "asf";
    if (cover) p.streams.push_back({"video", "mjpeg", true});
    if (!film.empty()) p.streams.push_back({"video", std::move(film)});
    if (!sound.empty()) p.streams.push_back({"audio", std::move(sound)});
    return p;
  };
  // H.264 in yuv420p needs even dimensions, so the filter rounds each side down to a multiple of
  // two: a width of 641 becomes 640.
  const std::string h264 =
      "-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -vf "
      "scale=trunc(iw/2)*2:trunc(ih/2)*2";
  // Picture and sound are decided separately: h264 with mp3 copies the first and converts the
  // second. With a cover present the decision still follows mpeg4, the film. A film without sound
  // is given AAC settings all the same, which do no harm because its audio is mapped as optional.
  const std::vector<std::pair<MediaProbe, std::string>> cases = {
      {probe("wmv2", "wmav2"), h264 + " -c:a aac -b:a 160k"},
      {probe("h264", "aac"), "-c:v copy -c:a copy"},
      {probe("h264", "mp3"), "-c:v copy -c:a aac -b:a 160k"},
      {probe("mpeg4", "aac", true), h264 + " -c:a copy"},
      {probe("mpeg2video", ""), h264 + " -c:a aac -b:a 160k"},
  };
  for (const auto& [p, middle] : cases) {
    std::string joined;
    for (const auto& arg : playback_copy_args("file:/m/a.wmv", "/p/j-0.mp4.partial", p)) {
      joined += (joined.empty() ? "" : " ") + arg;
    }
    // The capital V selects video streams that are not attached pictures, so a cover is not taken
    // for the film. The question mark lets a film without an audio stream through, where ffmpeg
    // would otherwise stop with an error.
    EXPECT_EQ(joined,
              "-hide_banner -loglevel error -nostdin -y -protocol_whitelist file -i file:/m/a.wmv "
              "-map 0:V:0 -map 0:a:0? " +
                  middle + " -movflags +faststart -f mp4 file:/p/j-0.mp4.partial")
        << middle;
  }
  // A sound copy of AAC keeps it too: only the container changes.
  MediaProbe adts;
  adts.container = "aac";
  adts.streams.push_back({"audio", "aac"});
  const auto args = playback_copy_args("file:/m/a.aac", "/p/j-0.m4a.partial", adts);
  // Guards the iterator arithmetic below. The nine arguments skipped there are the common ones,
  // from -hide_banner up to the input's own name.
  ASSERT_GT(args.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 9, args.end()),
            (std::vector<std::string>{"-map", "0:a:0", "-vn", "-c:a", "copy", "-movflags",
                                      "+faststart", "-f", "mp4", "file:/p/j-0.m4a.partial"}));
}

// Runs the real conversion on both kinds of WMV, and expects the same container and the same two
// streams from each.
TEST_F(PlaybackCopyTest, AFilmTheViewCannotPlayBecomesAnH264CopyWithItsSound) {
  for (const std::string file : {"clip.wmv", "clip_h264.wmv"}) {
    const auto source = dirs_ / file;
    std::filesystem::copy_file(GeneratedMedia::get()[file], source);
    const auto copy = ensure("job-" + source.stem().string(), source);
    EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("job-.*-[0-9a-f]{12}\\.mp4")))
        << copy;
    auto probe = probe_media(copy);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->container, "mov,mp4,m4a,3gp,3g2,mj2") << file;
    EXPECT_EQ(probe->streams, (std::vector<MediaStream>{{"video", "h264"}, {"audio", "aac"}}))
        << file;
    // The copy is put through the same decision as a source. If it needed a copy itself, the
    // conversion would have been pointless.
    EXPECT_EQ(playback_copy_for(*probe), PlaybackCopy::none) << file;
    EXPECT_NEAR(probe->duration_s.value_or(0), 2.0, 0.15) << file;
    // Found again by the next request without a probe or a conversion.
    EXPECT_EQ(existing_playback_copy("job-" + source.stem().string(), source), copy);
  }
  // One conversion for each of the two files; the lookups inside the loop added none.
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 2u);
}

// A project deleted while its film's copy is made: the converter is stopped, what it wrote goes,
// and the attempt that waited for its turn writes no copy after the delete.
TEST_F(PlaybackCopyTest, ADeleteDuringAFilmsCopyStopsItAndLeavesNoCopy) {
  const auto source = dirs_ / "board-meeting.wmv";
  // Forty seconds of 640x480 film give the conversion enough work to still be running when the
  // delete arrives. A short clip could be finished before that.
  const int made = std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                "testsrc=size=640x480:rate=25:duration=40 -f lavfi -i "
                                "sine=duration=40 -c:v wmv2 -c:a wmav2 '" +
                                source.string() + "'")
                                   .c_str());
  ASSERT_EQ(made, 0);
  const std::string kJob = "job-deleted-while-copied";
  // Two requests for one job: one converts while the other waits for the lock. The delete has to
  // reach both, so neither may return a copy.
  auto copying = asio::co_spawn(
      runtime_.executor(), ensure_playback_copy(runtime_, turns_, kJob, source), asio::use_future);
  auto waiting = asio::co_spawn(
      runtime_.executor(), ensure_playback_copy(runtime_, turns_, kJob, source), asio::use_future);
  const auto partial =
      util::playback_dir() / (playback_copy_name(kJob, source, PlaybackCopy::video) + ".partial");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The partial file is the sign that the converter has begun writing. Polling is bounded at 60
  // seconds so that a conversion that does not start fails the test instead of hanging it.
  while (!std::filesystem::exists(partial) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(partial)) << "the copy never started";
  const auto deleted_at = std::chrono::steady_clock::now();
  remove_playback_copies(kJob);
  // Getting the source back shows that the interrupted conversion was treated as having no copy.
  // The time check that follows tells a stopped converter from one that was left to run on.
  EXPECT_EQ(copying.get(), source);
  EXPECT_LT(std::chrono::steady_clock::now() - deleted_at, std::chrono::seconds(10))
      << "the converter was not stopped";
  // Without a check after its wait, this request would find no copy and make a new one for a job
  // that is already deleted.
  EXPECT_EQ(waiting.get(), source);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(util::playback_dir()), {}), 0);
  EXPECT_EQ(records_with(capture_, "playback copy ready").size(), 0u);
}

// The answer that a source needs no copy leaves no file behind, so it has to be remembered in
// another way. Counting the runs of ffmpeg shows whether it was.
TEST_F(PlaybackCopyTest, APlayableSourceIsProbedOnceWhileUnchanged) {
  const auto source = dirs_ / "talk.wav";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.wav"], source);
  ConverterOptions options;
  const auto calls = dirs_ / "calls";
  // The real converter behind a script that counts its runs.
  auto real = find_media_tool("ffmpeg");
  ASSERT_TRUE(real) << real.error();
  // The script appends a line to the calls file, then replaces itself with the real ffmpeg and the
  // same arguments, so the probe's result is genuine.
  options.program =
      fake_converter(dirs_.path(), "ffmpeg",
                     "echo run >> '" + calls.string() + "'; exec '" + real->string() + "' \"$@\"");
  EXPECT_EQ(ensure("job-1", source, options), source);
  EXPECT_EQ(ensure("job-1", source, options), source);
  // The number of lines in the file is the number of runs.
  auto runs = [&] {
    std::ifstream in(calls);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  EXPECT_EQ(runs(), 1);
  // A changed source is another version, probed again.
  std::ofstream(source, std::ios::app) << "tail";
  // The source's size has changed, so the remembered answer no longer applies and the count goes
  // from 1 to 2.
  ensure("job-1", source, options);
  EXPECT_EQ(runs(), 2);
  EXPECT_FALSE(std::filesystem::exists(util::playback_dir()));
}

TEST_F(PlaybackCopyTest, SpawnedCopiesRunDetachedAndOnlyForWhatTheViewCannotPlay) {
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  // The call hands back no result to wait on, so the test has to look at the folder afterwards.
  spawn_playback_copy(runtime_, turns_, "job-1", source);
  spawn_playback_copy(runtime_, turns_, "job-2", GeneratedMedia::get()["tone.m4a"]);
  // The checks have to come after this: before the shutdown returns, the copy could still be in
  // the making.
  runtime_.shutdown();  // waits for the detached task
  const auto copy = util::playback_dir() / playback_copy_name("job-1", source);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy));
  // One entry means that the M4A, which plays as it is, got no copy and that no partial file
  // remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(util::playback_dir()), {}), 1);
}

}  // namespace
}  // namespace tolvanmere::media
