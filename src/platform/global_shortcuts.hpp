#pragma once
// System-wide keyboard shortcuts: our own X11 key grab on the root window, through a GDK event
// filter on the shell's main thread. Each shortcut is grabbed with every combination of the
// NumLock and CapsLock modifiers, and the keyboard's detectable auto-repeat is asked for, so a
// held key reports one press and one release. Wayland sessions cannot grab keys: registering
// there fails with kShortcutsUnavailable.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kShortcutsUnavailable =
    "system-wide shortcuts are not available in this session (Wayland does not let applications "
    "grab keys; use an X11 session)";

// A key with its modifiers, written as "Ctrl+Shift+Space" or "Escape".
struct ShortcutKeys {
  unsigned modifiers = 0;  // ShiftMask, ControlMask, Mod1Mask (Alt), Mod4Mask (Super)
  unsigned long keysym = 0;
  bool operator==(const ShortcutKeys&) const = default;
};

// Modifiers "Ctrl", "Shift", "Alt", "Super" (any letter case, "Control" too) joined with "+" to
// one key name as X11 knows it ("Space", "Escape", "F9", "a"). The text says what is wrong.
Result<ShortcutKeys> parse_shortcut(std::string_view text);

class GlobalShortcutService {
 public:
  virtual ~GlobalShortcutService() = default;
  // Called on the main thread for every press and release of a registered shortcut, with the
  // shortcut's text as it was registered.
  using Handler = std::function<void(const std::string& shortcut, bool pressed)>;

  virtual Status register_shortcut(const std::string& shortcut) = 0;
  virtual Status unregister_shortcut(const std::string& shortcut) = 0;
  virtual bool is_registered(const std::string& shortcut) = 0;
};

// The X11 grab on the default GDK display. Build it on the main thread; calls come from any
// thread: the grab itself runs on the main thread, and a call from another thread waits for the
// main loop to run it.
std::shared_ptr<GlobalShortcutService> make_x11_shortcut_service(
    GlobalShortcutService::Handler handler);

}  // namespace tolvanmere::platform
