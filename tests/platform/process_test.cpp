// The child-process layer against real programs: argument vectors reach the program unchanged,
// output comes back byte for byte within its limits, and every way a run can end leaves no
// process behind, grandchildren included.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::platform {
namespace {

using namespace std::chrono_literals;
using tolvanmere::testing::TempDir;

// The script travels as one argument after `-c`, so quotes, redirections and `$$` inside it are
// read by the shell, while run_process sees only a plain argument vector.
Command sh(const std::string& script) {
  return Command{"/bin/sh", {"-c", script}};
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent), within ten seconds.
bool process_ends(pid_t pid) {
  // A thousand polls 10 ms apart make up the ten seconds.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process is gone; the failed read covers one that ends between the
    // open and the read.
    if (!stat || !std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself hold spaces or `)`, so the search
    // starts from the end. In `123 (sleep) Z 1` the state letter is two characters after the last
    // `)`.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Reading stops at the first word that is not a number, and empty text gives an empty vector, so
// callers check the size before they index.
std::vector<pid_t> pids_in(const std::string& text) {
  std::istringstream in(text);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(RunProcess, ExitStatusAndOutputOfEachStream) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::string err;
  };
  // Code and signal exclude each other: `kill -TERM $$` makes the shell signal itself, which
  // leaves no exit code. The last expected text gives its length, 5, because a plain literal would
  // stop at the NUL after two bytes.
  const std::vector<Case> cases = {
      {"printf out; printf err >&2", 0, std::nullopt, "out", "err"},
      {"printf 'a\\nb'; exit 3", 3, std::nullopt, "a\nb", ""},
      {"printf 'x\\r'; kill -TERM $$", std::nullopt, SIGTERM, "x\r", ""},
      // Bytes that end lines elsewhere arrive unchanged, NUL included.
      {"printf '\\012\\015\\000\\377\\012'", 0, std::nullopt, std::string("\n\r\0\xff\n", 5), ""},
  };
  for (const auto& c : cases) {
    auto ran = run_process(sh(c.script));
    ASSERT_TRUE(ran) << ran.error();
    // A child that dies of its own signal still counts as exited: `end` says why the run stopped,
    // `status` how the process did.
    EXPECT_EQ(ran->end, RunEnd::exited) << c.script;
    EXPECT_EQ(ran->status.code, c.code) << c.script;
    EXPECT_EQ(ran->status.signal, c.signal) << c.script;
    EXPECT_EQ(ran->out, c.out) << c.script;
    EXPECT_EQ(ran->err, c.err) << c.script;
  }
  EXPECT_EQ(registered_child_count(), 0u);
}

TEST(RunProcess, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  // printf repeats its format for each further argument, so `%s|` marks where every one of them
  // ends. The empty argument shows up as `||`, and `$HOME` and `*` would come back expanded had a
  // shell been involved.
  const std::vector<std::string> args = {"%s|",      "two words", "'quoted'", "$HOME",
                                         "; rm -rf", "",          "*",        "a\nb"};
  auto ran = run_process(Command{"/usr/bin/printf", args});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "two words|'quoted'|$HOME|; rm -rf||*|a\nb|");
}

TEST(RunProcess, ProgramsThatCannotStartAreReportedWithTheSystemText) {
  TempDir dir;
  tolvanmere::testing::write_file(dir / "plain", "#!/bin/sh\necho hi\n");  // not executable
  // A failed exec comes back as an error of the call, not as an exit status. A directory fails
  // like a file without the execute bit.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "missing", "No such file or directory"},
      {dir / "plain", "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  for (const auto& [program, cause] : cases) {
    auto ran = run_process(Command{program, {}});
    ASSERT_FALSE(ran) << program;
    EXPECT_EQ(ran.error().text(), program.string() + ": " + cause);
  }
  EXPECT_EQ(registered_child_count(), 0u);
}

TEST(RunProcess, OutputBeyondItsLimitIsDroppedOrEndsTheRun) {
  RunOptions keep_first;
  // With false the surplus is dropped and the child runs on to its own end: of 16 letters the
  // first 10 stay, of 5 digits the first 3. Each stream has its own limit and its own truncated
  // flag.
  keep_first.out = {10, false};
  keep_first.err = {3, false};
  auto kept = run_process(sh("printf abcdefghijklmnop; printf 12345 >&2"), keep_first);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->end, RunEnd::exited);
  EXPECT_EQ(kept->out, "abcdefghij");
  EXPECT_TRUE(kept->out_truncated);
  EXPECT_EQ(kept->err, "123");
  EXPECT_TRUE(kept->err_truncated);

  // `yes` never stops by itself: only the limit ends it.
  RunOptions stop_at;
  // With true, passing 65536 bytes kills the child, so the status shows SIGKILL.
  stop_at.out = {1 << 16, true};
  auto stopped = run_process(Command{"/usr/bin/yes", {}}, stop_at);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->end, RunEnd::output_limit);
  EXPECT_EQ(stopped->status.signal, SIGKILL);
  EXPECT_LE(stopped->out.size(), std::size_t{1 << 16});
  EXPECT_EQ(registered_child_count(), 0u);
}

// The child and a grandchild of its group print their ids, then sleep.
const char* kSleepers = "sleep 30 & echo $$ $!; wait";

TEST(RunProcess, TimeoutAndStopRequestEndTheWholeGroup) {
  for (bool by_timeout : {true, false}) {
    RunOptions options;
    std::stop_source stop;
    // Declared after `stop`, so it is destroyed, and thereby joined, first; the thread holds a
    // reference to `stop`.
    std::jthread stopper;
    if (by_timeout) {
      options.timeout = 300ms;
    } else {
      options.stop = stop.get_token();
      stopper = std::jthread([&stop] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
      });
    }
    auto ran = run_process(sh(kSleepers), options);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->end, by_timeout ? RunEnd::timed_out : RunEnd::cancelled);
    EXPECT_EQ(ran->status.signal, SIGKILL);
    const auto pids = pids_in(ran->out);
    // Output read before the kill is still handed back, here the ids of the shell (`$$`) and of
    // its background sleeper (`$!`).
    ASSERT_EQ(pids.size(), 2u) << ran->out;
    // The sleeper is no child of this test, so it can't be waited for; its end is polled through
    // /proc instead.
    for (pid_t pid : pids) EXPECT_TRUE(process_ends(pid)) << pid;
  }
  EXPECT_EQ(registered_child_count(), 0u);
}

TEST(RunProcess, AStopRequestedBeforeTheRunEndsItAtOnce) {
  RunOptions options;
  std::stop_source stop;
  stop.request_stop();
  options.stop = stop.get_token();
  // No timeout is set, so if the earlier request went unnoticed the sleeper would run its full 30
  // seconds and end as exited.
  auto ran = run_process(Command{"/bin/sleep", {"30"}}, options);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->end, RunEnd::cancelled);
}

TEST(RunProcess, AGrandchildHoldingThePipesDoesNotKeepTheRunOpen) {
  // Without the group kill at the child's exit this run would last until the sleeper ends.
  RunOptions options;
  // Shorter than the sleeper's 30 seconds: a run that waited for the inherited pipes to close
  // would end as timed_out and fail the check below.
  options.timeout = 20s;
  auto ran = run_process(sh("sleep 30 & echo $!"), options);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->end, RunEnd::exited);
  EXPECT_EQ(ran->status.code, 0);
  const auto pids = pids_in(ran->out);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_ends(pids[0]));
}

TEST(ChildRegistry, KillAllEndsEveryRegisteredChildOnce) {
  auto first = ChildProcess::start(Command{"/bin/sleep", {"30"}});
  auto second = ChildProcess::start(Command{"/bin/sleep", {"30"}});
  ASSERT_TRUE(first && second);
  auto done = ChildProcess::start(Command{"/bin/true", {}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->wait().code, 0);  // a reaped child leaves the registry
  EXPECT_EQ(registered_child_count(), 2u);

  // The finished child is not counted again. Killing empties the registry at once, yet both
  // handles can still be waited on for their status.
  EXPECT_EQ(kill_all_children(), 2u);
  EXPECT_EQ(registered_child_count(), 0u);
  EXPECT_EQ(first->wait().signal, SIGKILL);
  EXPECT_EQ(second->wait().signal, SIGKILL);
  EXPECT_EQ(kill_all_children(), 0u);
}

TEST(ChildRegistry, DroppingAChildEndsItAndLeavesTheRegistry) {
  // Kept outside the block because the handle is gone by the time the process is checked.
  pid_t pid;
  {
    auto child = ChildProcess::start(Command{"/bin/sleep", {"30"}});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    EXPECT_EQ(registered_child_count(), 1u);
  }
  EXPECT_EQ(registered_child_count(), 0u);
  EXPECT_TRUE(process_ends(pid));
}

TEST(ChildProcess, StdinPipeFeedsTheChild) {
  auto child = ChildProcess::start(Command{"/bin/cat", {}}, StdinMode::pipe);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdin_pipe().get(), "q\n", 2), 2);
  // Closing the write end is what gives cat its end of file; without it the wait below would never
  // return.
  child->stdin_pipe().reset();
  EXPECT_EQ(child->wait().code, 0);
  char got[8] = {};
  // Reading after the child's exit works because the pipe keeps the two bytes until they are read.
  EXPECT_EQ(::read(child->stdout_pipe().get(), got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "q\n");
}

TEST(ChildProcess, ChildrenDieWithTheirParent) {
  auto parent = ChildProcess::start(Command{PROCESS_PARENT_PEER, {}});
  ASSERT_TRUE(parent) << parent.error();
  std::string line;
  pollfd ready{parent->stdout_pipe().get(), POLLIN, 0};
  // The id may arrive in pieces, so reading goes on to the newline. A wait of ten seconds without
  // data, end of file or an error leaves the loop, and the size check then fails with what was
  // read.
  while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) > 0) {
    char buffer[64];
    const ssize_t got = ::read(ready.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  const auto pids = pids_in(line);
  ASSERT_EQ(pids.size(), 1u) << line;
  // Signal 0 delivers nothing and only tests that the process exists. Without this check a sleeper
  // that had died early would pass for one that ended with its parent.
  ASSERT_EQ(::kill(pids[0], 0), 0) << "the sleeper runs while its parent lives";
  // Only the parent's own group is killed: the sleeper has a group of its own.
  parent->kill();
  EXPECT_EQ(parent->wait().signal, SIGKILL);
  EXPECT_TRUE(process_ends(pids[0]));
}

}  // namespace
}  // namespace tolvanmere::platform
