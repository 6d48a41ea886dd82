#pragma once
// The tray icon with its menu, and closing the main window to the tray. The desktop's indicator
// reports no clicks on the icon itself, so the menu's first item shows the main window.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr int kTrayIconSize = 44;
inline constexpr std::string_view kTrayTooltip = "Tolvanmere Vornik — offline transcription";
inline constexpr std::string_view kTrayShowLabel = "Show Tolvanmere Vornik";
inline constexpr std::string_view kTrayQuitLabel = "Quit Tolvanmere Vornik";
inline constexpr std::string_view kCloseHintTitle = "Tolvanmere Vornik is still running";

// 44 × 44 RGBA pixels, rows top to bottom: a white glyph, every pixel either fully transparent
// or opaque white.
std::vector<std::uint8_t> tray_glyph();

// The three paragraphs of the message shown the first time the main window is closed.
std::string close_hint_text();

class Tray {
 public:
  // The menu: show the main window, then quit (request_exit(0), the normal exit path). Creating
  // it does not need a tray host: without one the icon simply does not appear.
  static Result<std::unique_ptr<Tray>> create(WebShell& shell,
                                              std::function<void(int code)> request_exit);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct CloseToTrayOptions {
  // Sets `tray_hint_shown` and saves the settings. True when this call changed it from false,
  // false when it was set already, the save error otherwise (the value then stays set in memory,
  // so the hint is tried again only after a restart). May block: runs through run_task.
  std::function<Result<bool>()> mark_hint_shown;
  // Runs work off the main thread (the application's runtime).
  std::function<void(std::move_only_function<void()>)> run_task;
};

// Closing the main window hides it instead, and the first time ever explains so in a message
// box that does not wait for the user. Without a main window nothing is installed (logged).
void install_close_to_tray(WebShell& shell, CloseToTrayOptions options);

}  // namespace tolvanmere::platform
