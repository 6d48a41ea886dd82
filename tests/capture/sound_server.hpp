#pragma once
// A PulseAudio server of the test's own in a temporary runtime folder: a null sink "spk" as the
// far side (the default output), and a null sink "micfeed" whose monitor is remapped into the
// source "mic" (the default input). The test's process talks to it through PULSE_SERVER; the
// user's sound server is never touched. The server runs under `timeout` (15 minutes unless a
// longer run asks for more), so it ends by itself even when the test dies, and the destructor
// kills its process group.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace tolvanmere::testing {

class TestSoundServer {
 public:
  explicit TestSoundServer(int lifetime_s = 900)
      : server_env_("PULSE_SERVER", "unix:" + (dir_.path() / "pulse" / "native").string()),
        runtime_env_("XDG_RUNTIME_DIR", dir_.path().string()),
        path_env_("PULSE_RUNTIME_PATH", (dir_.path() / "pulse").string()) {
    std::ofstream(dir_.path() / "t.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1\n"
           "load-module module-null-sink sink_name=spk "
           "sink_properties=device.description=Far-side\n"
           "load-module module-null-sink sink_name=micfeed "
           "sink_properties=device.description=Mic-feed\n"
           "load-module module-remap-source master=micfeed.monitor source_name=mic "
           "source_properties=device.description=Test-Microphone\n"
           "set-default-sink spk\nset-default-source mic\n";
    const std::string lifetime = std::to_string(lifetime_s);  // made before the fork
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("HOME", dir_.path().c_str(), 1);
      std::string script = (dir_.path() / "t.pa").string();
      std::string log = (dir_.path() / "server.log").string();
      freopen(log.c_str(), "w", stderr);
      freopen("/dev/null", "w", stdout);
      execlp("timeout", "timeout", lifetime.c_str(), "pulseaudio", "-n", "--daemonize=no",
             "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no", "-F", script.c_str(),
             "--log-target=stderr", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    for (int i = 0; i < 100 && !ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ~TestSoundServer() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, WNOHANG);
    }
  }

  bool ready() const { return std::system("pactl info >/dev/null 2>&1") == 0; }
  // Runs a pactl command against this server; its exit status.
  int pactl(const std::string& args) const {
    return std::system(("pactl " + args + " >/dev/null 2>&1").c_str());
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv server_env_;
  ScopedEnv runtime_env_;
  ScopedEnv path_env_;
  pid_t pid_ = -1;
};

}  // namespace tolvanmere::testing
