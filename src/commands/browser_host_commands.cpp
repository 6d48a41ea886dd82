// The browser-host registration commands of the settings view. A browser on this system starts a
// native-messaging host from a manifest that names an executable and no arguments of ours, so the
// host cannot be registered here: the query answers false, registering fails with a plain
// message and removing has nothing to remove. None of them writes anything.
#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "commands/command_table.hpp"
#include "native_messaging/browser.hpp"

namespace tolvanmere::commands {
namespace {

using native_messaging::BrowserKind;

PayloadParam<BrowserKind> browser_arg() {
  return {"browser", ArgKind::text, true, [](const Json& value) -> Result<BrowserKind> {
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            return native_messaging::browser_kind_from_name(value.get<std::string>());
          }};
}

Result<bool> browser_extension_host_installed(BrowserKind) {
  return false;
}

Status install_browser_extension_host(BrowserKind browser, std::string) {
  return fail(fmt::format("native messaging not supported for {} on this OS",
                          native_messaging::browser_display_name(browser)));
}

Status uninstall_browser_extension_host(BrowserKind) {
  return {};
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
