/*
 * Checks the diagnostics export by writing a zip to a temporary folder, opening it again and
 * comparing its entries. The fixture points the state, data and temporary folders into that place,
 * so the logs found are the ones a test has put there. The report is the first entry and the log
 * copies follow under logs/, with coded personal data and known secrets replaced on the way. Some
 * tests call export_diagnostics directly, others go through the command table with an app that
 * manages the library state. The report text and its time format are also checked alone with fixed
 * values.
 */
#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "db/pii_rows.hpp"
#include "pii/normalize.hpp"
#include "pii/privacy_registry.hpp"
#include "support/library_builder.hpp"
#include "support/pii_entity_rows.hpp"
#include "support/test_support.hpp"
#include "support/zip_entries.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::commands {
namespace {

using namespace diagnostics;

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::fill_disk;
using testing::full_disk;
using testing::pii_entity_row;
using testing::read_file;
using testing::read_zip_entries;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

using Entry = testing::ZipEntry;

// A final line end adds no empty line, so "a\nb\n" counts as two. The line counts expected of the
// report depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run. Such bytes hardly compress, which keeps an archive about as large as its input.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Members are built in the order of their declaration, and that order matters: the folder exists
// first, then the variables point into it, and only then is the log path asked for.
class ExportDiagnostics : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv state{"XDG_STATE_HOME", (tmp / "state").string()};
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  ScopedEnv temp{"TMPDIR", tmp.path().string()};
  // Only the path is set. Tests that want logs create the folder themselves, and the ones without
  // logs rely on its absence.
  fs::path logs = util::log_dir();
  fs::path dest = tmp / "out.zip";

  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // one. An archive without entries gives an empty Entry, so the caller fails on its own checks
  // instead of reading past the end.
  Entry export_and_read_first() {
    auto size = export_diagnostics(dest.string());
    EXPECT_TRUE(size) << size.error();
    auto entries = read_zip_entries(dest);
    EXPECT_FALSE(entries.empty());
    return entries.empty() ? Entry{} : entries.front();
  }
};

// A support archive of a library whose registry codes a person, her e-mail and phone: no form of
// them stays in any log line, whatever the line does around them.
TEST_F(ExportDiagnostics, WritesTheLibrarysCodedEntitiesAsTheirCodesInEveryLog) {
  auto opened = db::open_library(tmp / "library.sqlite3");
  ASSERT_TRUE(opened) << opened.error();
  db::Connection conn = std::move(*opened);
  testing::LibraryBuilder(conn).job("j1", {{"name", "Intervju Åse Lund"}, {"status", "done"}});
  // Three entities are coded and one is only suggested. The suggested one has to stay readable in
  // the logs and must not be counted.
  const std::vector<db::PiiEntityRow> entities = {
      pii_entity_row("person-1", "P1", "PERSON", "coded", {"Åse Lund", "Åse", "Lund"}),
      pii_entity_row("email-1", "E1", "EMAIL", "coded", {"ase.lund@example.no"}),
      pii_entity_row("phone-1", "T1", "PHONE", "coded", {"22 33 44 55"}),
      pii_entity_row("person-2", "P2", "PERSON", "suggested", {"Per Berg"}),
  };
  ASSERT_TRUE(
      db::write_pii_rows(conn, "j1", {"{}", "{}", std::nullopt, std::nullopt, 0}, entities));
  // The command as the settings page calls it, over the library and its registry.
  auto app = std::make_shared<AppHandle>();
  // The connection moves into the app state here, so all rows must have been written through it
  // before this point.
  app->states().manage(std::make_shared<db::DbState>(std::move(conn)));
  // The type is given explicitly so that the object is registered under the interface; deduction
  // would take the concrete RegistryPrivacy instead.
  app->states().manage<exports::PrivacyRegistry>(std::make_shared<pii::RegistryPrivacy>());

  fs::create_directories(logs);
  // The lines vary the surroundings of the coded forms: in a file name, joined by underscores, in
  // capitals, with an ending attached, and in lower case at the end of a file that has no line
  // end.
  write_file(logs / "tolvanmere.log.2026-12-01",
             "2026-12-01T10:00:00.000000Z  INFO app: ingest start: /home/u/Intervju Åse Lund.txt\n"
             "2026-12-01T10:00:01.000000Z  INFO app: open path=/data/Intervju_Åse_Lund.docx\n"
             "2026-12-01T10:00:02.000000Z  WARN app: ÅSE LUND wrote from ase.lund@example.no\n"
             "2026-12-01T10:00:03.000000Z  INFO app: Lund's number 22 33 44 55 and Per Berg\n"
             "no line end: åse");
  write_file(logs / "tolvanmere.log.2026-12-02", "Åse.Lund@Example.no called\n");
  auto reply = invoke_blocking(command_table(), util::Runtime::global(), app, "export_diagnostics",
                               {{"dest", dest.string()}});
  ASSERT_TRUE(reply) << reply.error();

  const auto entries = read_zip_entries(dest);
  ASSERT_EQ(entries.size(), 3u);
  const auto report = lines_of(entries[0].content);
  // Twelve lines of the plain report, plus one that tells the reader about the codes.
  ASSERT_EQ(report.size(), 13u);
  EXPECT_EQ(report[12],
            "Personal data coded in the library (3 entities) is written as its codes in these "
            "logs.");
  // Both copies are joined, since their order follows the directory listing and is not fixed.
  // Starting at 1 leaves out the report.
  std::string logs_seen;
  for (std::size_t i = 1; i < entries.size(); ++i) logs_seen += entries[i].content;
  // Logs and forms are folded in the same way before the search, so a remnant in another case is
  // found as well.
  const std::string folded = pii::normalize_for_matching(logs_seen);
  for (const std::string form : {"Åse", "Lund", "ase.lund", "example.no", "22 33 44 55"}) {
    EXPECT_EQ(folded.find(pii::normalize_for_matching(form)), std::string::npos)
        << form << " in " << logs_seen;
  }
  EXPECT_NE(logs_seen.find("ingest start: /home/u/Intervju P1.txt"), std::string::npos)
      << logs_seen;
  // One line shows both rules: the coded phone number has become its code, while the suggested
  // person is unchanged.
  EXPECT_NE(logs_seen.find("T1 and Per Berg\n"), std::string::npos) << logs_seen;
  EXPECT_NE(logs_seen.find("no line end: P1"), std::string::npos) << logs_seen;
  // Four line ends in the first log and one in the second. Replacing text must neither swallow a
  // line end nor add one after the unfinished last line.
  EXPECT_EQ(std::count(logs_seen.begin(), logs_seen.end(), '\n'), 5);
}

TEST_F(ExportDiagnostics, WithoutLogsHoldsOnlyTheReportAndRepliesWithTheSize) {
  // Set up before the export, so that the record written during it is caught.
  log::Capture capture;
  auto size = export_diagnostics(dest.string());
  ASSERT_TRUE(size) << size.error();
  // The reply is the size of the finished file, so it must match what is on disk once the call has
  // returned.
  EXPECT_EQ(size->get<std::uint64_t>(), fs::file_size(dest));
  const auto entries = read_zip_entries(dest);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "system_info.txt");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);

  // Without this flag the loop would pass even if no matching record had been logged.
  bool logged = false;
  for (const auto& record : capture.records()) {
    if (record.message != "diagnostics exported") continue;
    logged = true;
    EXPECT_EQ(record.level, log::Level::info);
    ASSERT_EQ(record.fields.size(), 2u);
    EXPECT_EQ(record.fields[0].name, "dest");
    EXPECT_EQ(record.fields[0].value, dest.string());
    EXPECT_EQ(record.fields[1].name, "size");
    EXPECT_EQ(record.fields[1].value, std::to_string(fs::file_size(dest)));
  }
  EXPECT_TRUE(logged);
}

TEST_F(ExportDiagnostics, LogsPathThatIsAFileCountsAsNoLogs) {
  // Only the parent is created, so the log path itself can be a regular file. The export then
  // treats it as having no logs and does not fail.
  fs::create_directories(logs.parent_path());
  write_file(logs, "not a folder");
  auto size = export_diagnostics(dest.string());
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(read_zip_entries(dest).size(), 1u);
}

// Only regular files lying directly in the folder are copied. The sub-folder, the symbolic link
// and the file whose name is not UTF-8 are passed over without failing the export; an empty log
// still gets its entry.
TEST_F(ExportDiagnostics, CopiesEveryLogFileUnchangedAndSkipsTheRest) {
  fs::create_directories(logs / "old");
  write_file(logs / "old" / "nested.log", "inside a sub-folder");
  // 25093 bytes: three blocks of 8192 and a shorter rest, so a copy made in pieces must also get
  // its last, partly filled piece right.
  const std::string big = random_bytes(3 * 8192 + 517, 1);
  write_file(logs / "tolvanmere.log.2024-05-01", big);
  write_file(logs / "tolvanmere.log.2024-05-02", "small\n");
  write_file(logs / "empty.log", "");
  write_file(tmp / "outside.txt", "outside");
  fs::create_symlink(tmp / "outside.txt", logs / "link.log");
  write_file(logs / std::string("bad\xff name.log"), "not utf-8");

  ASSERT_TRUE(export_diagnostics(dest.string()));
  const auto entries = read_zip_entries(dest);

  std::vector<std::string> expected{"system_info.txt"};
  // The order of a directory walk is unspecified, so the expected names are gathered by walking
  // the same folder rather than written out in a fixed order.
  for (const auto& item : fs::directory_iterator(logs)) {
    const std::string name = item.path().filename().string();
    if (name == "tolvanmere.log.2024-05-01" || name == "tolvanmere.log.2024-05-02" ||
        name == "empty.log") {
      expected.push_back("logs/" + name);
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, expected) << "report first, then the listing order";
  for (const auto& entry : entries) {
    if (entry.name == "system_info.txt") continue;
    // substr(5) cuts the leading "logs/" to get back to the file name on disk.
    EXPECT_EQ(entry.content, read_file(logs / entry.name.substr(5))) << entry.name;
  }
  // Runs the unzip tool in its test mode, which extracts nothing. The status is also non-zero
  // where the tool is not installed.
  const std::string check = "unzip -tq '" + dest.string() + "' > /dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0) << "a second reader accepts the archive";
}

// A log file of an earlier run may hold a key that a provider echoed: the copy has it cut, also
// where it straddles two pieces of the copy, and also a key this run has only stored.
TEST_F(ExportDiagnostics, CutsEverySecretFromTheLogCopies) {
  const std::string read_key = "sk-read-this-run-7f3a9c2e51";
  const std::string stored_key = "sk-only-stored-0b8d4e6a19";
  util::secrets::remember(read_key);
  // The source supplies a key that was never passed to remember(), which covers the second way a
  // secret becomes known. The lambda refers to a local of this test, so it must not stay
  // registered beyond it.
  util::secrets::set_stored_source([&] { return std::vector<std::string>{stored_key}; });
  fs::create_directories(logs);
  // 8182 filler bytes put the first ten characters of the key before offset 8192 and the other
  // seventeen after it. A search confined to one piece would see neither half as the key.
  const std::string filler(8192 - 10, 'a');
  write_file(logs / "tolvanmere.log.2026-01-01",
             filler + read_key + "\nrefused: Bearer " + stored_key + "\n");
  auto size = export_diagnostics(dest.string());
  // Cleared before the first ASSERT, because a failing ASSERT leaves the function and would keep
  // the source pointing at a dead local.
  util::secrets::set_stored_source(nullptr);
  ASSERT_TRUE(size) << size.error();
  auto entries = read_zip_entries(dest);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].content, filler + "[redacted]\nrefused: Bearer [redacted]\n");
}

TEST_F(ExportDiagnostics, CopiesTheLogThatIsStillBeingWritten) {
  fs::create_directories(logs);
  std::ofstream writer(logs / "tolvanmere.log.today", std::ios::binary);
  // The flush moves the record out of the stream's buffer into the file; without it the export
  // could find the log empty. The writer stays open throughout.
  writer << "first record\n" << std::flush;
  ASSERT_TRUE(export_diagnostics(dest.string()));
  writer << "written after the export\n" << std::flush;
  const auto entries = read_zip_entries(dest);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].content, "first record\n");
}

TEST_F(ExportDiagnostics, ReplacesAnExistingFile) {
  // The old content is not a zip, so the export has to replace it instead of opening it and adding
  // entries.
  write_file(dest, random_bytes(100000, 2));
  ASSERT_TRUE(export_diagnostics(dest.string()));
  EXPECT_EQ(read_zip_entries(dest).size(), 1u);
}

// The failure must come with the step, the full path and the system's own cause, here once for a
// parent that is a file and once for a parent that does not exist.
TEST_F(ExportDiagnostics, UnwritableDestinationsFailAtCreate) {
  write_file(tmp / "plain-file", "x");
  const std::pair<fs::path, std::string> cases[] = {
      {tmp / "plain-file" / "out.zip", "Not a directory"},
      {tmp / "missing" / "out.zip", "No such file or directory"},
  };
  for (const auto& [path, cause] : cases) {
    auto size = export_diagnostics(path.string());
    ASSERT_FALSE(size) << path;
    EXPECT_EQ(size.error().text(), "create " + path.string() + ": " + cause);
  }
}

// On a disk with no room left (tests/support/with_full_disk.sh): the reply says the disk is full
// and no empty or partial archive stays behind.
TEST_F(ExportDiagnostics, OnAFullDiskNothingStaysAndTheReplySaysSo) {
  const auto disk = full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  fs::create_directories(logs);
  // Random bytes are used because a compressible log could shrink to next to nothing and so ask
  // little of the disk.
  write_file(logs / "tolvanmere.log.2026-01-01", random_bytes(64 * 1024, 7));
  fill_disk(*disk);
  const fs::path target = *disk / "diag.zip";
  auto size = export_diagnostics(target.string());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().text(), "zip finish: the disk is full");
  std::vector<std::string> left;
  // The whole disk is listed, not just the target name, so a temporary file left under some other
  // name would show up too.
  for (const auto& entry : fs::directory_iterator(*disk)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"filler"});
  // Gives the space back, so that a later test on the same disk starts with room.
  fs::remove(*disk / "filler");
}

// Nothing is coded here, so the additional line about codes is absent and the count stays at
// twelve. The operating system line depends on the machine and is checked with fixed values in the
// SystemReport test.
TEST_F(ExportDiagnostics, ReportHasTwelveLinesAboutThisBuildAndMachine) {
  const Entry report = export_and_read_first();
  const auto lines = lines_of(report.content);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_TRUE(report.content.ends_with("snippets.\n"));
  EXPECT_EQ(lines[0], "Tolvanmere Vornik — Diagnostics");
  EXPECT_TRUE(lines[1].starts_with("Generated: 20")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("+00:00")) << lines[1];
  // The version is written out here, so raising the app's version means changing this line as
  // well.
  EXPECT_EQ(lines[2], "App version: 0.1.19");
  EXPECT_EQ(lines[3], "App identifier: com.tolvanmere.offline");
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(lines[5], std::string("Kernel: ") + names.release);
  EXPECT_EQ(lines[6], "Arch: x86_64");
  EXPECT_NE(lines[7], "CPUs: 0");
  EXPECT_NE(lines[8], "Total memory: 0.0 GiB");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "Review this archive before sharing — log lines may contain");
  EXPECT_EQ(lines[11], "file paths, model names, and short transcript snippets.");
}

// Memory is given in GiB, rounded to one decimal: 34359738368 / 1073741824 is exactly 32.0, and
// 16706932736 / 1073741824 is about 15.56, shown as 15.6. Values that could not be read stay as
// empty texts and zeros, so "OS:" is followed by two spaces, one after the colon and one between
// the empty name and version.
TEST(SystemReport, FormatsMachineValuesAndUnreadableOnes) {
  const auto when = sys_days{2024y / 3 / 9} + 8h + 7min + 6s;
  const struct {
    SystemInfo info;
    std::string os, cpus, memory;
  } cases[] = {
      {{"Debian GNU/Linux", "12", "6.1.0-18-amd64", 8, 34359738368ull},
       "OS: Debian GNU/Linux 12",
       "CPUs: 8",
       "Total memory: 32.0 GiB"},
      {{"Debian GNU/Linux", "12", "6.1.0", 16, 16'706'932'736ull},
       "OS: Debian GNU/Linux 12",
       "CPUs: 16",
       "Total memory: 15.6 GiB"},
      {{}, "OS:  ", "CPUs: 0", "Total memory: 0.0 GiB"},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of(system_report(c.info, when));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "Generated: 2024-03-09T08:07:06+00:00");
    EXPECT_EQ(lines[4], c.os);
    EXPECT_EQ(lines[5], "Kernel: " + c.info.kernel);
    EXPECT_EQ(lines[7], c.cpus);
    EXPECT_EQ(lines[8], c.memory);
  }
}

// The fraction takes 0, 3, 6 or 9 digits, the fewest that hold the value exactly. Half a second is
// therefore .500 and not .5, and 7 ms keeps its leading zeros as .007.
TEST(Rfc3339Utc, WritesOnlyTheFractionDigitsNeeded) {
  const auto base = sys_days{2024y / 2 / 29} + 23h + 59min + 59s;
  const std::pair<system_clock::time_point, std::string_view> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {base, "2024-02-29T23:59:59+00:00"},
      {base + 500ms, "2024-02-29T23:59:59.500+00:00"},
      {base + 7ms, "2024-02-29T23:59:59.007+00:00"},
      {base + 123456us, "2024-02-29T23:59:59.123456+00:00"},
      {base + 1ns, "2024-02-29T23:59:59.000000001+00:00"},
  };
  for (const auto& [when, text] : cases) EXPECT_EQ(rfc3339_utc(when), text);
}

// The real values differ from machine to machine, so only the kernel is compared exactly, against
// uname; the rest must merely be present.
TEST(ReadSystemInfo, ReadsThisMachine) {
  const SystemInfo info = read_system_info();
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(info.kernel, names.release);
  EXPECT_FALSE(info.os_name.empty());
  EXPECT_GE(info.cpus, 1u);
  EXPECT_GT(info.total_memory, 0u);
}

}  // namespace
}  // namespace tolvanmere::commands

namespace tolvanmere::commands {
namespace {

using namespace diagnostics;

TEST_F(ExportDiagnostics, TheCommandWritesTheArchiveOffTheCallersThread) {
  // The command writes on the program's own blocking threads, which hand the reply back to the
  // caller's executor: a runtime of the test's own could end before that hand-over has.
  auto& runtime = util::Runtime::global();
  auto app = std::make_shared<AppHandle>();
  auto library = db::open_library(tmp / "library.sqlite3");
  ASSERT_TRUE(library) << library.error();
  // Only the library state is managed here, without a privacy registry, and the command is still
  // expected to succeed.
  app->states().manage(std::make_shared<db::DbState>(std::move(*library)));
  auto reply = invoke_blocking(command_table(), runtime, app, "export_diagnostics",
                               {{"dest", dest.string()}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->get<std::uint64_t>(), fs::file_size(dest));
  EXPECT_EQ(read_zip_entries(dest).front().name, "system_info.txt");

  // The same app and runtime serve a second call, which shows that a failed export reaches the
  // caller as an error reply. rfind with position 0 matches only at the start of the text.
  auto refused = invoke_blocking(command_table(), runtime, app, "export_diagnostics",
                                 {{"dest", (tmp / "missing" / "out.zip").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("create ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace tolvanmere::commands
