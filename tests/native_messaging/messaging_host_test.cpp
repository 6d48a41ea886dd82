// The native-messaging host: which tab addresses are meetings, the frame loop over real pipes with
// its acknowledgements and errors, and the presence file it keeps for meeting detection.
#include "native_messaging/messaging_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "native_messaging/presence.hpp"
#include "support/test_support.hpp"
#include "util/paths.hpp"

namespace tolvanmere::native_messaging {
namespace {

using tolvanmere::testing::read_file;
using tolvanmere::testing::TempAppDirs;

// Each row pairs an address with the label it must give. The host alone is not enough:
// meet.google.com/new and zoom.us/pricing give none, while the same services' room paths do. A
// service's name inside another site's path does not count either, and an empty address simply has
// no label.
TEST(MeetingUrls, AreClassifiedByTheFirstRuleThatDecides) {
  struct Case {
    std::string url;
    // Empty when the address is not a meeting room.
    std::optional<std::string_view> label;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij", "Google Meet"},
      {"https://meet.google.com/landing?authuser=0", std::nullopt},
      {"https://meet.google.com/new", std::nullopt},
      {"https://meet.google.com", std::nullopt},
      {"https://us02web.zoom.us/wc/123456/join", "Zoom (Web)"},
      {"https://example.zoom.us/j/987?pwd=x", "Zoom (Web)"},
      {"https://zoom.us/pricing", std::nullopt},
      {"https://teams.microsoft.com/meet/193?p=x", "Teams (Web)"},
      {"https://teams.microsoft.com/v2/chat", std::nullopt},
      {"https://teams.live.com/meet/9312", "Teams (Web)"},
      {"https://app.whereby.com/room-a", "Whereby"},
      {"https://whereby.com/room/standup", "Whereby"},
      {"https://meet.jit.si/TeamSync", "Jitsi"},
      {"https://meet.jit.si/", std::nullopt},
      {"https://acme.webex.com/meet/anna", "Webex (Web)"},
      {"https://acme.webex.com/webappng/sites/x", "Webex (Web)"},
      {"https://acme.webex.com/docs", std::nullopt},
      {"https://around.co/r/daily", "Around"},
      {"https://example.org/meet.google.co", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the address is
  // printed to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(classify_meeting_url(c.url), c.label) << c.url;
}

// Builds one message as the host reads it: a four-byte length, lowest byte first, then the
// payload. A payload of 300 bytes starts with 2C 01 00 00, as 300 = 0x012C.
std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The braces make a string of exactly four characters, zero bytes included; going through a C
  // string would stop at the first zero. The shift binds tighter than the mask, so every byte is
  // shifted first and cut afterwards.
  std::string out{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                  static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
  return out + std::string(payload);
}

// `bytes` counts the payload without its length prefix. The output is compared byte for byte, so
// the key order and the lack of blanks matter here: ack(2) is a 24-byte JSON text behind its own
// prefix.
std::string ack(std::size_t bytes) {
  return frame(R"({"bytes":)" + std::to_string(bytes) + R"(,"type":"ack"})");
}

// The temporary this process writes the presence file through.
std::string own_temporary(BrowserKind browser) {
  // The process id matches because the tests call the writer in their own process; a writer
  // started as a separate program would use another name.
  return meeting_extension_status_path(browser).string() + ".tmp-" + std::to_string(::getpid());
}

// Parsing throws on malformed text, so a half-written file fails the calling test instead of
// passing as an empty record.
nlohmann::json presence(BrowserKind browser) {
  return nlohmann::json::parse(read_file(meeting_extension_status_path(browser)));
}

// Runs the loop on `input` through real pipes; what it answered, logged and returned.
struct HostRun {
  Status result;
  std::string out;
  std::string log;
};

// The host runs on the calling thread while one helper thread feeds its input and another drains
// its output. A pipe holds a limited amount, so writing a large frame before anyone reads it would
// block for ever.
HostRun run_host(BrowserKind browser, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // The captures by reference stay valid because both threads are joined before this function
  // returns.
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // A write may take only part of what is offered, so the view shrinks by the accepted count
      // until nothing is left. Closing the write end afterwards is what the host sees as the end
      // of its input.
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  // Only the reader thread touches this until it is joined, so it needs no lock.
  std::string answered;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answered.append(buffer, n);
  });
  char* log_text = nullptr;
  std::size_t log_size = 0;
  // The stream grows a buffer in memory; `log_text` and `log_size` are dependable only after a
  // flush or close, which is why the log is closed before it is copied.
  std::FILE* log = ::open_memstream(&log_text, &log_size);
  HostRun run;
  run.result = run_native_messaging_host(browser, in[0], out[1], log);
  std::fclose(log);
  run.log.assign(log_text, log_size);
  // The buffer belongs to the caller once the stream is closed, and the text has been copied by
  // now.
  std::free(log_text);
  ::close(in[0]);
  ::close(out[1]);
  // The joins must follow the closes: the reader stops only when the last write end of the output
  // pipe is gone, and would otherwise wait for ever.
  feeder.join();
  reader.join();
  ::close(out[0]);
  run.out = answered;
  return run;
}

// The open tabs live outside the fixture, in state shared by the whole process, so they are
// cleared on both sides of a test. `dirs_` exists before SetUp runs and is destroyed after
// TearDown.
class HostLoop : public ::testing::Test {
 protected:
  void SetUp() override { clear_meeting_tabs(); }
  void TearDown() override { clear_meeting_tabs(); }
  TempAppDirs dirs_;
};

TEST_F(HostLoop, KeepsTheTabsInThePresenceFileAndAcknowledgesEveryFrame) {
  // The first two messages show that the host name may be in capitals, that keys may come in any
  // order and that an unknown key is ignored. Messages 3 to 6 are refused: a tab id given as text,
  // one of 2^63, which is one past the signed 64-bit range, text that is not JSON, and an empty
  // payload.
  const std::string messages[] = {
      R"({"type":"meeting_entered","tab_id":7,"url":"https://US02WEB.ZOOM.US/wc/1/join"})",
      R"({"tab_id":9,"url":"https://meet.google.com/abc","type":"meeting_entered","extra":1})",
      R"({"type":"meeting_left","tab_id":9})",
      R"({"type":"meeting_entered","tab_id":"7","url":"https://meet.google.com/x"})",
      R"({"type":"meeting_entered","tab_id":9223372036854775808,"url":"https://meet.google.com/x"})",
      "not json",
      "",
      R"({"type":"meeting_entered","tab_id":7,"url":"https://example.org/"})",
      R"({"type":"meeting_left","tab_id":12345})",
  };
  std::string input, expected;
  // Refused messages are acknowledged like the others, so a bad message does not end the loop. The
  // empty one is answered with a count of 0.
  for (const auto& m : messages) {
    input += frame(m);
    expected += ack(m.size());
  }
  const HostRun run = run_host(BrowserKind::edge, input);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.out, expected);
  // The log gives the size of a refused message and not its content; "not json" is logged as an
  // 8-byte message.
  auto unrecognised = [&](std::size_t i) {
    return "[native-messaging-host] ignoring an unrecognised " +
           std::to_string(messages[i].size()) + "-byte message\n";
  };
  // The whole log is compared, so an additional line would fail too. Leaving is logged even for
  // tab 12345, which never entered a meeting.
  EXPECT_EQ(run.log,
            "[native-messaging-host] tab 7 entered Zoom (Web)\n"
            "[native-messaging-host] tab 9 entered Google Meet\n"
            "[native-messaging-host] tab 9 left its meeting\n" +
                unrecognised(3) + unrecognised(4) + unrecognised(5) + unrecognised(6) +
                "[native-messaging-host] tab 7 is not a room we recognise\n"
                "[native-messaging-host] tab 12345 left its meeting\n");
  // Tab 7 left for an ordinary page: no meeting remains.
  EXPECT_EQ(presence(BrowserKind::edge)["label"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(own_temporary(BrowserKind::edge)));
}

// "Google Meet" sorts before "Zoom (Web)", so the label of tab 2 is published although tab 1
// entered first.
TEST_F(HostLoop, TheSmallestLabelWinsWhileTabsAreOpen) {
  const HostRun run = run_host(
      BrowserKind::chrome,
      frame(R"({"type":"meeting_entered","tab_id":1,"url":"https://a.zoom.us/j/1"})") +
          frame(R"({"type":"meeting_entered","tab_id":2,"url":"https://meet.google.com/q"})"));
  ASSERT_TRUE(run.result) << run.result.error();
  const auto file = presence(BrowserKind::chrome);
  EXPECT_EQ(file["label"], "Google Meet");
  EXPECT_EQ(file.begin().key(), "label");  // the keys in their fixed order
  // The times are compared as doubles because EXPECT_NEAR takes doubles; a minute of leeway covers
  // a slow run.
  EXPECT_NEAR(static_cast<double>(file["updated_at_ms"].get<std::uint64_t>()),
              static_cast<double>(wall_clock_ms()), 60'000.0);
  // Tab 1 is still known after the host has returned. Removing tab 2 changes only the list, and
  // the publish call brings the file up to date.
  remove_meeting_tab(2);
  publish_meeting_extension_status(BrowserKind::chrome);
  EXPECT_EQ(presence(BrowserKind::chrome)["label"], "Zoom (Web)");
}

// Input that stops between frames or inside a length is a normal end, while input that stops
// inside a promised payload is an error. The strings with zero bytes are built with an explicit
// size, since they would otherwise be cut at the first zero.
TEST_F(HostLoop, EndsAsTheInputAndTheFramesSay) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> error;  // none: a normal end
    std::string out;
  };
  // Round brackets give this many blanks; braces would make a two-character list. Blanks are no
  // message, yet the frame is within the limit and is acknowledged. The refused length is
  // 0x00100001, or 1048577, and the last row promises 10 bytes but delivers 4.
  const std::string exactly(kMaxExtensionFrame, ' ');
  const Case cases[] = {
      {"no input at all", "", std::nullopt, ""},
      {"input ending inside a length", std::string("\x05\x00", 2), std::nullopt, ""},
      {"a frame of exactly the limit", frame(exactly), std::nullopt, ack(kMaxExtensionFrame)},
      {"a frame over the limit", std::string("\x01\x00\x10\x00", 4) + "{}",
       "message too large: 1048577 bytes", ""},
      {"input ending inside a payload", std::string("\x0a\x00\x00\x00{\"ty", 8),
       "read payload: the input ended inside a message", ""},
  };
  for (const auto& c : cases) {
    const HostRun run = run_host(BrowserKind::firefox, c.input);
    if (c.error) {
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_EQ(run.result.error().text(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(run.result) << c.name << ": " << run.result.error();
    }
    // Checked for failing rows as well: a frame that cannot be read gets no acknowledgement.
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

// The output pipe loses its read end before the host starts, so the first attempt to answer must
// fail and be reported.
TEST_F(HostLoop, AClosedOutputEndsTheLoopWithTheWriteError) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  // Six bytes fit into the empty pipe, so they can be written before the host reads and no feeder
  // thread is needed.
  const std::string input = frame("{}");
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::FILE* log = std::fopen("/dev/null", "w");
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignoring
  // it turns the failure into an ordinary write error the host can return.
  std::signal(SIGPIPE, SIG_IGN);
  const Status result = run_native_messaging_host(BrowserKind::brave, in[0], out[1], log);
  std::fclose(log);
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_FALSE(result);
  // Only the start is compared, as the rest is the cause of the failed write.
  EXPECT_TRUE(result.error().text().starts_with("write ack len: ")) << result.error();
}

// These tests call the file's reader and writer directly and never touch the list of tabs, so
// there is nothing to clear. GoogleTest builds a new fixture, with new folders, for each test.
class PresenceFile : public ::testing::Test {
 protected:
  TempAppDirs dirs_;
};

TEST_F(PresenceFile, IsWrittenPrivatelyAndNeverThroughALink) {
  write_meeting_extension_status(BrowserKind::arc, "Jitsi");
  const auto dir = util::app_data_dir();
  // The word `struct` is needed because `stat` also names the function called below.
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode carries beside the permissions. The folder is
  // open to its owner only, and so is the file, which has no execute bit.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(meeting_extension_status_path(BrowserKind::arc).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted where the temporary file goes is replaced, never written through.
  const auto target = dirs_.path() / "victim";
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
  const std::string temp = own_temporary(BrowserKind::arc);
  ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
  // No label is given, so the record changes from "Jitsi" to null; that proves this second write
  // did reach the file.
  write_meeting_extension_status(BrowserKind::arc, std::nullopt);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(presence(BrowserKind::arc)["label"], nullptr);
  // symlink_status looks at the name itself instead of following it, so a link left behind would
  // be found wherever it points.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
}

TEST_F(PresenceFile, DetectionBelievesCurrentFilesInBrowserOrder) {
  // Writes the text as given, so a test can choose the time or break the JSON. It creates the
  // folder itself because the real writer has not run here.
  auto put = [](BrowserKind browser, const std::string& body) {
    std::filesystem::create_directories(util::app_data_dir());
    std::FILE* f = std::fopen(meeting_extension_status_path(browser).c_str(), "w");
    std::fputs(body.c_str(), f);
    std::fclose(f);
  };
  // Times are in milliseconds. An age of 10000000 - 9910000 = 90000 still counts as current, and
  // one millisecond more does not.
  const std::uint64_t now = 10'000'000;
  // With no presence file at all the answer is simply empty.
  EXPECT_EQ(meeting_label_from_extensions(now), std::nullopt);
  put(BrowserKind::firefox, R"({"label":"Whereby","updated_at_ms":9910000})");  // 90 s: current
  put(BrowserKind::edge, R"({"label":"Jitsi","updated_at_ms":9909999})");       // 90.001 s: stale
  put(BrowserKind::chrome, R"({"label":null,"updated_at_ms":10000000})");
  put(BrowserKind::chromium, "{not json");
  // Chrome's null label, Chromium's broken file and Edge's stale one are passed over without
  // ending the search, which then reaches Firefox.
  EXPECT_EQ(meeting_label_from_extensions(now), "Whereby");
  // Five seconds ahead of `now`: a plain unsigned subtraction would wrap to a huge age and make
  // this look stale. Brave is read before Firefox, so its label wins although both are current.
  put(BrowserKind::brave, R"({"label":"Around","updated_at_ms":10005000})");  // ahead: current
  EXPECT_EQ(meeting_label_from_extensions(now), "Around");
}

// A record is an object with named fields or an array of label and time. The label may be missing
// from an object, the time may not. Repeated keys, a negative or fractional time, a label that is
// not text, an array of another length and trailing text are refused.
TEST_F(PresenceFile, TheReaderTakesBothFormsAndRefusesWhatIsNotARecord) {
  struct Case {
    std::string body;
    std::optional<std::optional<std::string>> label;  // none: the file is refused
  };
  // The delimiter `j` is needed because "Zoom (Web)" contains a bracket followed by a quote, which
  // would end a plain raw string.
  const std::vector<Case> cases = {
      {R"j({"label":"Zoom (Web)","updated_at_ms":5})j", std::optional<std::string>("Zoom (Web)")},
      {R"j({"updated_at_ms":5})j", std::optional<std::string>()},
      {R"j({"updated_at_ms":5,"label":null,"tab":7,"extra":{"a":[1]}})j",
       std::optional<std::string>()},
      {R"j(["Teams (Web)",5])j", std::optional<std::string>("Teams (Web)")},
      {R"j([null,5])j", std::optional<std::string>()},
      {R"j({"label":"Zoom"})j", std::nullopt},
      {R"j({"label":"Zoom","updated_at_ms":5,"label":"Meet"})j", std::nullopt},
      {R"j({"updated_at_ms":5,"updated_at_ms":6})j", std::nullopt},
      {R"j({"label":"Zoom","updated_at_ms":-1})j", std::nullopt},
      {R"j({"label":"Zoom","updated_at_ms":5.0})j", std::nullopt},
      {R"j({"label":7,"updated_at_ms":5})j", std::nullopt},
      {R"j(["Zoom"])j", std::nullopt},
      {R"j(["Zoom",5,6])j", std::nullopt},
      {R"j({"label":"Zoom","updated_at_ms":5} x)j", std::nullopt},
      {"", std::nullopt},
  };
  std::filesystem::create_directories(util::app_data_dir());
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(meeting_extension_status_path(BrowserKind::brave), std::ios::trunc) << c.body;
    auto status = read_meeting_extension_status(BrowserKind::brave);
    if (!c.label) {
      ASSERT_FALSE(status) << c.body;
      EXPECT_TRUE(status.error().text().starts_with("parse ")) << status.error();
      continue;
    }
    ASSERT_TRUE(status) << c.body << ": " << status.error();
    // Taking off the outer optional leaves the expected label, which may itself be empty.
    EXPECT_EQ(status->label, *c.label) << c.body;
    EXPECT_EQ(status->updated_at_ms, 5u) << c.body;
  }
  // A fresh file without a label names no meeting, and the next browser is read.
  const std::uint64_t now = 10'000'000;
  std::ofstream(meeting_extension_status_path(BrowserKind::brave), std::ios::trunc)
      << R"({"updated_at_ms":10000000})";
  // Brave's record has age 0 but no label, so Arc's is used: array form and 10 seconds old.
  std::ofstream(meeting_extension_status_path(BrowserKind::arc), std::ios::trunc)
      << R"(["Jitsi",9990000])";
  EXPECT_EQ(meeting_label_from_extensions(now), "Jitsi");
}

// One lookup ignores case and returns nothing for an unknown name; the other takes the exact
// lower-case spelling and returns an error listing the names it accepts.
TEST(BrowserNames, CommandLineIsLenientAndArgumentsAreExact) {
  EXPECT_EQ(browser_kind_from_text("FireFox"), BrowserKind::firefox);
  EXPECT_EQ(browser_kind_from_text("opera"), std::nullopt);
  EXPECT_EQ(browser_kind_from_name("edge"), BrowserKind::edge);
  auto refused = browser_kind_from_name("Chrome");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "unknown variant `Chrome`, expected one of `chrome`, `chromium`, `edge`, `brave`, "
            "`arc`, `firefox`, `safari`");
  EXPECT_EQ(browser_display_name(BrowserKind::firefox), "Firefox");
}

}  // namespace
}  // namespace tolvanmere::native_messaging
