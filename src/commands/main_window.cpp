/*
 * Both functions test that the window exists before they touch it, then run their window calls in
 * order, with focus last, so its status becomes the reply.
 */
#include "commands/main_window.hpp"

#include "commands/handover.hpp"

namespace tolvanmere::commands {

Status show_main_window(events::WindowService& windows) {
  if (!windows.exists(kMainWindow)) return {};
  TRY(windows.show(kMainWindow));
  return windows.focus(kMainWindow);
}

Status activate_main_window(events::WindowService& windows) {
  if (!windows.exists(kMainWindow)) return fail(ErrorCode::not_found, "main window not found");
  TRY(windows.unminimize(kMainWindow));
  TRY(windows.show(kMainWindow));
  return windows.focus(kMainWindow);
}

}  // namespace tolvanmere::commands
