// The shell's own commands as the interface reaches them, by name through the command table:
// the main window, and the pending files and job links, each delivered once.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "commands/all_commands.hpp"
#include "commands/handover.hpp"
#include "commands/invoke.hpp"
#include "db/library.hpp"
#include "support/fake_shell.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::FakeShell;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;

// Keeps just the records of the link handling, in their order, so that other log lines written
// along the way do not shift the counts and positions the tests check.
std::vector<log::Record> link_records(const log::Capture& capture) {
  std::vector<log::Record> out;
  for (const auto& record : capture.records()) {
    if (record.message.starts_with("vornik://")) out.push_back(record);
  }
  return out;
}

class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    tolvanmere::testing::LibraryBuilder(*conn).finished_job("kept", {{"name", "Kept"}});
    // The job is written before this line because the connection moves into the shared state here;
    // from then on the library is reached through db_.
    db_ = std::make_shared<db::DbState>(std::move(*conn), runtime_);
    app_->states().manage<events::WindowService>(shell_);
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(files_);
    app_->states().manage(links_);
    app_->states().manage(db_);
  }

  Result<Json> invoke(const std::string& name) {
    return invoke_blocking(command_table(), runtime_, app_, name, Json::object());
  }

  // Members are destroyed in reverse order: the database and the app handle are let go before the
  // runtime, and the folder that holds the library file goes last.
  tolvanmere::testing::TempAppDirs dir_;
  util::Runtime runtime_{2, 2};
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<PendingOpenFiles> files_ = std::make_shared<PendingOpenFiles>();
  std::shared_ptr<PendingJobLinks> links_ = std::make_shared<PendingJobLinks>();
  std::shared_ptr<db::DbState> db_;
};

TEST_F(AppCommandsTest, MainWindowCommandsFollowTheirOwnSteps) {
  // A missing main window is no error for show but not_found for activate. A name in failing makes
  // that shell call fail; the fake still records the attempt, so "show main" is in the list of a
  // failed show, and the absence of later calls proves that the command stopped there.
  struct Case {
    const char* what;
    const char* command;
    bool main_exists;
    std::set<std::string, std::less<>> failing;
    Result<Json> reply;
    std::vector<std::string> calls;
  } cases[] = {
      {"show without main", "show_main_window", false, {}, Json(nullptr), {}},
      {"activate without main",
       "activate_main_window",
       false,
       {},
       fail(ErrorCode::not_found, "main window not found"),
       {}},
      {"show does not unminimize",
       "show_main_window",
       true,
       {},
       Json(nullptr),
       {"show main", "focus main"}},
      {"activate restores first",
       "activate_main_window",
       true,
       {},
       Json(nullptr),
       {"unminimize main", "show main", "focus main"}},
      {"show stops at a failed show",
       "show_main_window",
       true,
       {"show"},
       fail("show failed in the shell"),
       {"show main"}},
      {"show reports a failed focus",
       "show_main_window",
       true,
       {"focus"},
       fail("focus failed in the shell"),
       {"show main", "focus main"}},
      {"activate stops at a failed unminimize",
       "activate_main_window",
       true,
       {"unminimize"},
       fail("unminimize failed in the shell"),
       {"unminimize main"}},
      {"activate stops at a failed show",
       "activate_main_window",
       true,
       {"show"},
       fail("show failed in the shell"),
       {"unminimize main", "show main"}},
  };
  for (const auto& c : cases) {
    // The rows share one shell, so the recorded calls are cleared first; otherwise a list would
    // begin with the calls of the row before.
    shell_->clear();
    shell_->windows = c.main_exists ? std::set<std::string, std::less<>>{"main"}
                                    : std::set<std::string, std::less<>>{};
    shell_->failing = c.failing;
    EXPECT_EQ(invoke(c.command), c.reply) << c.what;
    EXPECT_EQ(shell_->calls(), c.calls) << c.what;
  }
}

TEST_F(AppCommandsTest, PendingFilesAreDeliveredOnceEachAndAgainWhenHandedOverAgain) {
  // One fake plays both parts the hand-over needs, so window calls and emitted events land in one
  // ordered list.
  HandoverShell shell{shell_.get(), shell_.get()};
  EXPECT_EQ(invoke("take_pending_open_files"), Json::array());

  queue_open_files(shell, *files_, {"/m/a.wav", "/m/b.mp4"});
  queue_open_files(shell, *files_, {"/m/a.wav"});
  // a.wav was handed over twice but is listed once, in its first place. The check for duplicates
  // covers what is still waiting: after a take the same path is accepted again.
  EXPECT_EQ(invoke("take_pending_open_files"), Json::array({"/m/a.wav", "/m/b.mp4"}));
  EXPECT_EQ(invoke("take_pending_open_files"), Json::array());

  queue_open_files(shell, *files_, {"/m/a.wav"});
  EXPECT_EQ(invoke("take_pending_open_files"), Json::array({"/m/a.wav"}));
  EXPECT_EQ(command_table().find("take_pending_open_files")->mode, CommandMode::sync);

  // A Latin-1 name goes out in the text form that reads back as its bytes.
  queue_open_files(shell, *files_, {"/m/m\xf8te.wav"});
  // The byte F8 alone is not valid UTF-8, which JSON text requires, so this path travels as a file
  // URL with the byte written as %F8.
  EXPECT_EQ(invoke("take_pending_open_files"), Json::array({"file:///m/m%F8te.wav"}));
}

TEST_F(AppCommandsTest, EmptyHandOverChangesNothing) {
  log::Capture capture;
  queue_open_files({shell_.get(), shell_.get()}, *files_, {});
  queue_job_links({shell_.get(), shell_.get()}, *links_, {});
  EXPECT_TRUE(shell_->calls().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(AppCommandsTest, JobLinksToJobsStillInTheLibraryAreDeliveredOnce) {
  {
    log::Capture capture;
    EXPECT_EQ(invoke("take_pending_job_links"), Json::array());
    EXPECT_TRUE(link_records(capture).empty()) << "nothing pending: nothing logged";
  }

  log::Capture capture;
  queue_job_links({shell_.get(), shell_.get()}, *links_, {{"deleted", 1}, {"kept", 2.5}});
  // The event carries no links, only null; the links stay queued until they are asked for with
  // take_pending_job_links.
  EXPECT_EQ(shell_->calls().back(), "emit open-job-link null");
  EXPECT_EQ(invoke("take_pending_job_links"),
            (Json::array({Json{{"job_id", "kept"}, {"seconds", 2.5}}})));
  EXPECT_EQ(invoke("take_pending_job_links"), Json::array());

  auto records = link_records(capture);
  // One record is for the hand-over and one for each of the two links; the second take found
  // nothing and added none. The job check happens at the take, so the deleted job is logged there
  // and left out of the reply.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "vornik:// job links handed over");
  EXPECT_EQ(records[1].message, "vornik:// link names a job that is not in the library");
  EXPECT_EQ(records[1].fields.at(0).value, "deleted");
  EXPECT_EQ(records[2].message, "vornik:// job link handed to the window");
  EXPECT_EQ(records[2].fields.at(0).value, "kept");
  EXPECT_EQ(records[2].fields.at(1).value, "2.5");
}

TEST_F(AppCommandsTest, JobLinksFailWithTheDatabaseLockErrorAndAreGoneForGood) {
  // An exception that escapes the callback leaves the database lock marked as failed for later
  // users, which is how the error below is provoked. The return type is spelled out since a lambda
  // that only throws would return void.
  EXPECT_THROW(
      db_->with_lock([](db::Connection&) -> Status { throw std::runtime_error("task failed"); }),
      std::runtime_error);
  queue_job_links({shell_.get(), shell_.get()}, *links_, {{"kept", 1}});
  auto reply = invoke("take_pending_job_links");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with("db mutex: ")) << reply.error();
  EXPECT_EQ(invoke("take_pending_job_links"), Json::array()) << "the take came before the check";
}

}  // namespace
}  // namespace tolvanmere::commands
