// The exit path against real child processes: whatever the process has started and not yet
// reaped is ended once the event loop is over, whether its owner holds it directly or is still
// waiting for its run.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "app/exit.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"

namespace tolvanmere::app {
namespace {

using namespace std::chrono_literals;

// Waits until `count` children are registered; false when that does not happen within 20 s.
bool registered(std::size_t count) {
  for (int i = 0; i < 2000 && platform::registered_child_count() != count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return platform::registered_child_count() == count;
}

TEST(ExitChildren, TheExitPathEndsEveryRegisteredChild) {
  log::Capture capture;
  util::Runtime runtime{1, 1};
  auto held = platform::ChildProcess::start(platform::Command{"/bin/sleep", {"30"}});
  ASSERT_TRUE(held) << held.error();
  // A run whose owner blocks until it ends, as a converter run does.
  auto run = std::async(std::launch::async, [] {
    return platform::run_process(platform::Command{"/bin/sleep", {"30"}});
  });
  ASSERT_TRUE(registered(2));

  ExitHandler exit(runtime, nullptr, process_child_registry(), nullptr);
  exit.handle_run_event(RunEvent::exit);

  pollfd exited{held->exit_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, 20'000), 1) << "the held child still runs after the exit path";
  const pid_t pid = held->pid();
  EXPECT_EQ(held->wait().signal, SIGKILL);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the run still waits for its child";
  auto ran = run.get();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status.signal, SIGKILL);
  EXPECT_EQ(platform::registered_child_count(), 0u);

  std::size_t logged = 0;
  for (const auto& record : capture.records()) {
    if (record.target != kSidecarTarget) continue;
    ++logged;
    EXPECT_EQ(record.message, "stopped ffmpeg children still running at exit");
    ASSERT_FALSE(record.fields.empty());
    EXPECT_EQ(record.fields[0].name, "killed");
    EXPECT_EQ(record.fields[0].value, "2");
  }
  EXPECT_EQ(logged, 1u);
}

}  // namespace
}  // namespace tolvanmere::app
