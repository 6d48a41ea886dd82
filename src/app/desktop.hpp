#pragma once
// The desktop mode: logging, boot settings, the shell with its services, the setup step, and the
// GTK main loop on the main thread until the application exits.
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::app {

// Runs the desktop application; returns the process exit status.
int run_desktop(const std::vector<std::string>& args);

// Logs the failure, shows one error box (or writes to standard error when there is no display)
// and ends the process with status 1.
[[noreturn]] void show_fatal_startup_dialog(std::string_view details);

}  // namespace tolvanmere::app
