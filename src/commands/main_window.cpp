#include "commands/main_window.hpp"

#include "commands/handover.hpp"

namespace tolvanmere::commands {

Status show_main_window(events::WindowService& windows) {
  if (!windows.exists(kMainWindow)) return {};
  if (auto shown = windows.show(kMainWindow); !shown) return shown;
  return windows.focus(kMainWindow);
}

Status activate_main_window(events::WindowService& windows) {
  if (!windows.exists(kMainWindow)) return fail(ErrorCode::not_found, "main window not found");
  if (auto restored = windows.unminimize(kMainWindow); !restored) return restored;
  if (auto shown = windows.show(kMainWindow); !shown) return shown;
  return windows.focus(kMainWindow);
}

}  // namespace tolvanmere::commands
