/*
 * Turns calls from a page into window, process, application and updater actions, and wraps the
 * configured permissions and scopes as callbacks. Each service gets the calling window's label and
 * the JSON arguments, and answers with a JSON value or an error. Window actions go through one
 * wrapper that compares the label in the arguments with the caller before it acts. The window show
 * and hide services hold the WebShell by reference, so it must outlive them. Restarting stands
 * apart: it rebuilds the argument vector and replaces the process image.
 */
#include "platform/shell_services.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "config/permissions.hpp"
#include "platform/dialogs.hpp"
#include "platform/page_channel.hpp"
#include "platform/window_handles_gtk.hpp"
#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

Service constant(std::string value) {
  return [value = std::move(value)](
             const std::string&, const nlohmann::json&) -> Result<nlohmann::json> { return value; };
}

// A page names its window in the arguments; it may only act on the window that shows it.
Status check_own_window(std::string_view service, const std::string& window_label,
                        const nlohmann::json& args) {
  // On arguments that are not a JSON object, find gives end(), so they count as naming no window.
  // No label, or a null one, means the caller's own window.
  const auto label = args.find("label");
  if (label == args.end() || label->is_null()) return {};
  if (!label->is_string() || label->get_ref<const std::string&>() != window_label) {
    return fail(fmt::format("{}: a page may only change its own window", service));
  }
  return {};
}

// Wraps a window action as a service: a failed label check returns before the action runs, and
// success is answered with JSON null. The action gets the caller's label, not the one from the
// arguments, so a call that names no window still has a definite target.
Service window_service(std::string service, std::function<Status(const std::string&)> change) {
  return [service = std::move(service), change = std::move(change)](
             const std::string& label, const nlohmann::json& args) -> Result<nlohmann::json> {
    TRY(check_own_window(service, label, args));
    TRY(change(label));
    return nullptr;
  };
}

// Success means only that the close was requested: a close intercept can still keep the window
// open.
Status close_window(const std::string& label) {
  GtkWindow* window = find_gtk_window(label);
  if (!window)
    return fail(ErrorCode::not_found, fmt::format("close window {}: no such window", label));
  // Same path as the close button, so the close intercept applies.
  gtk_window_close(window);
  return {};
}

// Hands the window to the window manager's move operation while the left button is held. Answers
// success without moving anything when the button is already up, so a page cannot tell the two
// cases apart.
Status start_dragging(const std::string& label) {
  GtkWindow* window = find_gtk_window(label);
  if (!window)
    return fail(ErrorCode::not_found, fmt::format("drag window {}: no such window", label));
  // The GdkWindow is null until the GTK window has been realized, hence the check before the
  // pointer state is read from it.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return fail(fmt::format("drag window {}: no pointer", label));
  GdkModifierType state{};
  gdk_device_get_state(pointer, surface, nullptr, &state);
  // The press may already be over when the request arrives; a move started then would follow
  // the pointer until the next click.
  if (!(state & GDK_BUTTON1_MASK)) return {};
  int x = 0;
  int y = 0;
  // These are root window coordinates, which gtk_window_begin_move_drag expects, not positions
  // inside the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

// A missing or null code exits with 0 and the integer 3 exits with 3, while 3.5 or the string "3"
// is refused before anything is requested.
Service exit_service(std::function<void(int)> request_exit) {
  return [request_exit = std::move(request_exit)](
             const std::string&, const nlohmann::json& args) -> Result<nlohmann::json> {
    const auto code = args.find("code");
    int value = 0;
    if (code != args.end() && !code->is_null()) {
      if (!code->is_number_integer()) return fail("plugin:process|exit: code is not an integer");
      value = code->get<int>();
    }
    // Calling an empty std::function throws std::bad_function_call, so an exit callback that was
    // not set becomes an ordinary error answer.
    if (!request_exit) return fail("plugin:process|exit: exit is not available");
    request_exit(value);
    return nullptr;
  };
}

Service restart_service(std::function<void()> request_restart) {
  return [request_restart = std::move(request_restart)](
             const std::string&, const nlohmann::json&) -> Result<nlohmann::json> {
    if (!request_restart) return fail("plugin:process|restart: restart is not available");
    request_restart();
    return nullptr;
  };
}

// Has no success case: an integer rid gets not_found, and a missing or non-integer one gets a
// different error, so a caller can tell a malformed call from an unknown resource.
Result<nlohmann::json> close_resource(const std::string&, const nlohmann::json& args) {
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_integer()) {
    return fail("plugin:resources|close: no rid given");
  }
  // This shell hands out no resources: the updater never reports an update.
  return fail(ErrorCode::not_found,
              fmt::format("close resource {}: no such resource", rid->get<std::int64_t>()));
}

// The kernel ends each argument with a NUL byte. For "app\0--x\0" the first search stops at 3 and
// the second starts at 4, stops at 7 and moves start to 8, the size, which ends the loop with two
// arguments. Empty arguments in between are kept. An unreadable file gives an empty list, which
// restart_self treats as failure.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace

// The name given to window_service is used in its error text, while the router finds the service
// by the first argument, so the two must be kept the same.
void register_shell_services(WebShell& shell, ShellServiceOptions options) {
  Router& router = shell.router();
  register_dialog_services(router);
  register_opener_services(router, options.scopes, options.open_uri);
  router.register_service("plugin:app|name", constant(options.app_name));
  router.register_service("plugin:app|version", constant(options.app_version));
  router.register_service("plugin:app|identifier", constant(options.identifier));
  router.register_service("plugin:process|exit", exit_service(options.request_exit));
  router.register_service("plugin:process|restart", restart_service(options.request_restart));
  router.register_service("plugin:window|show",
                          window_service("plugin:window|show",
                                         [&shell](const std::string& l) { return shell.show(l); }));
  router.register_service("plugin:window|hide",
                          window_service("plugin:window|hide",
                                         [&shell](const std::string& l) { return shell.hide(l); }));
  router.register_service("plugin:window|close",
                          window_service("plugin:window|close", close_window));
  router.register_service("plugin:window|start_dragging",
                          window_service("plugin:window|start_dragging", start_dragging));
  router.register_service("plugin:resources|close", close_resource);
}

void register_updater_service(WebShell& shell) {
  Router& router = shell.router();
  router.register_service(
      "plugin:updater|check",
      [](const std::string&, const nlohmann::json&) -> Result<nlohmann::json> { return nullptr; });
  router.register_service(
      "plugin:updater|download_and_install",
      [](const std::string& label, const nlohmann::json& args) -> Result<nlohmann::json> {
        // Close the page's progress channel, so it does not wait for events that never come.
        if (const auto events = args.find("onEvent"); events != args.end()) {
          // An argument that yields no channel is passed over, and the call still gets the error
          // below.
          if (auto channel = PageChannel::from_argument(label, *events)) channel->end();
        }
        return fail(
            "download and install update: installing updates is not supported in this build");
      });
}

PermissionCheck config_permission_check() {
  return
      [](const std::string& window_label, const std::string& name) -> std::optional<std::string> {
        // check_call takes the command first and the window second, the reverse of this callback's
        // parameters. An empty optional allows the call; a text is the reason for refusing it.
        auto grant = config::check_call(name, window_label, config::Origin::local);
        if (!grant) return grant.error().text();
        return std::nullopt;
      };
}

ServiceScopes config_service_scopes(config::ScopeContext context) {
  // The context is held through a shared pointer, so copies of the path callback share one context
  // instead of duplicating it.
  auto shared = std::make_shared<const config::ScopeContext>(std::move(context));
  ServiceScopes scopes;
  scopes.url = [](const std::string& command, const std::string& window_label,
                  std::string_view url) {
    // The grant depends on both command and window, so it is looked up on each check. A refused
    // call has no grant and therefore allows no URL; the path callback works the same way.
    auto grant = config::check_call(command, window_label, config::Origin::local);
    return grant && grant->allows_url(url);
  };
  scopes.path = [shared](const std::string& command, const std::string& window_label,
                         const std::filesystem::path& file) {
    auto grant = config::check_call(command, window_label, config::Origin::local);
    return grant && grant->allows_path(file, *shared);
  };
  return scopes;
}

MediaAccess config_media_access(const config::AssetProtocolConfig& asset_protocol,
                                config::ScopeContext context) {
  // The scope is worked out once, here, and kept in the callback with the context; each request
  // only tests its file against it.
  return [scope = config::asset_protocol_scope(asset_protocol),
          context = std::move(context)](const std::filesystem::path& file) {
    return config::path_allowed(scope, file, context);
  };
}

Status restart_self() {
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) return fail("restart: cannot read the program's arguments");
  std::vector<char*> argv;
  // The pointers refer to the strings in arguments, so that vector must not change between here
  // and execv. The closing null pointer marks the end of the list for execv.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  log::info(kTarget, "restarting");
  // A successful execv discards this process's memory without running destructors, so log lines
  // still buffered would be lost.
  log::flush();
  // /proc/self/exe names the running program itself, so a relative argv[0] or a changed working
  // directory does not matter. The line after it is reached only when execv fails.
  execv("/proc/self/exe", argv.data());
  return fail(fmt::format("restart: {}", std::strerror(errno)));
}

}  // namespace tolvanmere::platform
