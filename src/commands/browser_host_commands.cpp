// The browser-host registration commands of the settings view: whether this user's browser has
// the host's manifest, writing it with its launcher, and removing both.
#include "commands/all_commands.hpp"
#include "commands/command_table.hpp"
#include "native_messaging/browser.hpp"
#include "native_messaging/registration.hpp"

namespace tolvanmere::commands {
namespace {

using native_messaging::BrowserKind;

PayloadParam<BrowserKind> browser_arg() {
  return {"browser", ArgKind::text, true, [](const Json& value) -> Result<BrowserKind> {
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            return native_messaging::browser_kind_from_name(value.get<std::string>());
          }};
}

Result<bool> browser_extension_host_installed(BrowserKind browser) {
  return native_messaging::host_installed(browser);
}

Status install_browser_extension_host(BrowserKind browser, std::string extension_id) {
  return native_messaging::install_host_for_this_program(browser, extension_id);
}

Status uninstall_browser_extension_host(BrowserKind browser) {
  return native_messaging::uninstall_host(browser);
}

}  // namespace

void register_browser_host_commands(CommandTable& table) {
  table.add(async_command("browser_extension_host_installed", browser_extension_host_installed,
                          browser_arg()));
  table.add(async_command("install_browser_extension_host", install_browser_extension_host,
                          browser_arg(), arg::text("extensionId")));
  table.add(async_command("uninstall_browser_extension_host", uninstall_browser_extension_host,
                          browser_arg()));
}

}  // namespace tolvanmere::commands
