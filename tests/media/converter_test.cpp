// The converter invocation: where ffmpeg is found, which inputs are refused before any process
// starts, and how probes and decodes fail, time out and stop, with stand-in converters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/converter.hpp"
#include "media/decode.hpp"
#include "media/playback.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"

namespace tolvanmere::media {
namespace {

using namespace std::chrono_literals;
using tolvanmere::testing::fake_converter;
using tolvanmere::testing::GeneratedMedia;
using tolvanmere::testing::process_ends;
using tolvanmere::testing::read_file;
using tolvanmere::testing::TempDir;
using tolvanmere::testing::write_file;

TEST(FindMediaTool, BesideTheProgramFirstThenAbsolutePathEntries) {
  TempDir dir;
  for (const char* sub : {"beside", "empty", "on_path", "relative"}) {
    std::filesystem::create_directory(dir / sub);
  }
  const auto beside = fake_converter(dir / "beside", "ffmpeg", "exit 0");
  const auto on_path = fake_converter(dir / "on_path", "ffmpeg", "exit 0");
  // This file has the right name but no execute permission. It stands both beside the program and
  // first in the path list, so a lookup that tested only for existence would stop here.
  write_file(dir / "empty" / "ffmpeg", "not executable");
  const std::string path_list =
      (dir / "empty").string() + ":relative:" + (dir / "on_path").string();

  EXPECT_EQ(find_media_tool("ffmpeg", dir / "beside", path_list), beside);
  EXPECT_EQ(find_media_tool("ffmpeg", dir / "empty", path_list), on_path);

  // A relative entry is never searched, even when the current folder has the program.
  fake_converter(dir / "relative", "ffmpeg", "exit 0");
  // The current folder belongs to the whole process. It is put back before the assertions, because
  // a failing ASSERT leaves the test at once and later tests would run in a removed folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // From here `relative` resolves to a folder that does hold an executable ffmpeg, so a hit would
  // mean the entry was searched. The empty entry and the dot are relative forms too.
  auto none = find_media_tool("ffmpeg", dir / "empty", "relative::.");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "ffmpeg not found beside the program (" + (dir / "empty").string() + ") or on PATH");
}

// Every input that must never reach the converter, with the text that refuses it.
struct RefusedInput {
  std::filesystem::path path;
  std::string text;
};

std::vector<RefusedInput> refused_inputs(const TempDir& dir) {
  // Nothing ever writes to this pipe, so merely opening it for reading would block. The refusal
  // has to come from the file type.
  const auto fifo = dir / "pipe.wav";
  ::mkfifo(fifo.c_str(), 0600);
  std::vector<RefusedInput> cases;
  for (const std::string url :
       {"http://127.0.0.1:9/a.mp3", "https://example.invalid/a.wav", "concat:/a.wav|/b.wav",
        "subfile,,start,0,end,10,,:/etc/passwd", "data:audio/wav;base64,AAAA", "file:/etc/passwd",
        "pipe:0", "tcp://127.0.0.1:9"}) {
    cases.push_back({url, "input is a URL, not a local file: " + url});
  }
  cases.push_back({dir / "missing.wav", "input file not found: " + (dir / "missing.wav").string()});
  // A folder exists, yet it gets the same text as a missing file; the device and the pipe below
  // get a text of their own.
  cases.push_back({dir.path(), "input file not found: " + dir.path().string()});
  cases.push_back({"/dev/zero", "input is not a regular file: /dev/zero"});
  cases.push_back({fifo, "input is not a regular file: " + fifo.string()});
  return cases;
}

TEST(ConverterInput, RefusedBeforeAnyProcessStarts) {
  TempDir dirs;
  // The stand-in leaves a mark when it is run at all.
  const auto mark = dirs / "converter-ran";
  DecodeOptions options;
  options.program = fake_converter(dirs.path(), "ffmpeg", "touch '" + mark.string() + "'");
  for (const auto& c : refused_inputs(dirs)) {
    auto probe = probe_media(c.path, options);
    ASSERT_FALSE(probe) << c.path;
    EXPECT_EQ(probe.error().text(), c.text);
    auto decoded = decode_audio(c.path, options);
    ASSERT_FALSE(decoded) << c.path;
    // One kind covers URLs, missing files and special files alike; the text alone tells them
    // apart.
    EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), DecodeErrorKind::input_not_found);
    EXPECT_EQ(decoded.error().text(), c.text);
  }
  // Looked at after the whole loop: a single start by either function, for any input, would have
  // left the mark.
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(ConverterInput, ALocalFileReachesFfmpegAsAnAbsoluteFileUrlWithTheWhitelist) {
  TempDir dir;
  const auto media = dir / "talk.wav";
  write_file(media, "RIFF");
  // The stand-in prints its arguments as an error and fails.
  DecodeOptions options;
  // Each argument goes on its own line to stderr, which the exit error carries in its text. The
  // comparison below therefore fixes every argument and its order.
  options.program = fake_converter(dir.path(), "ffmpeg", "printf '%s\\n' \"$@\" >&2; exit 1");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The path is given relative to the moved current folder, so the full path expected below shows
  // that it was resolved before ffmpeg saw it.
  auto decoded = decode_audio("./talk.wav", options);
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), DecodeErrorKind::exit_status);
  EXPECT_EQ(decoded.error().text(),
            "ffmpeg exited with status 1: -hide_banner\n-loglevel\nerror\n-nostdin\n"
            "-protocol_whitelist\nfile\n-i\nfile:" +
                media.string() + "\n-f\nf32le\n-ac\n1\n-ar\n16000\n-\n");
}

TEST(DecodeErrors, EachConverterFailureHasItsKindAndText) {
  TempDir dir;
  const auto media = dir / "in.wav";
  write_file(media, "RIFF");
  struct Case {
    std::string script;
    DecodeErrorKind kind;
    std::string text;
  };
  // A script that kills itself has no exit code, which is reported as -1, and its stderr is empty,
  // so nothing follows the colon.
  const std::vector<Case> cases = {
      {"echo 'in.wav: Invalid data found' >&2; exit 1", DecodeErrorKind::exit_status,
       "ffmpeg exited with status 1: in.wav: Invalid data found\n"},
      {"kill -KILL $$", DecodeErrorKind::exit_status, "ffmpeg exited with status -1: "},
      {"printf abcde", DecodeErrorKind::odd_byte_count,
       "ffmpeg produced an odd byte count (5) \u2014 not a multiple of 4"},
      {"printf 0123456789abcdef", DecodeErrorKind::too_long,
       "ffmpeg produced more than 8 bytes of samples: media this long is not supported"},
  };
  for (const auto& c : cases) {
    DecodeOptions options;
    options.program = fake_converter(dir.path(), "ffmpeg", c.script);
    // Eight bytes hold two samples. The 5-byte script stays under the limit and fails because 5
    // leaves 1 over when divided by 4; the 16-byte script goes past the limit, though 16 is a
    // whole number of samples.
    options.max_bytes = 8;
    auto decoded = decode_audio(media, options);
    ASSERT_FALSE(decoded) << c.script;
    EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), c.kind) << c.script;
    EXPECT_EQ(decoded.error().text(), c.text);
  }

  // A program that cannot be started is told apart from one that ran and failed: it gives its own
  // kind and the system's error text instead of an exit status.
  DecodeOptions missing;
  missing.program = dir / "no-ffmpeg";
  auto decoded = decode_audio(media, missing);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), DecodeErrorKind::sidecar_spawn);
  EXPECT_EQ(decoded.error().text(), "ffmpeg sidecar spawn failed: " + missing.program->string() +
                                        ": No such file or directory");
}

TEST(DecodeErrors, LineEndBytesInSamplesArriveUnchanged) {
  TempDir dir;
  const auto media = dir / "in.wav";
  write_file(media, "RIFF");
  DecodeOptions options;
  // Two samples whose bytes are line feeds and carriage returns.
  options.program =
      fake_converter(dir.path(), "ffmpeg", "printf '\\012\\015\\012\\015\\015\\015\\012\\012'");
  auto raw = run_ffmpeg_decode(media, {}, {"-f", "f32le", "-"}, options);
  ASSERT_TRUE(raw) << raw.error().text();
  ASSERT_EQ(raw->samples.size(), 2u);
  // The bits are compared, not the float values, so that one changed byte shows.
  std::uint32_t bits[2];
  std::memcpy(bits, raw->samples.data(), sizeof bits);
  // The bytes arrive as 0A 0D 0A 0D and read as a little-endian word give 0x0D0A0D0A. Line-end
  // translation on the pipe would change or drop some of them.
  EXPECT_EQ(bits[0], 0x0D0A0D0Au);
  EXPECT_EQ(bits[1], 0x0A0A0D0Du);
}

TEST(DecodeErrors, SamplesSplitAcrossReadsArriveWhole) {
  TempDir dir;
  const auto media = dir / "in.wav";
  write_file(media, "RIFF");
  DecodeOptions options;
  // 1.0 and -2.0 as little-endian floats, written in pieces that cut through both samples; then
  // five bytes in two pieces, whose odd tail is refused.
  options.program =
      fake_converter(dir.path(), "ffmpeg",
                     "printf '\\000\\000'; sleep 0.2; printf '\\200\\077\\000\\000'; sleep 0.2; "
                     "printf '\\000\\300'");
  auto raw = run_ffmpeg_decode(media, {}, {"-f", "f32le", "-"}, options);
  ASSERT_TRUE(raw) << raw.error().text();
  // The first piece brings 00 00, and the next starts with 80 3F, which completes 0x3F800000, or
  // 1.0. Its last two bytes, 00 00, wait for 00 C0 from the third piece to make 0xC0000000, or
  // -2.0.
  EXPECT_EQ(raw->samples, (std::vector<float>{1.0f, -2.0f}));
  // The peak is a magnitude: it comes from the negative sample.
  EXPECT_EQ(raw->peak, 2.0f);

  options.program = fake_converter(dir.path(), "ffmpeg",
                                   "printf '\\000\\000\\200'; sleep 0.2; printf '\\077\\001'");
  // Three bytes and then two: the first four make 1.0 and the byte 01 is left over. The count in
  // the error is the total of 5 over both pieces.
  auto odd = run_ffmpeg_decode(media, {}, {"-f", "f32le", "-"}, options);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind<DecodeErrorKind>(), DecodeErrorKind::odd_byte_count);
  EXPECT_EQ(odd.error().text(), "ffmpeg produced an odd byte count (5) \u2014 not a multiple of 4");
}

// A stand-in that writes its own id and its sleeping child's id to `pids`, then waits.
std::filesystem::path hanging_converter(const TempDir& dir, const std::filesystem::path& pids) {
  // The ids go to a temporary name that is then renamed, so whoever sees `pids` exist can read
  // both of them. `wait` keeps the shell alive as long as its sleep, which has inherited the
  // script's output streams.
  return fake_converter(dir.path(), "ffmpeg",
                        "echo 'Input #0, wav' >&2; sleep 30 & echo $$ $! > '" + pids.string() +
                            ".tmp'; mv '" + pids.string() + ".tmp' '" + pids.string() + "'; wait");
}

// The shell's own id comes first, then that of its sleeping child.
std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::istringstream in(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(ProbeLimits, AConverterThatNeverEndsIsKilledAtTheLimit) {
  TempDir dir;
  const auto media = dir / "in.mov";
  write_file(media, "moov");
  const auto pids = dir / "pids";
  ConverterOptions options;
  options.program = hanging_converter(dir, pids);
  log::Capture capture;
  auto probe = probe_media(media, options, 400ms);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().text(), "ffmpeg did not read the file header within 0.4 s");
  std::vector<log::Record> records;
  // Other parts of the program may log during the probe, so only records of the media target are
  // counted.
  for (auto& record : capture.records()) {
    if (record.target == kMediaTarget) records.push_back(record);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "media probe gave up");
  // The file is named by its kind only: its name is often a person's.
  EXPECT_EQ(records[0].fields[0].name, "file");
  EXPECT_EQ(records[0].fields[0].value, "(.mov)");
  EXPECT_EQ(records[0].fields[1].value, probe.error().text());

  const auto started = read_pids(pids);
  // Without this check an empty list would let the loop below pass with nothing tested.
  ASSERT_EQ(started.size(), 2u);
  // Both processes must go, not just the shell. The sleep would last 30 seconds and process_ends
  // gives up after about ten, so an orphan left to finish by itself fails here.
  for (pid_t pid : started) EXPECT_TRUE(process_ends(pid)) << pid;
  EXPECT_EQ(platform::registered_child_count(), 0u);
}

TEST(ProbeLimits, StopRequestsEndProbesAndDecodesAtOnce) {
  TempDir dir;
  const auto media = dir / "in.wav";
  write_file(media, "RIFF");
  for (bool decode : {false, true}) {
    // Each round needs its own file: one left from the first round would let the stopper fire
    // before the second converter had started.
    const auto pids = dir / (decode ? "decode-pids" : "probe-pids");
    std::stop_source stop;
    DecodeOptions options;
    options.program = hanging_converter(dir, pids);
    options.stop = stop.get_token();
    // Waiting for the ids makes the stop request meet a converter that is already running, not one
    // still to be launched.
    std::jthread stopper([&] {
      while (!std::filesystem::exists(pids)) std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    if (decode) {
      auto decoded = decode_audio(media, options);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind<DecodeErrorKind>(), DecodeErrorKind::cancelled);
    } else {
      auto probe = probe_media(media, options);
      ASSERT_FALSE(probe);
      EXPECT_EQ(probe.error().text(), "cancelled");
    }
    stopper.join();
    for (pid_t pid : read_pids(pids)) EXPECT_TRUE(process_ends(pid)) << pid;
  }
  EXPECT_EQ(platform::registered_child_count(), 0u);
}

TEST(ProbeLimits, KillAllAtExitEndsRunningConverters) {
  TempDir dir;
  const auto media = dir / "in.wav";
  write_file(media, "RIFF");
  const auto pids = dir / "pids";
  DecodeOptions options;
  options.program = hanging_converter(dir, pids);
  std::jthread exit_path([&] {
    // The child may write its pid before the parent has registered it.
    while (!std::filesystem::exists(pids) || platform::registered_child_count() == 0)
      std::this_thread::sleep_for(10ms);
    // One converter is registered, although the script has two processes. The last loop of the
    // test checks that the sleep ended as well.
    EXPECT_EQ(platform::kill_all_children(), 1u);
  });
  auto decoded = decode_audio(media, options);
  exit_path.join();
  ASSERT_FALSE(decoded);
  // A converter killed this way is reported like any other that a signal ended, with status -1 and
  // the stderr written so far, not as cancelled.
  EXPECT_EQ(decoded.error().text(), "ffmpeg exited with status -1: Input #0, wav\n");
  for (pid_t pid : read_pids(pids)) EXPECT_TRUE(process_ends(pid)) << pid;
}

// ffmpeg given an input and no output file prints its report and then fails, so a probe that
// trusted the exit status would reject good media.
TEST(ProbeReportFromConverter, ExitStatusIsIgnoredAndTheReportIsRead) {
  TempDir dir;
  const auto media = dir / "in.mov";
  write_file(media, "moov");
  write_file(dir / "report",
             "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mov':\n"
             "  Duration: 00:10:00.00, start: 0.000000, bitrate: 82 kb/s\n"
             "  Stream #0:0[0x1]: Video: h264, yuv420p, 64x48, 69 kb/s, 59.94 fps, 59.94 tbr\n"
             "      timecode        : 00:10:00;00\n"
             "At least one output file must be specified\n");
  ConverterOptions options;
  options.program =
      fake_converter(dir.path(), "ffmpeg", "cat '" + (dir / "report").string() + "' >&2; exit 1");
  auto probe = probe_media(media, options);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->duration_s, 600.0);
  // The report rounds the rate to 59.94; the probe has to turn it back into the exact fraction
  // 60000/1001.
  EXPECT_DOUBLE_EQ(probe->fps, 60000.0 / 1001.0);
  ASSERT_TRUE(probe->timecode);
  EXPECT_EQ(probe->timecode->text, "00:10:00;00");
  // The semicolon marks drop-frame counting. Ten minutes at 60 numbers a second are 36000, less 4
  // skipped in each minute but the tenth, 9 * 4 = 36, which leaves 35964 frames, or about 599.9994
  // seconds.
  EXPECT_DOUBLE_EQ(probe->timecode->offset_seconds, 35964.0 / (60000.0 / 1001.0));
}

}  // namespace
}  // namespace tolvanmere::media
