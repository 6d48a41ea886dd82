// Files and job links handed over on a command line: which arguments count, how relative paths
// are resolved, and what a later launch does to the main window and the pending lists.
#include "app/launch_handover.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fake_shell.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::app {
namespace {

namespace fs = std::filesystem;
using commands::JobLink;
using tolvanmere::testing::FakeShell;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;

// Keeps the order of the records, so comparing the whole vector also fails on an extra or missing
// message.
std::vector<std::string> messages(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.records()) out.push_back(record.message);
  return out;
}

// Builds a small tree of files and an app state backed by a fake shell. Tests pass a command line
// in, then read the pending lists and the shell's calls.
class LaunchHandoverTest : public ::testing::Test {
 protected:
  // The canonical root holds no symbolic link of its own, so the only link in a tested path is
  // link.wav.
  LaunchHandoverTest() : root_(fs::canonical(dir_.path())) {
    testing::write_file(root_ / "a.wav", "RIFF");
    // This file really exists, so when the argument is refused the leading dash is the cause, not
    // a missing file.
    testing::write_file(root_ / "-dash.wav", "RIFF");
    fs::create_directories(root_ / "folder");
    fs::create_directories(root_ / "sub");
    testing::write_file(root_ / "sub" / "b.mp3", "ID3");
    testing::write_file(root_ / "sub" / "c d.wav", "RIFF");
    fs::create_symlink(root_ / "a.wav", root_ / "link.wav");
    ::mkfifo((root_ / "pipe").c_str(), 0600);
    // The one fake is registered under both interfaces, so window calls and emitted events land in
    // a single list and their relative order can be checked.
    app_.states().manage<events::WindowService>(shell_);
    app_.states().manage<events::EventEmitter>(shell_);
    // The fixture keeps its own pointers to both lists, so the tests read the very objects that
    // the code under test fills.
    app_.states().manage(files_);
    app_.states().manage(links_);
  }

  std::string at(const std::string& name) const { return (root_ / name).string(); }
  std::vector<std::string> pending_files() {
    // Copies the paths under the list's own mutex, the lock that guards them.
    std::lock_guard lock(files_->mutex);
    return files_->paths;
  }
  std::vector<JobLink> pending_links() {
    std::lock_guard lock(links_->mutex);
    return links_->links;
  }

  TempDir dir_;
  // Both this and root_ take their path from dir_, which therefore has to be declared first.
  ScopedEnv tmp_{"TMPDIR", dir_.path().string()};
  fs::path root_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<commands::PendingOpenFiles> files_ =
      std::make_shared<commands::PendingOpenFiles>();
  std::shared_ptr<commands::PendingJobLinks> links_ = std::make_shared<commands::PendingJobLinks>();
  commands::AppHandle app_;
};

TEST_F(LaunchHandoverTest, CollectsExistingRegularFilesAsAbsolutePaths) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> expected;
  } cases[] = {
      {"no arguments at all", {}, root_.string(), {}},
      {"program only", {"tolvanmere"}, root_.string(), {}},
      {"program path is never a file to open", {at("a.wav")}, "/", {}},
      {"start flag", {"tolvanmere", "--background"}, root_.string(), {}},
      {"argument beginning with a dash, even an existing file",
       {"tolvanmere", "-dash.wav"},
       root_.string(),
       {}},
      {"existing, missing, folder",
       {"tolvanmere", at("a.wav"), at("missing.wav"), at("folder")},
       "/",
       {at("a.wav")}},
      {"relative to the sender's directory",
       {"tolvanmere", "sub/b.mp3"},
       root_.string(),
       {at("sub/b.mp3")}},
      {"dot parts dropped", {"tolvanmere", "./sub/./b.mp3"}, root_.string(), {at("sub/b.mp3")}},
      {"relative path with no usable directory", {"tolvanmere", "a.wav"}, "sub", {}},
      {"relative path with an empty directory", {"tolvanmere", "a.wav"}, "", {}},
      {"symbolic link to a file keeps its own name",
       {"tolvanmere", "link.wav"},
       root_.string(),
       {at("link.wav")}},
      {"not a regular file", {"tolvanmere", "pipe"}, root_.string(), {}},
      {"job link is not a file", {"tolvanmere", "vornik://job/a.wav"}, root_.string(), {}},
      {"file address from a desktop launcher",
       {"tolvanmere", "file://" + at("sub/b.mp3")},
       "/",
       {at("sub/b.mp3")}},
      {"file address with escapes",
       {"tolvanmere", "file://" + at("sub/c%20d.wav")},
       "/",
       {at("sub/c d.wav")}},
      {"order kept",
       {"tolvanmere", "sub/b.mp3", "--x", at("a.wav")},
       root_.string(),
       {at("sub/b.mp3"), at("a.wav")}},
  };
  // The first argument is the program itself and is skipped even when it names an existing file.
  // In the last row "--x" is dropped and the two files around it keep their order, one resolved
  // against the directory and one already absolute.
  for (const auto& c : cases) {
    EXPECT_EQ(collect_open_file_args(c.args, c.cwd), c.expected) << c.what;
  }
}

// Scheme and host match in any letter case. A missing t means 0, but a t that is empty, negative,
// not finite, repeated or followed by other characters rejects the whole link. In
// "abc?x=1&t=2#t=9" the unknown x is passed over and the fragment is ignored, which leaves 2.
TEST(JobLinkTest, ParsesOnlyWellFormedJobLinks) {
  struct Case {
    const char* text;
    std::optional<JobLink> expected;
  } cases[] = {
      {"vornik://job/3f2a-11?t=12.5", JobLink{"3f2a-11", 12.5}},
      {"vornik://job/abc", JobLink{"abc", 0}},
      {"vornik://job/abc?", JobLink{"abc", 0}},
      {"VORNIK://Job/abc?t=3", JobLink{"abc", 3}},
      {"vornik://job/abc?x=1&t=2#t=9", JobLink{"abc", 2}},
      {"vornik://job/abc#t=9", JobLink{"abc", 0}},
      {"vornik://job/abc?t=0", JobLink{"abc", 0}},
      {"vornik://job/abc?t=1e2", JobLink{"abc", 100}},
      {"vornik://job/?t=1", std::nullopt},
      {"vornik://job/", std::nullopt},
      {"vornik://job/a/b", std::nullopt},
      {"vornik://job/abc?t=-1", std::nullopt},
      {"vornik://job/abc?t=", std::nullopt},
      {"vornik://job/abc?t=ten", std::nullopt},
      {"vornik://job/abc?t=12s", std::nullopt},
      {"vornik://job/abc?t=inf", std::nullopt},
      {"vornik://job/abc?t=nan", std::nullopt},
      {"vornik://job/abc?t=1&t=2", std::nullopt},
      {"vornik://folder/abc", std::nullopt},
      {"vornik:job/abc", std::nullopt},
      {"https://job/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_job_link(c.text), c.expected) << c.text;
  }
}

TEST_F(LaunchHandoverTest, LinksGoToTheLinkListAndMalformedOnesAreLoggedAndDropped) {
  log::Capture capture;
  // Of the four arguments after the program name, two are good links, one is a file and one has no
  // job id. The last goes to neither list and leaves the single log record.
  auto items = collect_launch_items(
      {"tolvanmere", "vornik://job/j1?t=4", "a.wav", "vornik://job/", "VORNIK://job/j2"}, root_);
  EXPECT_EQ(items.files, std::vector<std::string>{at("a.wav")});
  EXPECT_EQ(items.links, (std::vector<JobLink>{{"j1", 4}, {"j2", 0}}));
  EXPECT_EQ(messages(capture), std::vector<std::string>{"ignored a malformed vornik:// link"});
}

TEST_F(LaunchHandoverTest, SecondLaunchBringsMainForwardThenQueuesItsFilesOnce) {
  log::Capture capture;
  on_second_launch(app_, {"tolvanmere", "sub/b.mp3", "a.wav"}, root_.string());
  EXPECT_EQ(pending_files(), (std::vector<std::string>{at("sub/b.mp3"), at("a.wav")}));
  // The first three calls bring the window forward for any second launch. The further show and
  // focus come with the files, and the event is last. Its payload is null: the paths travel in the
  // pending list.
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main", "show main",
                                      "focus main", "emit open-files null"}));
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"second launch: showing the main window",
                                                         "files handed over by the OS"}));
  // The second record is the one about the files, and its first field holds their number, here 2.
  EXPECT_EQ(capture.records()[1].fields.at(0).value, "2");

  on_second_launch(app_, {"tolvanmere", "sub/b.mp3", "a.wav"}, root_.string());
  EXPECT_EQ(pending_files().size(), 2u) << "paths still pending are not added again";
}

TEST_F(LaunchHandoverTest, SecondLaunchWithNothingToOpenOnlyBringsMainForward) {
  log::Capture capture;
  // The flag and the missing file are both dropped, which leaves nothing to hand over: no second
  // show and focus, and no event.
  on_second_launch(app_, {"tolvanmere", "--background", "missing.wav"}, root_.string());
  EXPECT_TRUE(pending_files().empty());
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_EQ(messages(capture), std::vector<std::string>{"second launch: showing the main window"});
}

TEST_F(LaunchHandoverTest, SecondLaunchTriesEveryWindowStepAndLogsEachFailure) {
  log::Capture capture;
  // The fake still records a call that it makes fail, so the list below shows that show and focus
  // were tried after unminimize had failed.
  shell_->failing = {"unminimize", "focus"};
  on_second_launch(app_, {"tolvanmere"}, root_.string());
  EXPECT_EQ(shell_->calls(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_EQ(
      messages(capture),
      (std::vector<std::string>{"second launch: showing the main window",
                                "second launch: unminimize failed: unminimize failed in the shell",
                                "second launch: focus failed: focus failed in the shell"}));
}

TEST_F(LaunchHandoverTest, SecondLaunchWithoutMainWindowStillHandsOverFiles) {
  log::Capture capture;
  // With no main window neither round of window calls is made, and the event is the only call
  // left. The launch still queues its file.
  shell_->windows.clear();
  on_second_launch(app_, {"tolvanmere", "a.wav"}, root_.string());
  EXPECT_EQ(pending_files(), std::vector<std::string>{at("a.wav")});
  EXPECT_EQ(shell_->calls(), std::vector<std::string>{"emit open-files null"});
  EXPECT_EQ(messages(capture).front(), "second launch: main window not found");
}

TEST_F(LaunchHandoverTest, SecondLaunchWithAJobLinkQueuesItAndAnnouncesIt) {
  on_second_launch(app_, {"tolvanmere", "vornik://job/j9?t=61"}, root_.string());
  EXPECT_TRUE(pending_files().empty());
  EXPECT_EQ(pending_links(), (std::vector<JobLink>{{"j9", 61}}));
  auto calls = shell_->calls();
  // Only the last call is checked, so this test does not fix which window calls come before the
  // event.
  EXPECT_EQ(calls.back(), "emit open-job-link null");
}

TEST_F(LaunchHandoverTest, FailedEmitIsLoggedAndThePathsStayPending) {
  log::Capture capture;
  shell_->failing = {"emit"};
  // The first braces hold the files and the second the links, none here. The event only announces
  // the list, so when it fails the path can still be picked up from there.
  hand_over_launch(app_, {{at("a.wav")}, {}});
  EXPECT_EQ(pending_files(), std::vector<std::string>{at("a.wav")});
  EXPECT_EQ(messages(capture).back(), "failed to emit open-files: emit failed in the shell");
}

TEST_F(LaunchHandoverTest, HandlerMovesEachLaunchToThePostingThread) {
  std::vector<std::move_only_function<void()>> posted;
  auto handler = second_launch_handler(
      std::shared_ptr<commands::AppHandle>(&app_, [](auto*) {}),
      [&](std::move_only_function<void()> fn) { posted.push_back(std::move(fn)); });
  handler({{"tolvanmere", "a.wav"}, root_.string()});
  EXPECT_TRUE(shell_->calls().empty()) << "nothing runs on the listener's thread";
  ASSERT_EQ(posted.size(), 1u);
  // Running the stored function by hand plays the part of the posting thread. Only now is the
  // launch handled and the file queued.
  posted[0]();
  EXPECT_EQ(pending_files(), std::vector<std::string>{at("a.wav")});
}

}  // namespace
}  // namespace tolvanmere::app
