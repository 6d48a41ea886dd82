// Runs the web shell with a small test page in place of the interface, for the end-to-end
// harness: WebKitWebDriver starts it with --automation and drives its main window.
//
// Application commands of this host (answered from worker threads, as real commands are):
//   echo {any}                         -> the arguments back
//   fail {message}                     -> rejects with the message
//   emit_event {event, payload, label} -> emits from a worker thread (to one window when label
//                                         is given), then resolves null
//   show_hide {label, show}            -> shows or hides from a worker thread, resolves with
//                                         the visibility the main thread then sees
//   close_window {title}               -> asks the toplevel to close as its close button would
//   is_visible {label}                 -> whether the window is shown
//   widget_invoke {name, args}         -> invokes from the dictation widget's page, resolves with
//                                         {ok, value} or {ok: false, error}
//   page_timing {label}                -> null while that window has no page yet, else
//                                         {ok, value: {origin, painted}}: when its page started
//                                         loading and first painted content (ms since the
//                                         epoch; painted is null before)
//   answer_dialog {path}               -> answers the open file chooser with the path, or
//                                         cancels it when path is null; resolves with whether
//                                         one was open
//   message_boxes {title}              -> how many message boxes with this title are shown
//   tray_status                        -> {created, error} of the tray icon made at start
//   window_position {label}            -> [x, y] where the window is placed
//   channel_send {channel, messages}   -> sends the messages, then the end, down the page's
//                                         channel from a worker thread; resolves null
// The shell services run as in the application, with the packaged permission table and scopes;
// exit and restart requests become the events "exit-requested" and "restart-requested", and
// what the services open becomes "service-opened". Closing "main" hides it to the tray; marking
// the close hint as shown becomes the event "tray-hint-marked" {changed}.
// The opener is replaced: an outside link the user clicks becomes the event "opener-called".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "config/scope.hpp"
#include "platform/file_drops.hpp"
#include "platform/media_scheme.hpp"
#include "platform/page_channel.hpp"
#include "platform/placement.hpp"
#include "platform/shell_services.hpp"
#include "platform/tray.hpp"
#include "platform/web_shell.hpp"
#include "platform/window_handles.hpp"
#include "platform/window_handles_gtk.hpp"

namespace {

using tolvanmere::platform::Asset;
using tolvanmere::platform::Invocation;
using tolvanmere::platform::Responder;
using tolvanmere::platform::WebShell;
using tolvanmere::platform::WindowOptions;

constexpr const char* kIndex = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Tolvanmere shell test</title></head>
<body>
<h1>Shell test page</h1>
<p>Window: <span id="label">no bridge</span></p>
<p><a id="outside" href="https://example.invalid/help">Outside link</a></p>
<pre id="events"></pre>
<iframe id="inner" src="/frame.html" width="300" height="60"></iframe>
<script src="/assets/app.js"></script>
</body>
</html>
)";

constexpr const char* kApp = R"(
window.__events = [];
const ipc = window.__TOLVANMERE_IPC__;
if (ipc) {
  document.getElementById("label").textContent = ipc.label;
  ipc.dispatch = (event, payload) => {
    window.__events.push({ event, payload });
    document.getElementById("events").textContent += event + "\n";
  };
}
)";

constexpr const char* kFrame = R"(<!doctype html><html><body>inner frame</body></html>)";

std::optional<Asset> test_assets(std::string_view path) {
  static const std::map<std::string, Asset, std::less<>> files = {
      {"/index.html", {kIndex, "text/html", {}}},
      {"/assets/app.js", {kApp, "text/javascript", {}}},
      {"/frame.html", {kFrame, "text/html", {}}},
      {"/data.json", {R"({"from":"asset"})", "application/json", {{"Cache-Control", "no-store"}}}},
  };
  const auto it = files.find(path == "/" ? std::string_view("/index.html") : path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// Worker threads for the replies; joined before the process ends.
class Workers {
 public:
  template <class F>
  void run(F fn) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  ~Workers() {
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

nlohmann::json tray_status = {{"created", false}, {"error", "not made yet"}};

// Runs `body` in the page of `view`; resolves with {ok, value} or {ok: false, error}.
void run_in_page(WebKitWebView* view, std::string_view body, GVariant* args,
                 const Responder& responder) {
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          responder->resolve({{"ok", false}, {"error", error ? error->message : "unknown"}});
          g_clear_error(&error);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        responder->resolve(
            {{"ok", true}, {"value", text ? nlohmann::json::parse(text) : nlohmann::json()}});
        g_free(text);
        g_object_unref(value);
      },
      new Responder(responder));
}

// What the widget's own page gets when it invokes a service itself.
void invoke_in_widget(const Invocation& call) {
  static constexpr std::string_view kBody =
      "return await window.__TOLVANMERE_IPC__.invoke(name, JSON.parse(args));";
  WebKitWebView* view = tolvanmere::platform::find_web_view("dictation-widget");
  if (!view) {
    call.responder.reject("widget_invoke: no widget");
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", call.payload.value("name", std::string()).c_str());
  g_variant_dict_insert(&args, "args", "s",
                        call.payload.value("args", nlohmann::json::object()).dump().c_str());
  run_in_page(view, kBody, g_variant_dict_end(&args), call.responder);
}

void page_timing(const Invocation& call) {
  static constexpr std::string_view kBody = R"(
const paint = performance.getEntriesByName("first-contentful-paint")[0];
return { origin: performance.timeOrigin,
         painted: paint ? performance.timeOrigin + paint.startTime : null };)";
  const std::string label = call.payload.value("label", std::string());
  WebKitWebView* view = tolvanmere::platform::find_web_view(label);
  if (!view) {
    call.responder.reject("page_timing: no window " + label);
    return;
  }
  if (!webkit_web_view_get_uri(view)) {
    call.responder.resolve(nullptr);
    return;
  }
  run_in_page(view, kBody, nullptr, call.responder);
}

bool answer_dialog(const nlohmann::json& path) {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = toplevels; item && !found; item = item->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) ||
        !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      continue;
    }
    found = true;
    if (path.is_string()) {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(item->data), path.get<std::string>().c_str());
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
  return found;
}

int count_message_boxes(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  int count = 0;
  for (GList* item = toplevels; item; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      continue;
    }
    const char* own = gtk_window_get_title(GTK_WINDOW(item->data));
    if (own && title == own) ++count;
  }
  g_list_free(toplevels);
  return count;
}

bool handle_command(WebShell& shell, Workers& workers, Invocation call) {
  if (call.name == "echo") {
    workers.run([call = std::move(call)] { call.responder.resolve(call.payload); });
    return true;
  }
  if (call.name == "fail") {
    workers.run([call = std::move(call)] {
      call.responder.reject(call.payload.value("message", std::string("fail: no message")));
    });
    return true;
  }
  if (call.name == "emit_event") {
    workers.run([&shell, call = std::move(call)] {
      const std::string event = call.payload.value("event", std::string());
      const nlohmann::ordered_json payload = call.payload.value("payload", nlohmann::json());
      if (call.payload.contains("label")) {
        shell.emit_to(call.payload["label"].get<std::string>(), event, payload);
      } else {
        shell.emit(event, payload);
      }
      call.responder.resolve(nullptr);
    });
    return true;
  }
  if (call.name == "show_hide") {
    // Window changes from a worker thread, then the state as the main thread sees it.
    workers.run([&shell, call = std::move(call)] {
      const std::string label = call.payload.value("label", std::string());
      const bool show = call.payload.value("show", false);
      if (auto changed = show ? shell.show(label) : shell.hide(label); !changed) {
        call.responder.reject(changed.error().text());
        return;
      }
      tolvanmere::platform::post_to_main([&shell, call, label] {
        auto visible = shell.is_visible(label);
        if (visible) {
          call.responder.resolve(*visible);
        } else {
          call.responder.reject(visible.error().text());
        }
      });
    });
    return true;
  }
  if (call.name == "close_window") {
    // What a window manager's close button does to the toplevel with this title.
    const std::string title = call.payload.value("title", std::string());
    GList* toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = toplevels; item; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      const char* own = gtk_window_get_title(window);
      if (own && title == own) {
        gtk_window_close(window);
        found = true;
      }
    }
    g_list_free(toplevels);
    call.responder.resolve(found);
    return true;
  }
  if (call.name == "is_visible") {
    auto visible = shell.is_visible(call.payload.value("label", std::string()));
    if (visible) {
      call.responder.resolve(*visible);
    } else {
      call.responder.reject(visible.error().text());
    }
    return true;
  }
  if (call.name == "widget_invoke") {
    invoke_in_widget(call);
    return true;
  }
  if (call.name == "page_timing") {
    page_timing(call);
    return true;
  }
  if (call.name == "answer_dialog") {
    call.responder.resolve(answer_dialog(call.payload.value("path", nlohmann::json())));
    return true;
  }
  if (call.name == "message_boxes") {
    call.responder.resolve(count_message_boxes(call.payload.value("title", std::string())));
    return true;
  }
  if (call.name == "channel_send") {
    workers.run([call = std::move(call)] {
      auto channel = tolvanmere::platform::PageChannel::from_argument(
          call.window_label, call.payload.value("channel", nlohmann::json()));
      if (!channel) {
        call.responder.reject("channel_send: not a channel");
        return;
      }
      for (const auto& message : call.payload.value("messages", nlohmann::json::array())) {
        channel->send(message);
      }
      channel->end();
      call.responder.resolve(nullptr);
    });
    return true;
  }
  if (call.name == "window_position") {
    GtkWindow* window =
        tolvanmere::platform::find_gtk_window(call.payload.value("label", std::string()));
    int x = 0;
    int y = 0;
    if (window) gtk_window_get_position(window, &x, &y);
    call.responder.resolve(window ? nlohmann::json::array({x, y}) : nlohmann::json());
    return true;
  }
  if (call.name == "tray_status") {
    call.responder.resolve(tray_status);
    return true;
  }
  return false;
}

}  // namespace

void install_services(WebShell& web, Workers& workers) {
  namespace platform = tolvanmere::platform;
  const auto scope_context = tolvanmere::config::default_scope_context();
  platform::ShellServiceOptions services;
  services.app_name = "Tolvanmere Vornik";
  services.app_version = tolvanmere::config::app_config().version;
  services.identifier = tolvanmere::config::app_config().identifier;
  services.request_exit = [&web](int code) {
    web.emit("exit-requested", nlohmann::ordered_json{{"code", code}, {"from", "page"}});
  };
  services.request_restart = [&web] { web.emit("restart-requested", nullptr); };
  services.scopes = platform::config_service_scopes(scope_context);
  services.open_uri = [&web](const std::string& uri) {
    web.emit("service-opened", nlohmann::ordered_json{{"uri", uri}});
  };
  platform::register_shell_services(web, std::move(services));
  platform::register_updater_service(web);
  if (auto media = platform::register_media_scheme(platform::config_media_access(
          tolvanmere::config::app_config().security.asset_protocol, scope_context));
      !media) {
    std::fprintf(stderr, "%s\n", media.error().text().c_str());
  }
  (void)platform::install_file_drops(web, "main");
  auto marked = std::make_shared<std::atomic<bool>>(false);
  platform::install_close_to_tray(
      web,
      {.mark_hint_shown = [&web, marked]() -> tolvanmere::Result<bool> {
         const bool changed = !marked->exchange(true);
         web.emit("tray-hint-marked", nlohmann::ordered_json{{"changed", changed}});
         return changed;
       },
       .run_task =
           [&workers](std::move_only_function<void()> task) { workers.run(std::move(task)); }});
}

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string(argv[i]) == "--automation";
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("shell test host: no display\n", stderr);
    return 1;
  }
  tolvanmere::platform::ShellOptions shell_options;
  shell_options.assets = test_assets;
  shell_options.automation = automation;
  auto shell = WebShell::create(std::move(shell_options));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().text().c_str());
    return 1;
  }
  WebShell& web = **shell;
  Workers workers;
  web.router().set_command_sink(
      [&](Invocation call) { return handle_command(web, workers, std::move(call)); });
  web.router().set_permission_check(tolvanmere::platform::config_permission_check());
  web.set_opener([&web](const std::string& uri) {
    web.emit("opener-called", nlohmann::ordered_json{{"uri", uri}});
  });

  WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "Tolvanmere shell test";
  main_window.width = 900;
  main_window.height = 600;
  for (auto created : {tolvanmere::platform::create_shell_window(web, main_window),
                       tolvanmere::platform::create_dictation_widget(web),
                       tolvanmere::platform::create_meeting_popup(web)}) {
    if (!created) {
      std::fprintf(stderr, "%s\n", created.error().text().c_str());
      return 1;
    }
  }
  install_services(web, workers);
  auto tray = tolvanmere::platform::Tray::create(web, [&web](int code) {
    web.emit("exit-requested", nlohmann::ordered_json{{"code", code}, {"from", "tray"}});
  });
  tray_status = tray ? nlohmann::json{{"created", true}, {"error", nullptr}}
                     : nlohmann::json{{"created", false}, {"error", tray.error().text()}};
  gtk_main();
  return 0;
}
