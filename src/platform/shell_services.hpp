#pragma once
// The shell services that the interface calls by "plugin:<group>|<command>" name, and the
// wiring of the packaged permission table and scopes into the web shell.
//
// Start-up, on the main thread, after the windows exist (window_handles.hpp):
//   shell.router().set_permission_check(config_permission_check());
//   register_shell_services(shell, {...});
//   if (settings.auto_update_enabled) register_updater_service(shell);
//   register_media_scheme(config_media_access(config.security.asset_protocol, scope_context));
#include <filesystem>
#include <functional>
#include <string>

#include "config/app_config.hpp"
#include "config/scope.hpp"
#include "platform/media_scheme.hpp"
#include "platform/opener.hpp"
#include "platform/web_bridge.hpp"
#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

struct ShellServiceOptions {
  // From the package information.
  std::string app_name;
  std::string app_version;
  std::string identifier;
  // Asks the application to exit with this code through its normal exit path.
  std::function<void(int code)> request_exit;
  // The exit path, then restart_self().
  std::function<void()> request_restart;
  ServiceScopes scopes;
  Opener open_uri;  // empty: the desktop's default program
};

// Dialogs, opener, "plugin:app|name/version/identifier", "plugin:process|exit/restart",
// "plugin:window|show/hide/close/start_dragging" (a page acts on its own window only) and
// "plugin:resources|close".
void register_shell_services(WebShell& shell, ShellServiceOptions options);

// "plugin:updater|check" answers null (this build installs no updates, so it reports none and
// contacts no server); "|download_and_install" answers that installing is not supported.
void register_updater_service(WebShell& shell);

// The packaged permission table as the shell's check. The shell routes calls only from pages on
// the application's origin, so each call is checked as a local one.
PermissionCheck config_permission_check();

// The command scopes of the packaged table, resolved with this installation's folders.
ServiceScopes config_service_scopes(config::ScopeContext context);

// The files the media scheme may serve.
MediaAccess config_media_access(const config::AssetProtocolConfig& asset_protocol,
                                config::ScopeContext context);

// Replaces this process with a fresh start of the same program and arguments; returns only on
// failure.
Status restart_self();

}  // namespace tolvanmere::platform
