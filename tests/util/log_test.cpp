/*
 * Drives the logger through its own calls: parsing and applying a filter, formatting one line,
 * keeping the daily file, and writing the record of a dying process. The file tests point
 * init_logging at a temporary directory and read back the file that daily_file_name gives for the
 * present UTC date. Where fields matter apart from the formatted text, a Capture hands over the
 * records themselves. Crashes happen in the child process of a death test, and the parent then
 * reads the log file the child left on disk.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <immintrin.h>
#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>

#include "support/test_support.hpp"
#include "util/json_strict.hpp"
#include "util/signal_stack.hpp"

namespace tolvanmere::log {
namespace {

using namespace std::chrono;
using tolvanmere::testing::read_file;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} +
         microseconds{us};
}

TEST(LogFilter, DefaultFilterDecidesByMostSpecificTarget) {
  // The levels sit on both sides of a threshold: for the app's own target debug passes and trace
  // does not, for hyper::client info passes and debug does not. The ort row refuses info, which
  // hyper::client is allowed, so ort has a stricter rule of its own.
  struct Case {
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {Level::debug, "tolvanmere_offline_lib::settings", true},
      {Level::trace, "tolvanmere_offline_lib::settings", false},
      {Level::debug, "hyper::client", false},
      {Level::info, "hyper::client", true},
      {Level::info, "ort", false},
      {Level::warn, "ort::session", true},
  };
  auto filter = default_filter();
  for (const auto& c : cases) {
    EXPECT_EQ(passes(filter, c.level, c.target), c.written) << c.target;
  }
}

TEST(LogFilter, ParsesDirectivesAndRejectsAnyInvalidOne) {
  // The bare level covers targets that no directive names, so settings is held to warn and its
  // info is refused. The db directive also reaches db::migrations below it. The space after the
  // comma is accepted.
  auto ok = parse_filter("warn, tolvanmere_offline_lib::db=trace");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(passes(*ok, Level::trace, "tolvanmere_offline_lib::db::migrations"));
  EXPECT_FALSE(passes(*ok, Level::info, "tolvanmere_offline_lib::settings"));
  // One bad directive spoils the whole text: the first string begins with a valid info and still
  // yields no filter.
  for (const char* bad : {"info,tolvanmere_offline_lib=loud", "verbose", "=debug", ""}) {
    EXPECT_FALSE(parse_filter(bad)) << bad;
  }
}

TEST(LogLine, FormatsTimeLevelTargetMessageAndFields) {
  Record record{Level::info,
                "tolvanmere_offline_lib::settings",
                "saved",
                {{"path", "/x/settings.json"}, {"bytes", "12"}}};
  // The 42 microseconds are padded to six digits, and the level is padded on the left to five
  // columns, hence two spaces before INFO. Fields follow the message in the order given.
  EXPECT_EQ(format_line(record, utc(2025, 3, 1, 9, 5, 7, 42), false),
            "2025-03-01T09:05:07.000042Z  INFO tolvanmere_offline_lib::settings: saved "
            "path=/x/settings.json bytes=12");
  auto coloured = format_line(record, utc(2025, 3, 1, 9, 5, 7), true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
}

// Only what follows the last dot of the last path component is kept, in its own case. A dot that
// starts the name, ends it or stands in a folder's name gives no extension.
TEST(LogLine, NamesAUsersFileByItsExtensionOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/Intervju Åse Lund.txt", "(.txt)"},
      {"/home/u/Åse.Lund.opptak.M4A", "(.M4A)"},
      {"/home/u/Åse Lund", "(no extension)"},
      {"/home/u/.Åse", "(no extension)"},
      {"/home/u/Åse.d/Lund", "(no extension)"},
      {"/home/u/Åse Lund.", "(no extension)"},
      {"", "(no extension)"},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(log::file_kind(path), kind) << path;
  EXPECT_EQ(log::job_file(std::string("42"), "/x/Åse Lund.docx"), "job 42 (.docx)");
  EXPECT_EQ(log::job_file(std::nullopt, "/x/Åse Lund.docx"), "(.docx)");
}

TEST(LogLine, DailyFileNameFollowsTheUtcDate) {
  // The two instants are one microsecond apart across midnight UTC, so a local time zone or
  // rounding to the nearest second would give a wrong name.
  EXPECT_EQ(daily_file_name(utc(2025, 3, 1, 23, 59, 59, 999999)), "tolvanmere.log.2025-03-01");
  EXPECT_EQ(daily_file_name(utc(2025, 3, 2, 0, 0, 0)), "tolvanmere.log.2025-03-02");
}

TEST(LogInit, WritesRecordsToTheDailyFileWithoutColour) {
  TempDir dir;
  ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  ScopedEnv colour("NO_COLOR", "");
  auto guard = init_logging(dir.path() / "logs");
  ASSERT_TRUE(guard);
  debug("tolvanmere_offline_lib::settings", "debug from the app", {{"n", "1"}});
  debug("somelib", "debug from a library");
  // The guard is still held when the file is read, so the lines have to be pushed out first.
  flush();
  auto text = read_file(dir.path() / "logs" / daily_file_name(system_clock::now()));
  EXPECT_NE(text.find("DEBUG tolvanmere_offline_lib::settings: debug from the app n=1"),
            std::string::npos);
  EXPECT_EQ(text.find("debug from a library"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The log names the user's files: only the user may read it.
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  EXPECT_EQ(mode(dir.path() / "logs"), 0700u);
  EXPECT_EQ(mode(dir.path() / "logs" / daily_file_name(system_clock::now())), 0600u);
  guard.reset();
}

// A reply or a file's text in a message or field is cut, so that one record cannot grow the
// log by megabytes; short values are kept whole.
TEST(LogInit, OversizedMessagesAndFieldsAreCut) {
  TempDir dir;
  ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  ScopedEnv colour("NO_COLOR", "1");
  auto guard = init_logging(dir.path() / "logs");
  ASSERT_TRUE(guard);
  Capture capture;
  const std::string reply(5 * 1024 * 1024, 'r');
  std::string accented;
  for (int i = 0; i < 20000; ++i) accented += "\xC3\xA9";
  ::testing::internal::CaptureStderr();
  warn("tolvanmere_offline_lib::llm", "reply: " + reply, {{"body", reply}, {"short", "kept"}});
  // The leading x puts each two-byte character at an odd offset. A cut after an even number of
  // bytes, say 16384, would then split a character, and the text stays valid UTF-8 only if the cut
  // respects character boundaries.
  warn("tolvanmere_offline_lib::llm", "accented", {{"text", "x" + accented}});
  auto err = ::testing::internal::GetCapturedStderr();
  flush();
  auto text = read_file(dir.path() / "logs" / daily_file_name(system_clock::now()));
  // The first warning carries two oversized values on one line, so the bound holds for a whole
  // record and not just for a single value.
  for (const std::string& written : {err, text}) {
    std::size_t start = 0;
    while (start < written.size()) {
      std::size_t end = written.find('\n', start);
      // Text after the last line break counts as a line too. Without this, start would become npos
      // + 1, which wraps to 0, and the loop would never end.
      if (end == std::string::npos) end = written.size();
      EXPECT_LT(end - start, 40u * 1024) << "a line of " << end - start << " bytes";
      start = end + 1;
    }
    // The body field gives this number, 5 * 1024 * 1024. The message is seven bytes longer because
    // of its "reply: " prefix.
    EXPECT_NE(written.find("(5242880 bytes in all)"), std::string::npos);
  }
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields[1].value, "kept");
  EXPECT_TRUE(util::json_strict::valid_utf8(records[1].fields[0].value));
  EXPECT_LT(records[1].fields[0].value.size(), 17u * 1024);
  guard.reset();
}

TEST(LogInit, UncreatableDirectoryLeavesStandardErrorOnly) {
  TempDir dir;
  // A plain file where a parent directory is needed makes the creation fail whatever rights the
  // user has.
  tolvanmere::testing::write_file(dir.path() / "file", "x");
  ::testing::internal::CaptureStderr();
  auto guard = init_logging(dir.path() / "file" / "logs");
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(guard);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(err.rfind("tolvanmere: cannot create log dir ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(LogInit, InvalidFilterVariableFallsBackToTheDefault) {
  TempDir dir;
  ScopedEnv filter("TOLVANMERE_LOG", "error,tolvanmere_offline_lib=shout");
  auto guard = init_logging(dir.path());
  // The valid error directive alone would refuse debug here, so a pass shows that the whole
  // variable was dropped and not just its bad part.
  EXPECT_TRUE(enabled(Level::debug, "tolvanmere_offline_lib::db"));
  EXPECT_FALSE(enabled(Level::debug, "other"));
}

TEST(LogPanic, ReportedFaultCarriesABacktrace) {
  Capture capture;
  report_panic("boom at task");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tolvanmere_panic");
  EXPECT_EQ(records[0].message, "panic captured");
  ASSERT_EQ(records[0].fields.size(), 2u);
  // The order of the fields matters: the fault's text comes first and the backtrace second, and
  // the periodic tests read the text by this index too.
  EXPECT_EQ(records[0].fields[0].value, "boom at task");
  EXPECT_FALSE(records[0].fields[1].value.empty());
}

TEST(LogPanicDeathTest, TerminateWritesThePanicRecordToTheFileThenAborts) {
  TempDir dir;
  EXPECT_DEATH(
      {
        auto guard = init_logging(dir.path());
        install_panic_hook();
        try {
          throw std::runtime_error("unexpected state");
        } catch (...) {
          // Called inside the handler, where the exception is still the current one, so that the
          // hook can find its text.
          std::terminate();
        }
      },
      "");
  auto text = read_file(dir.path() / daily_file_name(system_clock::now()));
  EXPECT_NE(
      text.find(
          "ERROR tolvanmere_panic: panic captured panic=uncaught exception: unexpected state"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("backtrace=0: "), std::string::npos);
}

// So that the stack ends within milliseconds even where it is unlimited.
void bound_the_stack() {
  constexpr rlim_t kStackBytes = 8 << 20;
  const rlimit bounded{kStackBytes, kStackBytes};
  // An unprivileged process cannot raise a lowered hard limit again, so this belongs in a death
  // test's child and not in the test process itself.
  setrlimit(RLIMIT_STACK, &bounded);
}

// Each call keeps a kilobyte of its own, so the recursion overflows the stack within milliseconds.
[[gnu::noinline]] int overflow_the_stack(int depth) {
  // Being volatile, the array cannot be optimised away. At a kilobyte or more a call, 8 MiB last
  // for at most 8192 calls.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == INT_MAX) return frame[0];
  // The addition after the call keeps it from becoming a tail call, which would reuse one frame
  // and never overflow.
  return overflow_the_stack(depth + 1) + frame[0];
}

#pragma GCC push_options
#pragma GCC target("amx-tile")
// Puts the tiles in use on this thread (palette 1, tile 0 of 16 rows of 64 bytes), so that every
// signal frame after it holds their data; called only where the kernel permitted them.
[[gnu::noipa]] void use_tiles() {
  alignas(64) std::uint8_t config[64] = {1};
  config[16] = 64;
  config[48] = 16;
  // The configuration must be loaded before a tile is touched, as tile instructions fault without
  // one.
  _tile_loadconfig(config);
  _tile_zero(0);
}
#pragma GCC pop_options

// A fault on an overflowed stack leaves the handler no stack to run on unless it has an alternate
// one, and with the tiles permitted the kernel refuses one too small for their larger signal
// frames: either way the record must still reach the file.
void expect_stack_overflow_reported(bool tiles) {
  TempDir dir;
  // The order inside matters: the hook has to be in place before the overflow, and the tiles are
  // put in use last so that the fault's signal frame holds them.
  EXPECT_DEATH(
      {
        bound_the_stack();
        auto guard = init_logging(dir.path());
        install_panic_hook();
        if (tiles) use_tiles();
        overflow_the_stack(0);
      },
      "");
  auto text = read_file(dir.path() / daily_file_name(system_clock::now()));
  EXPECT_NE(text.find("ERROR tolvanmere_panic: panic captured panic=fatal signal 11"),
            std::string::npos)
      << text;
}

TEST(LogPanicDeathTest, StackOverflowWritesThePanicRecordToTheFile) {
  expect_stack_overflow_reported(false);
}

TEST(LogPanicDeathTest, StackOverflowWithTilesInUseWritesThePanicRecordToTheFile) {
  // Without the kernel's grant the tile instructions would raise a fault of their own before the
  // recursion began.
  if (!util::tile_state_permitted())
    GTEST_SKIP() << "this processor has no AMX tile state the kernel grants";
  expect_stack_overflow_reported(true);
}

}  // namespace
}  // namespace tolvanmere::log
