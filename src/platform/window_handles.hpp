#pragma once
// Windows created through here are remembered with their toolkit objects, so that the shell
// services (drag, dialogs, drops, channels, the media scheme) can reach them by label. Create
// every window of the interface this way.
#include <optional>
#include <string_view>

#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

// WebShell::create_window plus the record. Main thread only.
Status create_shell_window(WebShell& shell, const WindowOptions& options);

// The monitor's work area of a created window, in physical pixels, and its scale factor.
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
};

// Nothing when the window has no monitor yet or was not created here. Main thread only.
std::optional<WorkArea> window_work_area(std::string_view label);

}  // namespace tolvanmere::platform
