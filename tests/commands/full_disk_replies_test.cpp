// Commands that write to a disk with no room left reply disk_full, as the interface decides on
// the code: an export, the note an export leaves in the program's folder, a settings save and the
// diagnostics archive. Run by tests/support/with_full_disk.sh: the program's data folder lies on
// that disk, and a second small disk of the test's own (it is root in the script's namespace)
// takes the files the commands are asked to write. Each case fills one of the two.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "assistant/activity_log.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;

enum class Disk { data, out };

struct Case {
  const char* name;
  Disk filled;
  const char* command;
  Json payload;
};

class FullDiskReplies : public testing::HeadlessStartTest {
 protected:
  void SetUp() override {
    if (!disk_) GTEST_SKIP() << "run without a full disk";
    fs::create_directories(out_);
    ASSERT_EQ(::mount("tmpfs", out_.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    mounted_ = true;
    Status started =
        app::setup_app(*app_, testing::headless_setup_input(util::app_data_dir(), shell_));
    ASSERT_TRUE(started) << started.error();
    const testing::LibraryBuilder lib(app_->states().get<db::DbState>());
    lib.finished_job("j1", {{"name", "Board review"}});
    lib.segment("j1", "The budget is agreed.");
  }

  void TearDown() override {
    HeadlessStartTest::TearDown();
    if (mounted_) ::umount(out_.c_str());
  }

  fs::path root(Disk disk) const { return disk == Disk::data ? *disk_ : out_; }

  const std::optional<fs::path> disk_ = testing::full_disk();
  const fs::path out_ = disk_.value_or(fs::path()) / "out";
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (disk_.value_or(fs::path()) / "xdg").string()};
  // The browsers' own folders lie on the second disk.
  testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", (out_ / "config").string()};
  bool mounted_ = false;
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
};

TEST_F(FullDiskReplies, EachWriteThatFindsNoRoomRepliesDiskFull) {
  const std::string out = out_.string();
  const Case cases[] = {
      {"export",
       Disk::out,
       "export_job",
       {{"request", {{"job_id", "j1"}, {"format", "txt"}, {"dest_dir", out}}}}},
      {"export note",
       Disk::data,
       "export_job",
       {{"request", {{"job_id", "j1"}, {"format", "txt"}, {"dest_dir", out}}}}},
      {"settings",
       Disk::data,
       "set_default_paragraph_style",
       {{"request", {{"style", "speaker"}}}}},
      {"diagnostics", Disk::out, "export_diagnostics", {{"dest", out + "/diagnostics.zip"}}},
      // The browser host's launcher lies in the program's folder, its manifest in the browser's.
      {"browser host launcher",
       Disk::data,
       "install_browser_extension_host",
       {{"browser", "chromium"}, {"extensionId", "abcdefghijklmnopabcdefghijklmnop"}}},
      {"browser host manifest",
       Disk::out,
       "install_browser_extension_host",
       {{"browser", "chromium"}, {"extensionId", "abcdefghijklmnopabcdefghijklmnop"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::fill_disk(root(c.filled));
    auto reply =
        invoke_blocking(command_table(), util::Runtime::global(), app_, c.command, c.payload);
    fs::remove(root(c.filled) / "filler");
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error().code, ErrorCode::disk_full) << reply.error();
    EXPECT_TRUE(reply.error().text().ends_with(": the disk is full")) << reply.error();
  }
  // With room again, the same export is written.
  auto written = invoke_blocking(command_table(), util::Runtime::global(), app_, "export_job",
                                 cases[0].payload);
  EXPECT_TRUE(written) << written.error();
}

// The assistant's activity log takes one line per tool call: on a full disk the append says so
// with its code, and takes back what part of the line it wrote, so the log reads as before.
TEST(FullDiskActivityLog, SaysTheDiskIsFullAndStaysWhole) {
  const std::optional<fs::path> disk = testing::full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  assistant::ActivityLogState log(*disk / "assistant-activity.jsonl");
  assistant::ActivityEntry entry;
  entry.client = "claude";
  entry.tool = "get_transcript";
  entry.note = std::string(2000, 'n');
  ASSERT_TRUE(assistant::append_activity_entry(log, entry));
  const auto size = fs::file_size(log.path());
  testing::fill_disk(*disk);
  Status full = assistant::append_activity_entry(log, entry);
  fs::remove(*disk / "filler");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::disk_full) << full.error();
  EXPECT_TRUE(full.error().text().ends_with(": the disk is full")) << full.error();
  EXPECT_EQ(fs::file_size(log.path()), size);
  ASSERT_TRUE(assistant::append_activity_entry(log, entry));
  auto read = assistant::read_activity_log(log, 10);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 2u);
}

}  // namespace
}  // namespace tolvanmere::commands
