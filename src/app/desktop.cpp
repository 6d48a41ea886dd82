#include "app/desktop.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/exit.hpp"
#include "app/launch_handover.hpp"
#include "app/setup.hpp"
#include "commands/all_commands.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "db/db_state.hpp"
#include "db/job_delete.hpp"
#include "db/job_enqueue.hpp"
#include "db/library.hpp"
#include "db/migrations.hpp"
#include "platform/file_drops.hpp"
#include "platform/media_scheme.hpp"
#include "platform/media_server.hpp"
#include "platform/placement.hpp"
#include "platform/shell_services.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/web_shell.hpp"
#include "platform/window_handles.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_state.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::string_view kFatalTarget = "tolvanmere_offline_lib::util::fatal";

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), flag) != args.end();
}

// The packaged context is built once on a thread with a large stack, as its routine is large.
config::AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<Result<config::AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        util::name_this_thread("app-setup");
        auto* j = static_cast<Job*>(arg);
        j->result = config::build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") +
                             std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    log::report_panic("generated context panicked during creation");
    std::fputs("tolvanmere: the generated context panicked during creation\n", stderr);
    log::flush();
    std::_Exit(101);
  }
  return std::move(**job.result);
}

// The page's content policy with the media server's own origin in place of the loopback source
// the packaged policy names with any port; without a server the source goes.
std::string csp_with_media_origin(std::string csp, std::string_view origin) {
  const std::string any_port = " http://127.0.0.1:*";
  const std::string replacement = origin.empty() ? "" : " " + std::string(origin);
  for (auto at = csp.find(any_port); at != std::string::npos;
       at = csp.find(any_port, at + replacement.size())) {
    csp.replace(at, any_port.size(), replacement);
  }
  return csp;
}

platform::AssetLookup asset_lookup(const config::AppContext& context,
                                   std::string_view media_origin) {
  const config::AssetTable* table = context.assets;
  std::string csp = csp_with_media_origin(context.config.security.csp, media_origin);
  return [table, csp](std::string_view path) -> std::optional<platform::Asset> {
    auto answer =
        config::answer_request(*table, std::string(config::kAppOrigin) + std::string(path), csp);
    if (!answer) {
      log::debug("tolvanmere_offline_lib::app", "asset not served",
                 {{"path", std::string(path)}, {"error", answer.error().text()}});
      return std::nullopt;
    }
    return platform::Asset{std::move(answer->body), std::move(answer->content_type),
                           std::move(answer->headers)};
  };
}

// Application commands from the pages go to the command table; the reply travels back through
// the page's responder from whichever thread the command finishes on.
platform::CommandSink command_sink(std::shared_ptr<commands::AppHandle> app) {
  return [app](platform::Invocation invocation) {
    commands::CommandMessage message{app, invocation.window_label, invocation.name,
                                     commands::Json(invocation.payload)};
    commands::ReplyChannel channel(
        [responder = invocation.responder](commands::CommandReply reply) {
          if (reply.ok) {
            responder.resolve_json(std::move(reply.body));
          } else {
            auto settled = commands::settle(reply);
            responder.reject_command(settled ? Error() : settled.error());
          }
        });
    return commands::command_dispatcher({std::move(message), std::move(channel)});
  };
}

Status create_main_window(platform::WebShell& shell, const config::AppConfig& config) {
  auto found = std::find_if(config.windows.begin(), config.windows.end(),
                            [](const auto& w) { return w.label == "main"; });
  if (found == config.windows.end()) return fail("create window main: not configured");
  platform::WindowOptions options;
  options.label = found->label;
  options.title = found->title;
  options.page = "index.html?view=main";
  options.width = found->width;
  options.height = found->height;
  options.min_size = std::pair{found->min_width, found->min_height};
  options.resizable = found->resizable;
  options.fit_work_area = true;
  return platform::create_shell_window(shell, options);
}

// Closing the main window hides it; the first time, a hint says where the application went.
platform::CloseToTrayOptions close_to_tray(std::shared_ptr<commands::AppHandle> app) {
  platform::CloseToTrayOptions options;
  options.mark_hint_shown = [app]() -> Result<bool> {
    auto state = app->states().get<settings::SettingsState>();
    if (!state) return fail("settings: not loaded");
    bool changed = false;
    auto mark = [&changed](settings::AppSettings& s) {
      changed = !s.tray_hint_shown;
      s.tray_hint_shown = true;
    };
    TRY(util::block_on(util::Runtime::global(), settings::update_settings(*state, mark)));
    return changed;
  };
  options.run_task = [](std::move_only_function<void()> task) {
    asio::post(
        util::Runtime::global().blocking_executor(),
        [task = std::make_shared<std::move_only_function<void()>>(std::move(task))] { (*task)(); });
  };
  return options;
}

// Whether a path is stored as the media of a library job, so that the player may load the file
// wherever it lives. Asked on the media scheme's and the media server's worker threads; the
// library opens after this is built, so it is looked up at every question.
std::function<bool(const std::filesystem::path&)> library_media_check(
    std::shared_ptr<commands::AppHandle> app) {
  // Weak: the web context holding this check must not keep the application alive.
  return [weak = std::weak_ptr<commands::AppHandle>(app)](const std::filesystem::path& path) {
    auto held = weak.lock();
    auto db = held ? held->states().get<db::DbState>() : nullptr;
    if (!db) return false;
    auto found = db->with_lock(
        [&](db::Connection& conn) { return db::job_id_for_path(conn, path.string()); });
    return found && found->has_value();
  };
}

platform::MediaAccess media_access(const config::AppContext& context,
                                   std::shared_ptr<commands::AppHandle> app) {
  return platform::config_media_access(
      context.config.security.asset_protocol,
      config::default_scope_context(library_media_check(std::move(app))));
}

void register_services(platform::WebShell& shell, const config::AppContext& context,
                       std::shared_ptr<commands::AppHandle> app, bool updater_opted_in,
                       std::function<void(int)> request_exit,
                       std::function<void()> request_restart) {
  auto scopes = config::default_scope_context(library_media_check(app));
  shell.router().set_permission_check(platform::config_permission_check());
  platform::ShellServiceOptions services;
  services.app_name = context.package.name;
  services.app_version = context.package.version;
  services.identifier = context.config.identifier;
  services.request_exit = request_exit;
  services.request_restart = std::move(request_restart);
  services.scopes = platform::config_service_scopes(scopes);
  platform::register_shell_services(shell, std::move(services));
  if (updater_opted_in) platform::register_updater_service(shell);
  if (auto media = platform::register_media_scheme(media_access(context, std::move(app))); !media) {
    log::warn(log::kAppTarget, "media scheme not registered", {{"error", media.error().text()}});
  }
  if (auto drops = platform::install_file_drops(shell, "main"); !drops) {
    log::warn(log::kAppTarget, "file drops not available", {{"error", drops.error().text()}});
  }
}

// A launch that could neither hand over nor take the library tells the user why it ends, naming
// the holder where its lock says who that is.
void tell_already_running(const std::filesystem::path& data_dir) {
  const auto holder = db::read_lock_holder(data_dir);
  const std::string detail =
      holder ? db::held_library_text(*holder)
             : "Another copy of Tolvanmere has the library open. Use the window or the tray icon "
               "of that copy; if it does not answer, end it and start Tolvanmere again.";
  const std::string title(kAlreadyRunning);
  log::warn(log::kAppTarget, "library held by another process; not starting",
            {{"holder", holder ? holder->host : std::string("unknown")}});
  log::flush();
  std::fprintf(stderr, "%s %s\n", title.c_str(), detail.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tolvanmere");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The library's lock. The first instance waits a little for one that is still ending; a launch
// that is not the first does not: whoever holds the lock is running.
Result<std::shared_ptr<db::LibraryLock>> take_library(const std::filesystem::path& data_dir,
                                                      bool first_instance) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto lock = db::lock_library(data_dir);
    if (!lock || *lock || !first_instance || std::chrono::steady_clock::now() >= deadline) {
      return lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Where the library's folder cannot keep a second copy out, the user chooses between a
// read-only opening and none. Whether they chose to open it read-only.
bool offer_read_only(const std::filesystem::path& data_dir, const db::LockFindings& findings) {
  const std::string title = "This library's folder cannot keep a second copy of Tolvanmere out";
  const std::string detail = db::unsafe_folder_text(data_dir, findings);
  log::warn(log::kAppTarget, "library folder cannot keep a second opener out",
            {{"file_system", findings.file_system}, {"why", findings.unsafe_because.value_or("")}});
  log::flush();
  std::fprintf(stderr, "%s. %s\n", title.c_str(), detail.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CANCEL, "Open read-only",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The choice that changes nothing has the focus: Enter takes it.
  gtk_widget_grab_focus(
      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_window_set_title(GTK_WINDOW(dialog), "Tolvanmere: library folder");
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer == GTK_RESPONSE_ACCEPT;
}

// Why the library could not be taken, in the user's words where the folder itself is the cause:
// a read-only disk or a folder of another user.
std::string library_failure_text(const std::filesystem::path& data_dir, const Error& error) {
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(data_dir, ec);
  const bool writable = exists && ::access(data_dir.c_str(), W_OK | X_OK) == 0;
  if (writable) return error.text();
  return fmt::format(
      "The library folder cannot be written: {}\n\nTolvanmere keeps its library, settings and "
      "models there. Make sure the folder and its disk are writable by you (not mounted "
      "read-only), then start Tolvanmere again.\n\n({})",
      data_dir.string(), error.text());
}

}  // namespace

[[noreturn]] void show_fatal_startup_dialog(std::string_view details) {
  log::error(kFatalTarget, "fatal: startup failed — showing dialog and exiting",
             {{"details", std::string(details)}});
  log::flush();
  if (gdk_display_get_default() || gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", "Tolvanmere can't start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "Tolvanmere couldn't finish starting up.\n\n%.*s",
                                             static_cast<int>(details.size()), details.data());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tolvanmere can't start");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  } else {
    std::fprintf(stderr,
                 "Tolvanmere can't start: Tolvanmere couldn't finish starting up.\n\n%.*s\n",
                 static_cast<int>(details.size()), details.data());
  }
  std::exit(1);
}

int run_desktop(const std::vector<std::string>& args) {
  auto log_guard = log::init_logging();
  log::install_panic_hook();
  log::info(log::kAppTarget, "Tolvanmere Vornik backend starting");
  const auto data_dir = util::app_data_dir();
  const bool updater_opted_in = settings::load_boot_settings(data_dir).auto_update_enabled;
  log::info(log::kAppTarget, "boot settings loaded for plugin gating",
            {{"auto_update_enabled", updater_opted_in ? "true" : "false"},
             {"app_data_dir", data_dir.string()}});

  // A second launch hands its arguments to the running instance and ends here.
  auto app = std::make_shared<commands::AppHandle>();
  std::error_code cwd_error;
  platform::LaunchRequest self{args, std::filesystem::current_path(cwd_error).string()};
  auto claim = platform::claim_single_instance(
      self, second_launch_handler(app, [](auto fn) { platform::post_to_main(std::move(fn)); }));
  if (claim && claim->handed_over()) {
    log::info(log::kAppTarget, "handed over to the running instance");
    return 0;
  }
  // The library has one owner: without a hand-over, a launch runs only when it can hold it.
  auto library_lock = take_library(data_dir, claim.has_value());
  if (!library_lock)
    show_fatal_startup_dialog(library_failure_text(data_dir, library_lock.error()));
  if (!*library_lock) {
    if (!claim)
      log::warn(log::kAppTarget, "single instance unavailable", {{"error", claim.error().text()}});
    tell_already_running(data_dir);
    return 1;
  }
  // On a folder whose file system cannot keep a second copy out, the library is opened only to
  // be read, and only when the user says so.
  bool read_only = false;
  if ((*library_lock)->findings().unsafe_because) {
    if (!offer_read_only(data_dir, (*library_lock)->findings())) {
      log::info(log::kAppTarget, "library not opened: its folder cannot keep a second copy out");
      return 0;
    }
    read_only = true;
  }
  // Opened before any window: a library that cannot be opened is told in one window alone,
  // never behind a page that would show an empty library.
  auto library =
      read_only ? db::open_library_read_only(data_dir) : db::open_library_database(data_dir);
  if (!library) {
    library_lock->reset();  // the window waits for the user: the library is not in use meanwhile
    show_fatal_startup_dialog(library.error().text());
  }
  if (!claim) {
    log::warn(log::kAppTarget, "single instance unavailable; running alone",
              {{"error", claim.error().text()}});
  }

  if (!gtk_init_check(nullptr, nullptr)) show_fatal_startup_dialog("cannot open the display");
  if (updater_opted_in) {
    log::info(log::kAppTarget, "updater plugin registered (user opted in)");
  } else {
    log::info(log::kAppTarget,
              "updater plugin NOT registered — vornik default; enable via Settings → Updates and "
              "restart");
  }

  auto context = build_context_on_large_stack();
  auto media_server = platform::MediaServer::start(media_access(context, app));
  if (!media_server) {
    log::warn(log::kAppTarget, "media server not started",
              {{"error", media_server.error().text()}});
  }
  const std::string media_origin = media_server ? (*media_server)->origin() : std::string();
  auto shell = platform::WebShell::create({asset_lookup(context, media_origin),
                                           {},
                                           has_flag(args, "--automation"),
                                           "main",
                                           media_server ? (*media_server)->base() : std::string()});
  if (!shell) show_fatal_startup_dialog(shell.error().text());
  std::shared_ptr<platform::WebShell> web(std::move(*shell));
  if (auto main = create_main_window(*web, context.config); !main) {
    show_fatal_startup_dialog(main.error().text());
  }

  ExitHandler exit(
      util::Runtime::global(), recording_finalizer(*app), process_child_registry(), [](int code) {
        platform::post_to_main([code] {
          log::info(log::kAppTarget, "exit requested", {{"code", std::to_string(code)}});
          gtk_main_quit();
        });
      });
  auto request_exit = [&exit](int code) { exit.request_exit(code); };
  // A restart is an exit that starts the program again once the exit path has run.
  std::atomic<bool> restart_requested{false};
  auto request_restart = [&exit, &restart_requested] {
    restart_requested = true;
    exit.request_exit(0);
  };
  auto signals = ExitSignals::install([&exit](int) { exit.request_exit(0); });
  if (!signals)
    log::warn(log::kAppTarget, "exit signals not routed", {{"error", signals.error().text()}});

  web->router().set_command_sink(command_sink(app));
  register_services(*web, context, app, updater_opted_in, request_exit, request_restart);

  std::unique_ptr<platform::Tray> tray;
  SetupInput input;
  input.args = args;
  input.app_data_dir = data_dir;
  const auto held_library = *library_lock;
  input.library_lock = std::move(*library_lock);
  input.library = std::make_shared<db::DbState>(std::move(*library));
  input.machine = [data_dir] { return read_machine_facts(data_dir); };
  input.shell.events = web;
  input.shell.windows = web;
  input.shell.install_close_intercept = [&] {
    platform::install_close_to_tray(*web, close_to_tray(app));
    return Status{};
  };
  input.shell.create_tray = [&]() -> Status {
    auto created = TRY(platform::Tray::create(*web, request_exit));
    tray = std::move(created);
    return {};
  };
  input.shell.create_meeting_popup = [&] { return platform::create_meeting_popup(*web); };
  input.shell.create_dictation_widget = [&] { return platform::create_dictation_widget(*web); };
  input.shell.make_shortcuts = platform::make_x11_shortcut_service;
  if (auto setup = setup_app(*app, input); !setup) {
    // A library this program may not write is the user's to resolve, not a fault to report.
    if (setup.error().kind<db::LibraryFailure>()) show_fatal_startup_dialog(setup.error().text());
    log::report_panic("Failed to setup app: " + setup.error().text());
    log::flush();
    std::abort();
  }
  gtk_main();
  exit.handle_run_event(RunEvent::exit);
  // Text edits merge the words index once they pause: an exit within the pause merges here.
  if (auto library = app->states().get<db::DbState>()) {
    (void)library->with_lock([](db::Connection& conn) -> Status {
      db::jobs::merge_if_unmerged(conn, "exit");
      return {};
    });
  }
  log::info(log::kAppTarget, "Tolvanmere Vornik backend stopped");
  log::flush();
  // The library is let go before the process replaces itself: the new image keeps the pid.
  held_library->release();
  if (restart_requested) {
    auto restarted = platform::restart_self();
    log::error(log::kAppTarget, "restart failed", {{"error", restarted.error().text()}});
    log::flush();
    return 1;
  }
  return 0;
}

}  // namespace tolvanmere::app
