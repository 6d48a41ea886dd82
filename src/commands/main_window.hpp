#pragma once
// Bringing the main window back from the tray: the window "main" is looked up by its label on
// every call, and each failed window call ends the command with the shell's own error text.
#include "events/shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

// Shows and focuses "main"; a missing main window is not an error.
Status show_main_window(events::WindowService& windows);

// Unminimizes, shows and focuses "main"; fails with "main window not found" without it.
Status activate_main_window(events::WindowService& windows);

}  // namespace tolvanmere::commands
