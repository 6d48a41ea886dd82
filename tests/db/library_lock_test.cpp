// The library lock on a real folder: who may take a lock another process left, two starts racing
// for a stale one, a holder that finds its lock taken, and the words a refused start shows.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db_state.hpp"
#include "db/library_lock.hpp"
#include "support/test_support.hpp"
#include "util/ids.hpp"

// POSIX leaves it to the program to declare this variable. The spawned child is given the same
// environment as the test.
extern char** environ;

namespace tolvanmere::db {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Short periods; the watch spans many beats, so that a busy machine running the test still
// beats within it.
const LockTiming kQuick{20ms, 300ms, 600ms};

// A process of this machine for a lock to name: running until it is ended, or ended already.
class Child {
 public:
  Child() {
    // The arguments are writable arrays because posix_spawnp takes pointers to non-const char,
    // which string literals do not convert to.
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
    // Its start time is read from the running process.
    for (int i = 0; i < 100 && !started(); ++i) std::this_thread::sleep_for(5ms);
  }
  // Ends the process on every way out of a test, including a failed ASSERT that returns early.
  ~Child() { end(); }
  void end() {
    // Makes a second call harmless. It also matters for kill itself, where a pid of 0 or below
    // addresses a whole group of processes and not one child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The wait just above has reaped the child. Until then the dead process would keep its pid and
    // its /proc entry, and could still be taken for a live holder.
    pid_ = 0;
  }
  LockHolder holder() const {
    // Starts from this process so that host, machine, boot and pid namespace match, then swaps in
    // the child's own pid and start time. Call it before end(), which resets the pid to 0.
    LockHolder h = this_process();
    h.pid = pid_;
    h.start_ticks = ticks_;
    h.token = util::new_uuid_v4();
    h.beat_at_ms = util::now_unix_ms();
    return h;
  }

 private:
  bool started() {
    // Field 22 of the child's /proc stat, after its name's closing bracket.
    std::string stat = testing::read_file(fs::path("/proc") / std::to_string(pid_) / "stat");
    // Searches from the end because the process name inside the brackets may itself hold a bracket
    // or a blank. In "4242 (sleep) S 1", the text after the bracket starts at S.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first word after the bracket is field 3, so counting starts there and stops at the start
    // time in field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
      if (index == 22) ticks_ = std::stoll(field);
    }
    return ticks_ != 0;
  }
  pid_t pid_ = 0;
  // Pid and start time together identify a process, since a pid alone can be given to a new
  // process later. Zero means not read yet.
  std::int64_t ticks_ = 0;
};

// A holder on a different machine, whose process cannot be looked up from here. A positive age
// puts its last beat in the past, and a negative one puts it ahead of this clock: -3600 * 1000 is
// one hour in the future.
LockHolder elsewhere(std::int64_t beat_age_ms) {
  LockHolder h;
  h.host = "lab-pc-07";
  h.machine_id = "0123456789abcdef0123456789abcdef";
  h.boot_id = "b0";
  h.pid_ns = "pid:[1]";
  h.pid = 4242;
  h.start_ticks = 99;
  h.token = util::new_uuid_v4();
  h.beat_at_ms = util::now_unix_ms() - beat_age_ms;
  return h;
}

class LibraryLockTest : public ::testing::Test {
 public:
  fs::path lock_file() const { return dir_.path() / kLibraryLockName; }
  // Whole at every moment: written beside it, then moved into place.
  void leave(const LockHolder& holder) {
    // Kept in the same folder because a rename replaces its target in one step only within one
    // file system. A reader sees the old lock or the new one, not a part of either.
    const fs::path beside = lock_file().string() + ".test";
    testing::write_file(beside, lock_text(holder));
    fs::rename(beside, lock_file());
  }
  // Keeps rewriting `holder`'s lock as its heartbeat would, with the times of a clock far behind
  // this one's, until the test ends.
  void keep_beating(LockHolder holder) {
    auto beat = [this](LockHolder& h) {
      ++h.beat;
      // The written time stays ten stale ages behind however often the lock is rewritten, so the
      // beats can be noticed only through the changing contents of the file.
      h.beat_at_ms = util::now_unix_ms() - 10 * kQuick.stale_after.count();
      leave(h);
    };
    beat(holder);  // in place before anyone looks
    // The thread works on its own copy of the holder. Assigning or destroying the jthread asks it
    // to stop and waits for it to finish.
    beating_ = std::jthread([holder, beat](std::stop_token stop) mutable {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(kQuick.beat_period);
        beat(holder);
      }
    });
  }

  testing::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the thread has stopped writing by
  // the time the folder is removed.
  std::jthread beating_;
};

TEST_F(LibraryLockTest, ALockLeftBehindIsTakenOnlyWhenItsHolderIsProvablyGone) {
  struct Case {
    const char* name;
    std::function<void(LibraryLockTest&, Child&)> leave;
    bool taken;
    StaleBecause because = StaleBecause::process_gone;  // when taken
  };
  // On the same machine the boot and the process decide, whatever the beat says. For another
  // machine silence decides, and it is judged by watching the file and not by the written time
  // alone: a slow clock that still beats keeps its lock, and a clock one hour ahead does not
  // protect a silent one. An incomplete lock written just now is left alone, because its writer
  // may still be at work.
  const Case cases[] = {
      {"this machine, its process running",
       [](LibraryLockTest& t, Child& child) { t.leave(child.holder()); }, false},
      {"this machine, its process ended",
       [](LibraryLockTest& t, Child& child) {
         auto h = child.holder();
         child.end();
         t.leave(h);
       },
       true, StaleBecause::process_gone},
      {"this machine, its pid now another process's",
       [](LibraryLockTest& t, Child& child) {
         auto h = child.holder();
         // The pid still belongs to a running process, but one with another start time, as happens
         // when a pid is used again.
         h.start_ticks -= 1;
         t.leave(h);
       },
       true, StaleBecause::process_gone},
      {"this machine before its last restart",
       [](LibraryLockTest& t, Child& child) {
         auto h = child.holder();
         // The child is still running and the beat is fresh, so the boot id alone has to settle
         // that the lock is old.
         h.boot_id = "an earlier boot";
         h.beat_at_ms = util::now_unix_ms();
         t.leave(h);
       },
       true, StaleBecause::earlier_boot},
      {"another machine, beating now", [](LibraryLockTest& t, Child&) { t.leave(elsewhere(0)); },
       false},
      {"another machine, silent for longer than the stale age",
       [](LibraryLockTest& t, Child&) { t.leave(elsewhere(10 * kQuick.stale_after.count())); },
       true, StaleBecause::silent},
      {"another machine whose clock is behind, still beating",
       [](LibraryLockTest& t, Child&) { t.keep_beating(elsewhere(0)); }, false},
      {"another machine whose clock is ahead, silent",
       [](LibraryLockTest& t, Child&) { t.leave(elsewhere(-3600 * 1000)); }, true,
       StaleBecause::silent},
      {"a lock being written, just now",
       [](LibraryLockTest& t, Child&) { testing::write_file(t.lock_file(), "host=lab-pc-07\n"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child;
    c.leave(*this, child);
    auto before = testing::read_file(lock_file());
    auto lock = lock_library(dir_.path(), kQuick);
    // Stops the rewriting before the clean-up below, or a late beat could put the lock back for
    // the next case. Does nothing when no thread was started.
    beating_ = {};
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(*lock != nullptr, c.taken);
    if (*lock) {
      EXPECT_EQ(read_lock_holder(dir_.path()), (*lock)->holder()) << "the lock names this process";
      EXPECT_EQ((*lock)->holder().pid, ::getpid());
      // What the window is told: whose lock was taken over, and why.
      const auto& found = (*lock)->findings();
      ASSERT_TRUE(found.taken_over);
      // The findings have to describe the previous holder as it was before the takeover, so they
      // are compared with the text read before the attempt.
      EXPECT_EQ(lock_text(*found.taken_over), before) << "the holder as its lock named it";
      EXPECT_EQ(found.stale_because, c.because);
      const auto told = taken_over_text(found);
      EXPECT_NE(told.find(fmt::format("(process {})", found.taken_over->pid)), std::string::npos)
          << told;
      EXPECT_NE(told.find(found.taken_over->host), std::string::npos) << told;
    } else {
      EXPECT_FALSE(read_lock_holder(dir_.path()) &&
                   read_lock_holder(dir_.path())->pid == ::getpid())
          << "the holder's lock is left as it was";
    }
    // Lets go of the lock first, so its heartbeat is over before the file is removed. The removal
    // then clears what a case without a takeover left in place.
    lock = Result<std::shared_ptr<LibraryLock>>(nullptr);
    fs::remove(lock_file());
  }
}

TEST_F(LibraryLockTest, AnOldLockWhoseFileStillChangesIsNotTaken) {
  // Heartbeats whose time reads old by this clock, but whose file is rewritten all along.
  keep_beating(elsewhere(0));
  auto lock = lock_library(dir_.path(), kQuick);
  ASSERT_TRUE(lock) << lock.error();
  // A refused lock is a success holding a null pointer, whereas an error means the attempt itself
  // failed.
  EXPECT_EQ(*lock, nullptr);
  const auto holder = read_lock_holder(dir_.path());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->host, "lab-pc-07");
}

TEST_F(LibraryLockTest, StartsRacingForAStaleLockLeaveOneHolder) {
  for (int round = 0; round < 5; ++round) {
    leave(elsewhere(10 * kQuick.stale_after.count()));
    // One slot per start, filled by its own thread, so the results need no mutex. A slot left null
    // is a start that did not win.
    std::vector<std::shared_ptr<LibraryLock>> won(6);
    {
      // The inner block ends by joining all six threads, so the slots are complete before they are
      // counted.
      std::vector<std::jthread> starts;
      for (auto& slot : won) {
        starts.emplace_back([&] {
          auto lock = lock_library(dir_.path(), kQuick);
          if (lock) slot = *lock;
        });
      }
    }
    int holders = 0;
    for (const auto& lock : won) holders += lock != nullptr;
    EXPECT_EQ(holders, 1) << "round " << round;
    // Ends the winner's hold, so the next round starts from a folder without a lock.
    for (auto& lock : won) lock.reset();
    EXPECT_FALSE(fs::exists(lock_file())) << "its holder's end removes the lock";
  }
  // The losers may not leave working files behind either: after five rounds the folder has to be
  // empty.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST_F(LibraryLockTest, AHolderBeatsAndNoticesWhenAnotherTookItsLock) {
  auto lock = lock_library(dir_.path(), kQuick);
  ASSERT_TRUE(lock && *lock);
  const auto first = read_lock_holder(dir_.path());
  ASSERT_TRUE(first);
  auto later = first;
  // Waits for a change of the beat, for at most 200 beat periods, instead of sleeping a fixed time
  // that a busy machine could overrun.
  for (int i = 0; i < 200 && later && later->beat == first->beat; ++i) {
    std::this_thread::sleep_for(kQuick.beat_period);
    later = read_lock_holder(dir_.path());
  }
  ASSERT_TRUE(later);
  EXPECT_GT(later->beat, first->beat) << "the heartbeat rewrites the lock";
  EXPECT_EQ(later->token, first->token);
  // The lock is refused even to the process that holds it already, so having the same pid is no
  // way in.
  EXPECT_FALSE(lock_library(dir_.path(), kQuick).value()) << "a second start is refused";

  auto db = std::make_shared<DbState>(Connection::open(":memory:").value());
  // Atomic because the loop below reads it while the callback may run on another thread.
  std::atomic<bool> told{false};
  (*lock)->on_lost([&, db](std::optional<LockHolder> taker) {
    EXPECT_EQ(taker.value().host, "lab-pc-07");
    (void)db->with_lock([&](Connection& conn) -> Status {
      refuse_library(conn, lost_library_error(taker));
      return {};
    });
    // Set last, so that once the test sees it, the connection has already been refused.
    told = true;
  });
  // The file now carries another token, which is how the holder can tell that the lock is no
  // longer its own.
  leave(elsewhere(0));  // as a machine that judged it stale would
  for (int i = 0; i < 100 && !told; ++i) std::this_thread::sleep_for(kQuick.beat_period);
  ASSERT_TRUE(told);
  EXPECT_TRUE((*lock)->lost());
  // Even a statement that touches no table has to fail now, and with the takeover error, so
  // callers can tell it from an ordinary database failure.
  auto refused = db->with_lock([](Connection& c) { return c.exec("SELECT 1"); });
  ASSERT_FALSE(refused) << "the connection reads and writes nothing more";
  EXPECT_TRUE(refused_by_takeover(refused.error())) << refused.error();
  EXPECT_NE(library_taken_over()->text().find("Tolvanmere on lab-pc-07 has opened this library"),
            std::string::npos)
      << *library_taken_over();
  lock->reset();
  // Letting go removes the file only while it still names this holder. Deleting it regardless
  // would leave the new holder's library open to a third start.
  EXPECT_EQ(read_lock_holder(dir_.path())->host, "lab-pc-07") << "the taker's lock stays";
}

TEST_F(LibraryLockTest, TheRefusalNamesTheOtherHostAndWhatToDo) {
  const auto text = held_library_text(elsewhere(0));
  EXPECT_NE(text.find("open in Tolvanmere on lab-pc-07 (process 4242)"), std::string::npos) << text;
  EXPECT_NE(text.find("nothing was changed"), std::string::npos) << text;
  EXPECT_NE(text.find("Close Tolvanmere on lab-pc-07"), std::string::npos) << text;
  Child child;
  // The child's record carries this machine's identity, so the message speaks of this computer and
  // gives its host name in brackets.
  const auto here = held_library_text(child.holder());
  EXPECT_NE(here.find("on this computer (" + this_process().host + ")"), std::string::npos) << here;
}

TEST_F(LibraryLockTest, AFreshLockOnThisComputersDiskFindsNothingToTell) {
  auto lock = lock_library(dir_.path(), kQuick);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_TRUE(*lock);
  EXPECT_FALSE((*lock)->findings().taken_over);
  EXPECT_FALSE((*lock)->findings().unsafe_because)
      << "a folder of a local disk, where the lock is linked into place";
  // With no takeover there is nothing to report, and the text is empty, not a sentence without a
  // subject.
  EXPECT_EQ(taken_over_text((*lock)->findings()), "");
}

TEST_F(LibraryLockTest, LockTextsThatAreNotWholeAreNotRead) {
  const auto whole = lock_text(elsewhere(0));
  EXPECT_EQ(parse_lock_text(whole)->host, "lab-pc-07");
  // Cuts to nothing, to half, and by just the last byte. Even the shortest loss has to be noticed,
  // or a lock read while it is being written could pass as complete with a field cut short.
  for (std::size_t cut : {std::size_t{0}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_EQ(parse_lock_text(whole.substr(0, cut)), std::nullopt) << cut;
  }
  // The closing line is present here, but the pid is no number, so a proper end alone does not
  // make a lock valid.
  EXPECT_EQ(parse_lock_text("pid=x\nend\n"), std::nullopt);
}

}  // namespace
}  // namespace tolvanmere::db
