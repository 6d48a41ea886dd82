/*
 * Turns shortcut texts into X11 key grabs and reports their presses and releases to a handler.
 * Texts are parsed on the calling thread; grabbing, ungrabbing and lookups move to the thread that
 * ran the factory, so the grab map needs no lock. The first grab also installs a GDK event filter,
 * which matches key events against that map. A call from another thread blocks until the GLib main
 * loop runs it, so that loop has to be turning.
 */
#include "platform/global_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro; ours is the Result type.
#undef Status

namespace tolvanmere::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The thread that built the service: the shell's main thread.
std::thread::id g_main_thread;

// Runs `fn` on the main thread and waits for it; at once when already there.
template <class F>
auto on_main_thread(F fn) -> decltype(fn()) {
  // Waiting on the future here would block the very loop that must run the idle callback.
  if (std::this_thread::get_id() == g_main_thread) return fn();
  using R = decltype(fn());
  struct Call {
    F fn;
    std::promise<R> done;
  };
  // The idle callback deletes the call, so the future is taken out before queueing; afterwards
  // this thread must not touch the call again.
  auto* call = new Call{std::move(fn), {}};
  auto future = call->done.get_future();
  // Always through the loop: invoke would run `fn` on this thread when the loop is between
  // iterations.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        // The lambdas passed in capture the caller's locals by reference; these stay alive because
        // the caller is blocked until this value is set.
        c->done.set_value(c->fn());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call, nullptr);
  return future.get();
}

// The lock modifiers a grab must also cover: CapsLock and NumLock (Mod2 on common layouts).
constexpr std::array<unsigned, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The filter compares these four alone, so lock and mouse button bits in an event's state do not
// spoil a match.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11Shortcuts final : public GlobalShortcutService,
                           public std::enable_shared_from_this<X11Shortcuts> {
 public:
  explicit X11Shortcuts(Handler handler) : handler_(std::move(handler)) {}
  ~X11Shortcuts() override {
    // The filter holds a raw pointer to this object and must not outlive it.
    if (filter_installed_) gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
  }

  Status register_shortcut(const std::string& shortcut) override {
    auto keys = TRY(parse_shortcut(shortcut));
    return on_main_thread([&]() -> Status { return grab(shortcut, keys); });
  }

  Status unregister_shortcut(const std::string& shortcut) override {
    return on_main_thread([&]() -> Status {
      auto found = grabs_.find(shortcut);
      // Lookup is by exact text: after "Ctrl+F9", unregistering "ctrl+F9" fails although both
      // parse to the same keys.
      if (found == grabs_.end()) return fail(fmt::format("{} is not registered", shortcut));
      Display* display = x_display();
      if (!display) return fail(std::string(kShortcutsUnavailable));
      Window root = DefaultRootWindow(display);
      for (unsigned lock : kLockVariants) {
        XUngrabKey(display, found->second.keycode, found->second.modifiers | lock, root);
      }
      // Sends the ungrabs now instead of leaving them in Xlib's output buffer.
      XFlush(display);
      grabs_.erase(found);
      return {};
    });
  }

  bool is_registered(const std::string& shortcut) override {
    return on_main_thread([&] { return grabs_.contains(shortcut); });
  }

 private:
  struct Grab {
    int keycode;
    unsigned modifiers;
  };

  static Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
  }

  Status grab(const std::string& shortcut, const ShortcutKeys& keys) {
    // Registering the same text again succeeds without a second grab.
    if (grabs_.contains(shortcut)) return {};
    Display* display = x_display();
    if (!display) return fail(std::string(kShortcutsUnavailable));
    const int keycode = XKeysymToKeycode(display, keys.keysym);
    if (keycode == 0) return fail(fmt::format("the keyboard has no key for {}", shortcut));
    if (!filter_installed_) {
      Bool supported = False;
      XkbSetDetectableAutoRepeat(display, True, &supported);
      // A null window lets the filter see events for all windows, the root included. It is
      // installed once and stays until destruction, even with no grabs left.
      gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
      filter_installed_ = true;
    }
    Window root = DefaultRootWindow(display);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockVariants) {
      XGrabKey(display, keycode, keys.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey has no reply, so its errors come in later; the sync brings them in while the trap
    // is still set.
    XSync(display, False);
    if (int error = gdk_x11_display_error_trap_pop(gdk); error != 0) {
      // Some of the four variants may have been granted before one failed, so all are given back,
      // and errors from that are ignored.
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned lock : kLockVariants) XUngrabKey(display, keycode, keys.modifiers | lock, root);
      XSync(display, False);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      // BadAccess is the X server's answer when another client holds the same key combination.
      if (error == BadAccess) {
        return fail(fmt::format("{} is already taken by another application", shortcut));
      }
      return fail(fmt::format("grabbing {} failed (X error {})", shortcut, error));
    }
    grabs_[shortcut] = {keycode, keys.modifiers};
    return {};
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    // The grabs pass False for owner_events, so their events name the root as window; ordinary
    // typing in the application's windows goes on to GTK.
    if (key.window != key.root) return GDK_FILTER_CONTINUE;
    const unsigned modifiers = key.state & kRelevantModifiers;
    for (const auto& [name, grab] : self->grabs_) {
      // With NumLock on, Ctrl+Shift+Space arrives with state 4 + 1 + 16 = 21; the mask drops the
      // 16 and leaves 5, the stored modifiers.
      if (grab.keycode == static_cast<int>(key.keycode) && grab.modifiers == modifiers) {
        self->handler_(name, event->type == KeyPress);
        return GDK_FILTER_REMOVE;
      }
    }
    // The release of a shortcut whose modifiers were let go first still ends the hold.
    if (event->type == KeyRelease) {
      for (const auto& [name, grab] : self->grabs_) {
        if (grab.keycode == static_cast<int>(key.keycode)) {
          self->handler_(name, false);
          return GDK_FILTER_REMOVE;
        }
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  Handler handler_;
  std::map<std::string, Grab> grabs_;  // main thread only
  bool filter_installed_ = false;
};

}  // namespace

Result<ShortcutKeys> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail(ErrorCode::invalid_args, "the shortcut is empty");
  ShortcutKeys keys;
  std::size_t start = 0;
  for (;;) {
    // In "Ctrl+Shift+Space" the parts start at 0, 5 and 11; the part with no plus after it is the
    // key.
    std::size_t plus = text.find('+', start);
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    // "Ctrl+" and "Ctrl++" both end here, so the plus key has to be written by its X11 name,
    // "plus".
    if (part.empty()) {
      return fail(ErrorCode::invalid_args, fmt::format("\"{}\" has an empty part", text));
    }
    if (plus == std::string_view::npos) {
      std::string name(part);
      // X11 key names are case-sensitive, so these two are brought to the spelling Xlib knows.
      if (lower(name) == "space") name = "space";
      if (lower(name) == "esc") name = "Escape";
      KeySym sym = XStringToKeysym(name.c_str());
      if (sym == NoSymbol && name.size() == 1) sym = XStringToKeysym(lower(name).c_str());
      if (sym == NoSymbol) {
        return fail(ErrorCode::invalid_args, fmt::format("\"{}\" is not a key name", part));
      }
      keys.keysym = sym;
      return keys;
    }
    const std::string mod = lower(part);
    if (mod == "ctrl" || mod == "control") {
      keys.modifiers |= ControlMask;
    } else if (mod == "shift") {
      keys.modifiers |= ShiftMask;
    } else if (mod == "alt") {
      keys.modifiers |= Mod1Mask;
    } else if (mod == "super") {
      keys.modifiers |= Mod4Mask;
    } else {
      return fail(ErrorCode::invalid_args,
                  fmt::format("\"{}\" is not a modifier (Ctrl, Shift, Alt or Super)", part));
    }
    start = plus + 1;
  }
}

std::shared_ptr<GlobalShortcutService> make_x11_shortcut_service(
    GlobalShortcutService::Handler handler) {
  // Later calls compare their thread with this one, so it is set before the service exists.
  g_main_thread = std::this_thread::get_id();
  return std::make_shared<X11Shortcuts>(std::move(handler));
}

}  // namespace tolvanmere::platform
