#pragma once
// An X server of the test's own (Xvfb) on the first free display, named by DISPLAY for the rest
// of the test's process. It runs under `timeout` (15 minutes unless a longer run asks for more), so
// it ends by itself even when the test dies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvanmere::testing {

class TestDisplay {
 public:
  // `screen`: width x height x depth of the one screen.
  explicit TestDisplay(const std::string& screen = "1024x768x24", int lifetime_s = 900) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string lifetime = std::to_string(lifetime_s);  // made before the fork
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      setpgid(0, 0);
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      std::string fd = std::to_string(fds[1]);
      execlp("timeout", "timeout", lifetime.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten",
             "tcp", "-screen", "0", screen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ready_ = true;
  }
  ~TestDisplay() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace tolvanmere::testing
