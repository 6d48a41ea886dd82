// settings.json on disk: the boot read that never fails and the writer that replaces the file.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_file.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives a test real files to work on in its own temporary directory. Tests prepare dir(), call the
// loader or writer on it, then look at the directory listing, the file bytes and the captured log
// records.
class SettingsFileTest : public ::testing::Test {
 protected:
  // One level below the temporary root, so the data and state directories set below can never turn
  // up in entries().
  fs::path dir() const { return temp_.path() / "app"; }
  fs::path file() const { return dir() / "settings.json"; }
  // Created up front because directory_iterator throws on a directory that does not exist.
  void SetUp() override { fs::create_directories(dir()); }

  // Bare names, sorted because directory iteration has no fixed order; two listings can then be
  // compared with ==. Subdirectories are listed but not entered.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Keeps only records logged under kLogTarget, so a message from other code cannot upset the
  // counts.
  std::vector<log::Record> settings_records(const log::Capture& capture) const {
    std::vector<log::Record> mine;
    for (auto& r : capture.records()) {
      if (r.target == kLogTarget) mine.push_back(r);
    }
    return mine;
  }

  // Must stay the first member: the two overrides below build their values from temp_.path(), and
  // members are initialised in declaration order.
  testing::TempDir temp_;
  testing::ScopedEnv data_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
  testing::ScopedEnv state_{"XDG_STATE_HOME", (temp_.path() / "state").string()};
};

// The first field of that name wins. An absent one gives a marker text, so the comparison fails
// with something readable instead of reading past the end.
std::string field(const log::Record& record, const std::string& name) {
  for (const auto& f : record.fields) {
    if (f.name == name) return f.value;
  }
  return "<missing>";
}

// ---- Boot read ----

struct BootCase {
  std::string name;
  // Receives the path settings.json would have; the directory above it already exists. A case may
  // write a file there, put a directory there, or leave the path empty.
  std::function<void(const fs::path& file)> prepare;
  std::function<void(AppSettings&)> expected;  // applied to the defaults
  std::string warning;                         // empty: no record
  // Only a part of the logged "error" field, and looked at only when warning is set.
  std::string error_part;
};

// Found by GoogleTest through the argument's namespace, so a failing case shows its name instead
// of a dump of bytes.
void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

// The lambda holds its own copy of the text, since it runs long after this call has returned.
auto contents(std::string text) {
  return [text](const fs::path& file) { write_file(file, text); };
}
void nothing(AppSettings&) {}

// Covers a path that cannot be read and bytes that are not UTF-8. A byte-order mark is valid
// UTF-8, so it gets past this stage and is reported as a parse failure.
constexpr const char* kReadFailed = "settings read failed; using defaults";
constexpr const char* kParseFailed =
    "settings parse failed; using defaults (existing file preserved)";

// Uses WithParamInterface rather than TestWithParam because the fixture already derives from
// ::testing::Test, and a second copy of that base would be ambiguous.
class BootReadTest : public SettingsFileTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootReadTest, NeverFailsAndLeavesTheFileAlone) {
  const BootCase& c = GetParam();
  c.prepare(file());
  // Kept as a flag because an empty string in before cannot tell a missing file from the
  // empty_file case.
  bool was_file = fs::is_regular_file(file());
  std::string before = was_file ? read_file(file()) : "";
  auto listing = entries();

  // Opened after prepare and closed by scope, so the records checked below come from the load
  // alone.
  log::Capture capture;
  AppSettings settings = load_boot_settings(dir());

  AppSettings expected = default_app_settings();
  c.expected(expected);
  EXPECT_TRUE(settings == expected);
  auto records = settings_records(capture);
  if (c.warning.empty()) {
    EXPECT_TRUE(records.empty());
  } else {
    // ASSERT, not EXPECT: the lines below index records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, c.warning);
    EXPECT_EQ(field(records[0], "path"), file().string());
    EXPECT_NE(field(records[0], "error").find(c.error_part), std::string::npos)
        << field(records[0], "error");
  }
  EXPECT_EQ(entries(), listing) << "the boot read creates, renames and deletes nothing";
  // The listing compares names only; a rewrite in place would show up here.
  if (was_file) {
    EXPECT_EQ(read_file(file()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BootReadTest,
    ::testing::Values(
        BootCase{"no_file", [](const fs::path&) {}, nothing, "", ""},
        BootCase{"empty_file", contents(""), nothing, kParseFailed, "unexpected end of input"},
        BootCase{"object_then_line_end_and_spaces", contents("{\"auto_embed\": false}\n   "),
                 [](AppSettings& s) { s.auto_embed = false; }, "", ""},
        BootCase{"object_then_text", contents("{\"auto_embed\": false}\n x"), nothing, kParseFailed,
                 "at line 2 column 2"},
        BootCase{"some_fields", contents(R"({"asr_engine": "parakeet", "tray_hint_shown": true})"),
                 [](AppSettings& s) {
                   // Only the two keys in the text change; every other field must still equal its
                   // default.
                   s.asr_engine = "parakeet";
                   s.tray_hint_shown = true;
                 },
                 "", ""},
        BootCase{"wrong_type", contents(R"({"auto_embed": "true"})"), nothing, kParseFailed,
                 "auto_embed: invalid type"},
        BootCase{"byte_order_mark", contents("\xEF\xBB\xBF{}"), nothing, kParseFailed,
                 "byte-order mark"},
        BootCase{"not_utf8", contents("{\"mic_device\": \"\xFF\"}"), nothing, kReadFailed, "UTF-8"},
        BootCase{"path_is_directory", [](const fs::path& file) { fs::create_directory(file); },
                 nothing, kReadFailed, "Is a directory"}),
    [](const auto& info) { return info.param.name; });

// A missing directory counts as a first start, just like a missing file: defaults and no warning.
TEST_F(SettingsFileTest, BootReadOfMissingDirectoryGivesDefaultsSilently) {
  log::Capture capture;
  EXPECT_TRUE(load_boot_settings(dir() / "not" / "there") == default_app_settings());
  EXPECT_TRUE(settings_records(capture).empty());
}

// ---- Save ----

AppSettings changed_record() {
  // auto_embed is true by default, so a load that silently fell back to defaults could not pass
  // for this record.
  AppSettings s;
  s.auto_embed = false;
  s.meeting_snoozed_apps = {"Zoom"};
  return s;
}

TEST_F(SettingsFileTest, SaveCreatesMissingDirectoriesAndWritesTheRecord) {
  // Two levels are missing, so creating just the last one would not be enough.
  fs::path nested = dir() / "a" / "b";
  ASSERT_TRUE(save_settings(nested, changed_record()));
  std::string written = read_file(nested / "settings.json");
  EXPECT_EQ(written, *serialize_app_settings(changed_record()));
  // The record is written under this name first and then renamed, so a finished save leaves no
  // trace of it.
  EXPECT_FALSE(fs::exists(nested / "settings.json.tmp"));
  EXPECT_TRUE(load_boot_settings(nested) == changed_record());
}

TEST_F(SettingsFileTest, SaveOverAValidFileKeepsNoCopy) {
  ASSERT_TRUE(save_settings(dir(), default_app_settings()));
  ASSERT_TRUE(save_settings(dir(), changed_record()));
  // Neither a temporary file nor a .corrupt- copy may remain, because the file being replaced was
  // readable.
  EXPECT_EQ(entries(), std::vector<fs::path>{"settings.json"});
  EXPECT_TRUE(load_boot_settings(dir()) == changed_record());
}

// A file the boot read rejected would be lost to the next save; its bytes are kept beside it.
TEST_F(SettingsFileTest, SaveKeepsAnUnreadableFileAside) {
  // One sample for each way to be rejected: valid JSON with a wrong type, bytes that are not
  // UTF-8, and no text at all.
  for (std::string damaged : {std::string(R"({"auto_embed": 1, "mic_device": "Yeti"})"),
                              std::string("{\"mic_device\": \"\xFF\"}"), std::string("")}) {
    // Starts each round from an empty directory, so the copy kept in the previous round does not
    // enter the count of two.
    fs::remove_all(dir());
    fs::create_directories(dir());
    write_file(file(), damaged);
    ASSERT_TRUE(save_settings(dir(), changed_record()));
    auto names = entries();
    ASSERT_EQ(names.size(), 2u);
    // "settings.json" is a prefix of the copy's name and therefore sorts first.
    EXPECT_EQ(names[0], "settings.json");
    EXPECT_TRUE(
        std::regex_match(names[1].string(), std::regex(R"(settings\.json\.corrupt-\d{8}T\d{6}Z)")))
        << names[1];
    EXPECT_EQ(read_file(dir() / names[1]), damaged);
    EXPECT_TRUE(load_boot_settings(dir()) == changed_record());
  }
}

struct SaveFailure {
  std::string name;
  std::function<fs::path(const fs::path& dir)> prepare;  // returns the directory to save into
  // Called with the directory saved into, which for dir_is_a_file is the blocker path and not
  // dir(). The whole text is compared, so it has to be built from the temporary path at run time.
  std::function<std::string(const fs::path& dir)> error;
  ErrorCode code;
};

void PrintTo(const SaveFailure& c, std::ostream* os) {
  *os << c.name;
}

class SaveFailureTest : public SettingsFileTest,
                        public ::testing::WithParamInterface<SaveFailure> {};

// Simulated without permissions, which do not stop root: a path is a file where a directory
// belongs, or a directory where a file belongs.
TEST_P(SaveFailureTest, ReturnsTheStepAndCauseAndLeavesTheFile) {
  const SaveFailure& c = GetParam();
  fs::path target_dir = c.prepare(dir());
  // Read after prepare, which may write the file. It stays empty when settings.json is absent or a
  // directory, so the final check runs only for temporary_is_a_directory.
  std::string before = fs::is_regular_file(file()) ? read_file(file()) : "";
  Status saved = save_settings(target_dir, changed_record());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), c.error(target_dir));
  EXPECT_EQ(saved.error().code, c.code);
  if (!before.empty()) {
    EXPECT_EQ(read_file(file()), before);
  }
}

// On a disk with no room left (tests/support/with_full_disk.sh): the save fails saying so, the
// empty temporary file is gone and the file in place is unchanged.
TEST_F(SettingsFileTest, OnAFullDiskASaveLeavesNothingAndSaysTheDiskIsFull) {
  const auto disk = tolvanmere::testing::full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  const fs::path settings_dir = *disk / "settings";
  fs::create_directory(settings_dir);
  const std::string before = R"({"auto_embed": true})";
  // The directory and the old file must exist before the disk is filled; afterwards there would be
  // no room for them.
  write_file(settings_dir / "settings.json", before);
  tolvanmere::testing::fill_disk(*disk);
  Status saved = save_settings(settings_dir, changed_record());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(),
            "write " + (settings_dir / "settings.json.tmp").string() + ": the disk is full");
  EXPECT_EQ(saved.error().code, ErrorCode::disk_full);
  EXPECT_FALSE(fs::exists(settings_dir / "settings.json.tmp"));
  EXPECT_EQ(read_file(settings_dir / "settings.json"), before);
  fs::remove(*disk / "filler");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailureTest,
    ::testing::Values(SaveFailure{"dir_is_a_file",
                                  [](const fs::path& dir) {
                                    // Fails at the first step: a regular file stands where the
                                    // directory is needed.
                                    write_file(dir / "blocker", "x");
                                    return dir / "blocker";
                                  },
                                  [](const fs::path& dir) {
                                    return "create settings dir " + dir.string() +
                                           ": Not a directory";
                                  },
                                  ErrorCode::internal},
                      SaveFailure{"temporary_is_a_directory",
                                  [](const fs::path& dir) {
                                    write_file(dir / "settings.json", R"({"auto_embed": true})");
                                    // Fails at the second step. The temporary file cannot be
                                    // opened, the rename is never reached, and the existing
                                    // settings.json keeps its bytes.
                                    fs::create_directory(dir / "settings.json.tmp");
                                    return dir;
                                  },
                                  [](const fs::path& dir) {
                                    return "write " + (dir / "settings.json.tmp").string() +
                                           ": Is a directory";
                                  },
                                  ErrorCode::io},
                      SaveFailure{"target_is_a_directory",
                                  [](const fs::path& dir) {
                                    // Fails at the last step. A directory in this place is not set
                                    // aside like an unreadable file, so the save gets as far as
                                    // the rename.
                                    fs::create_directories(dir / "settings.json" / "inside");
                                    return dir;
                                  },
                                  [](const fs::path& dir) {
                                    return "rename " + (dir / "settings.json.tmp").string() +
                                           " -> " + (dir / "settings.json").string() +
                                           ": Is a directory";
                                  },
                                  ErrorCode::io}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFileErrors, EachFileFailureCarriesItsCode) {
  // make_error_code gives codes of the generic category. EDQUOT has no std::errc name and is built
  // in the system category, so the mapping has to handle both.
  const auto errc = [](std::errc error) { return std::make_error_code(error); };
  const struct {
    std::error_code error;
    ErrorCode code;
  } cases[] = {
      {errc(std::errc::no_such_file_or_directory), ErrorCode::not_found},
      {errc(std::errc::permission_denied), ErrorCode::unavailable},
      {errc(std::errc::operation_not_permitted), ErrorCode::unavailable},
      {errc(std::errc::read_only_file_system), ErrorCode::unavailable},
      {errc(std::errc::no_space_on_device), ErrorCode::disk_full},
      {std::error_code(EDQUOT, std::system_category()), ErrorCode::disk_full},
      {errc(std::errc::is_a_directory), ErrorCode::io},
      {errc(std::errc::io_error), ErrorCode::io},
  };
  for (const auto& c : cases) {
    // The message names the failing row, as these cases have no names of their own.
    EXPECT_EQ(file_error_code(c.error), c.code) << c.error.message();
  }
}

}  // namespace
}  // namespace tolvanmere::settings
