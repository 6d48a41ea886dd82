// Prints what one poll of meeting detection costs with 500 processes and 100 top-level windows:
// reading a process tree of 500 entries laid out like /proc, listing 100 titled windows on the X
// display (when DISPLAY names one; run it under Xvfb), and the detector's rules over the lot.
// Each figure is the median of 30 polls. Target: the whole poll under 20 ms.
//
//   xvfb-run -a build/bin/meeting_poll_bench
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "meetings/detection.hpp"
#include "platform/system_info.hpp"

using namespace tolvanmere;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

constexpr int kProcesses = 500;
constexpr int kWindows = 100;
constexpr int kPolls = 30;

const char* const kNames[] = {"bash",    "chrome",   "firefox-esr", "zoom",        "slack",
                              "systemd", "pipewire", "code",        "gnome-shell", "searchd"};

double median_ms(const std::function<void()>& step) {
  return bench::median_ms(kPolls, step);
}

fs::path process_tree() {
  std::string pattern = (fs::temp_directory_path() / "meeting-poll-bench-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  for (int pid = 1; pid <= kProcesses; ++pid) {
    fs::path dir = root / std::to_string(pid);
    fs::create_directory(dir);
    const char* name = kNames[pid % std::size(kNames)];
    fs::create_symlink(fs::path("/usr/bin") / name, dir / "exe");
    std::ofstream(dir / "comm") << name << "\n";
  }
  return root;
}

// Maps kWindows titled windows owned by this process; the connection stays open.
bool map_windows() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  };
  xcb_atom_t wm_name = atom("_NET_WM_NAME");
  xcb_atom_t utf8 = atom("UTF8_STRING");
  xcb_atom_t wm_pid = atom("_NET_WM_PID");
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  for (int i = 0; i < kWindows; ++i) {
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    std::string title = i % 10 == 0 ? "Meet \u2013 abc-defg-hij" : "Document " + std::to_string(i);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wm_name, utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, window);
  }
  // A round trip: every request above has reached the server.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return true;
}

}  // namespace

int main() {
  fs::path tree = process_tree();
  std::vector<platform::RunningProcess> processes;
  double proc_ms = median_ms([&] { processes = platform::running_processes(tree); });
  fs::remove_all(tree);
  std::printf("process list (%d entries): %.3f ms\n", kProcesses, proc_ms);

  std::vector<platform::TopLevelWindow> windows;
  double window_ms = 0;
  if (std::getenv("DISPLAY") && map_windows()) {
    platform::DesktopWindows desktop;
    window_ms = median_ms([&] {
      auto listed = desktop.list();
      if (listed) windows = std::move(*listed);
    });
    std::printf("window list (%zu titled windows): %.3f ms\n", windows.size(), window_ms);
  } else {
    std::printf("window list: no X display; run under Xvfb for this figure\n");
  }
  // The detector sees the windows as owned by the first Chrome process.
  for (auto& window : windows) window.pid = 1;
  processes.front().name = "chrome";

  meetings::PollEvidence evidence;
  evidence.processes = processes;
  evidence.windows = windows;
  evidence.mic_pids = std::set<std::uint32_t>{1, 3, 7};
  meetings::MeetingDetector detector({});
  auto now = Clock::now();
  double rules_ms = median_ms([&] {
    now += std::chrono::seconds(3);
    (void)detector.poll(evidence, now);
  });
  std::printf("detector rules: %.3f ms\n", rules_ms);
  double total = proc_ms + window_ms + rules_ms;
  std::printf("one poll: %.3f ms (target under 20 ms): %s\n", total, bench::verdict(total < 20));
  return bench::targets_status();
}
