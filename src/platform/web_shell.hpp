#pragma once
// The desktop shell on GTK and WebKitGTK: windows by label, each with one web view showing a
// page of the embedded interface under the application's own URI scheme, the page bridge
// (window.__TOLVANMERE_IPC__) and events pushed into the pages. No toolkit type appears here,
// so the callers stay free of GTK.
//
// Threads: create the shell, its windows and its routes on the GTK main thread after
// gtk_init. emit, emit_to and every Responder may be used from any thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/shell.hpp"
#include "platform/web_bridge.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

// One file answered under the application's scheme.
struct Asset {
  std::string bytes;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Looks up the path of a request below the origin, as it stands in the address (still
// percent-encoded, query and fragment cut off), for example "/index.html" or "/".
using AssetLookup = std::function<std::optional<Asset>(std::string_view uri_path)>;

// Hands an outside address to the system (the default uses the desktop's default handler).
using Opener = std::function<void(const std::string& uri)>;

// Called when the user asks to close the window; true keeps the window, false lets it close.
using CloseHandler = std::function<bool(const std::string& label)>;

struct ShellOptions {
  AssetLookup assets;
  // Local storage and the rest of the web view's data; empty means
  // $XDG_DATA_HOME/com.tolvanmere.offline/webview.
  std::filesystem::path website_data_dir;
  // Lets WebKitWebDriver drive the windows (end-to-end tests only): its session starts in
  // `automation_label`, and the other windows are browsing contexts it can switch to.
  bool automation = false;
  std::string automation_label = "main";
  // Handed to every page as `mediaBase` (see bridge_script).
  std::string media_base;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string page = "index.html";  // below the origin, with its query
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  // The size and the minimum shrink to the work area of the monitor the window opens on, so that
  // a window made for a large screen opens whole on a small one.
  bool fit_work_area = false;
  bool visible = true;
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // An RGBA window and a clear web view background, so the page's own transparency shows.
  bool transparent = false;
  // False for the floating windows: showing them must leave the keyboard where it is (the
  // dictation paste goes to the window the user works in).
  bool takes_focus = true;
  // For a hidden window of a later start: its page loads once the first window's page has drawn
  // its first view (at the latest kFirstDrawWaitMs after that page loaded, or
  // kWaitingPageLimitMs after this window was made), since every page shares one web process
  // and this one would otherwise slow the first window's start.
  bool page_after_first_draw = false;
};

// How long the first window's page may take to draw once it has loaded (a hidden page draws
// nothing), and how long a waiting page waits at most in any case.
inline constexpr int kFirstDrawWaitMs = 3000;
inline constexpr int kWaitingPageLimitMs = 10000;

// The monitor a window is on, in logical pixels with GDK's integer scale factor.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
};

// Also the shell behind the domain modules' EventEmitter and WindowService.
class WebShell final : public events::EventEmitter, public events::WindowService {
 public:
  static Result<std::unique_ptr<WebShell>> create(ShellOptions options);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Main thread only.
  Status create_window(const WindowOptions& options);
  Result<bool> is_visible(std::string_view label) const;
  // Nothing when the window is not on a monitor yet.
  Result<std::optional<Monitor>> current_monitor(std::string_view label);
  Status set_close_handler(std::string_view label, CloseHandler handler);
  // Command sink, permission check and "plugin:" services. The shell registers the event
  // services "plugin:event|emit", "|emit_to", "|listen" and "|unlisten" itself.
  Router& router();
  void set_opener(Opener opener);

  // Any thread: an unknown label fails at once, the change itself happens on the main thread.
  bool exists(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  // Shows the window and gives it the keyboard.
  Status focus(std::string_view label) override;
  Status move(std::string_view label, int x, int y);
  Status resize(std::string_view label, int width, int height) override;

  // Any thread, in call order: window.__TOLVANMERE_IPC__.dispatch(event, payload) in every
  // window's page, or in the one window `label` (nothing happens when it does not exist).
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Status emit_to(std::string_view label, std::string_view event,
                 const nlohmann::ordered_json& payload);

  struct Impl;
  struct Window;

 private:
  explicit WebShell(std::shared_ptr<Impl> impl);
  Status on_window(std::string_view step, std::string_view label,
                   std::move_only_function<void(Window&)> change);
  std::shared_ptr<Impl> impl_;
};

// Runs `fn` on the GTK main thread: at once when called there, else from the main loop.
void post_to_main(std::move_only_function<void()> fn);

}  // namespace tolvanmere::platform
