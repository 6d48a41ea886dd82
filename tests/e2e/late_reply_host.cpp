// Replies that arrive long after their invoke: the page bridge must deliver them (or drop them
// quietly when their page is gone) without taking the program down. Run under a display by
// run_late_reply_e2e.py; exits 0 when every check held. Before the shell answered a closing or
// reloading page's replies itself, this ended in a crash in most runs.
//
// Three windows invoke the command "slow" {ms, size}, answered from a worker thread after `ms`
// with a text of `size` characters, long enough for WebKit to let go of the JavaScript context
// the invoke's message came in:
//   main     - two overlapping slow calls, twice in a row, then "finish" with what arrived;
//   reload   - a slow call, then the page reloads before the reply comes;
//   closing  - a slow call, then "close_me" destroys its window before the reply comes.
// Busy threads keep every core loaded meanwhile, as a long transcription does.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/web_shell.hpp"
#include "platform/window_handles.hpp"
#include "platform/window_handles_gtk.hpp"

namespace {

using tolvanmere::platform::Asset;
using tolvanmere::platform::Invocation;
using tolvanmere::platform::WebShell;
using tolvanmere::platform::WindowOptions;

constexpr int kSlowMs = 12500;  // beyond WebKit's ten idle seconds before it frees the context
constexpr int kSize = 1 << 20;

constexpr const char* kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>late replies</title></head>
<body><p id="state">starting</p><script src="/app.js"></script></body></html>
)";

constexpr const char* kApp = R"(
const ipc = window.__TOLVANMERE_IPC__;
const role = new URLSearchParams(location.search).get("role");
const say = (text) => { document.getElementById("state").textContent = text; };
const slow = (ms, size) => ipc.invoke("slow", { ms, size }).then(
  (value) => typeof value === "string" && value.length === size ? "ok" : "wrong value",
  (error) => "error: " + String(error));

async function mainRole() {
  const seen = [];
  for (let round = 0; round < 2; round++) {
    say("round " + round);
    seen.push(...await Promise.all([slow(SLOW_MS, SIZE), slow(SLOW_MS + 400, SIZE)]));
  }
  await ipc.invoke("finish", { seen });
}

if (role === "main") {
  mainRole();
} else if (role === "reload") {
  if (!sessionStorage.getItem("reloaded")) {
    slow(SLOW_MS - 300, SIZE);
    sessionStorage.setItem("reloaded", "1");
    setTimeout(() => location.reload(), 300);
  } else {
    say("reloaded");
  }
} else if (role === "closing") {
  slow(SLOW_MS - 600, SIZE);
  ipc.invoke("close_me", {});
}
)";

std::optional<Asset> assets(std::string_view path) {
  if (path == "/" || path == "/index.html") return Asset{kIndex, "text/html", {}};
  if (path == "/app.js") {
    std::string script = kApp;
    script = "const SLOW_MS = " + std::to_string(kSlowMs) + ", SIZE = " + std::to_string(kSize) +
             ";\n" + script;
    return Asset{script, "text/javascript", {}};
  }
  return std::nullopt;
}

class Workers {
 public:
  template <class F>
  void run(F fn) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  void join() {
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Keeps every core busy until stopped.
class Load {
 public:
  Load() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 2654435761u + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

int status = 2;

bool handle(Workers& workers, Invocation& call) {
  if (call.name == "slow") {
    workers.run([call = std::move(call)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(call.payload.value("ms", 0)));
      const auto size = call.payload.value("size", std::size_t{0});
      call.responder.resolve_json("\"" + std::string(size, 'x') + "\"");
    });
    return true;
  }
  if (call.name == "close_me") {
    const std::string label = call.window_label;
    call.responder.resolve(nullptr);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 500,
        [](gpointer data) {
          std::unique_ptr<std::string> label(static_cast<std::string*>(data));
          if (GtkWindow* w = tolvanmere::platform::find_gtk_window(*label)) {
            gtk_widget_destroy(GTK_WIDGET(w));
          }
          return G_SOURCE_REMOVE;
        },
        new std::string(label), nullptr);
    return true;
  }
  if (call.name == "finish") {
    const auto seen = call.payload.value("seen", nlohmann::json::array());
    std::printf("main window saw %s\n", seen.dump().c_str());
    status = seen == nlohmann::json::array({"ok", "ok", "ok", "ok"}) ? 0 : 1;
    call.responder.resolve(nullptr);
    // The other windows' replies are due before the main window's second round ends; give the
    // main loop a moment to deliver anything still queued.
    g_timeout_add(
        1000,
        [](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("late reply host: no display\n", stderr);
    return 2;
  }
  tolvanmere::platform::ShellOptions options;
  options.assets = assets;
  auto shell = WebShell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().text().c_str());
    return 2;
  }
  Workers workers;
  (*shell)->router().set_command_sink(
      [&workers](Invocation call) { return handle(workers, call); });
  for (const std::string role : {"main", "reload", "closing"}) {
    WindowOptions window;
    window.label = role;
    window.title = std::string("late replies ") + role;
    window.page = std::string("index.html?role=") + role;
    window.width = 400;
    window.height = 200;
    if (auto created = tolvanmere::platform::create_shell_window(**shell, window); !created) {
      std::fprintf(stderr, "%s\n", created.error().text().c_str());
      return 2;
    }
  }
  g_timeout_add_seconds(
      120,
      [](gpointer) {
        std::fputs("late reply host: the main window never finished\n", stderr);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  {
    Load load;
    gtk_main();
  }
  workers.join();
  // Replies the workers sent after the loop stopped are delivered (or dropped) here.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  shell->reset();
  std::printf("late reply host: %s\n", status == 0 ? "passed" : "FAILED");
  return status;
}
