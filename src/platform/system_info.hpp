#pragma once
// What meeting detection needs to know about the desktop: the running processes by executable
// name (from /proc) and the top-level windows of the X display with their titles and owning
// process ids (the EWMH client list, else the root window's children).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::platform {

struct RunningProcess {
  std::uint32_t pid = 0;
  // The executable's file name (the kernel's short command name when the executable cannot be
  // read, as for other users' processes), lower-cased.
  std::string name;
};

// Every process under `proc_root`; processes that end while being read are left out.
std::vector<RunningProcess> running_processes(const std::filesystem::path& proc_root = "/proc");

struct TopLevelWindow {
  std::uint32_t pid = 0;
  std::string title;  // as the window gives it (UTF-8)
};

// An open connection to the X display named by DISPLAY, kept across polls.
class DesktopWindows {
 public:
  DesktopWindows();
  ~DesktopWindows();
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  // The viewable top-level windows that have a non-empty title and name their process. Fails
  // when no display can be opened.
  Result<std::vector<TopLevelWindow>> list();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tolvanmere::platform
