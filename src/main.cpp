// Entry: reads the command line once and runs one of the three modes.
#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.hpp"
#include "db/library.hpp"
#include "settings/settings_file.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace {

using namespace tolvanmere;

// Start-up as far as this build goes: logging, boot settings and the library. The window comes
// with the desktop shell.
int run_desktop() {
  auto log_guard = log::init_logging();
  log::install_panic_hook();
  log::info(log::kAppTarget, "Tolvanmere Vornik backend starting");
  auto data_dir = util::app_data_dir();
  auto boot = settings::load_boot_settings(data_dir);
  log::info(log::kAppTarget, "boot settings loaded for plugin gating",
            {{"auto_update_enabled", boot.auto_update_enabled ? "true" : "false"},
             {"app_data_dir", data_dir.string()}});
  auto library = db::open_library_database(data_dir);
  if (!library) {
    log::error(log::kAppTarget, "library database failed to open", {{"error", library.error()}});
    log::flush();
    return 1;
  }
  std::fputs("tolvanmere: the desktop window is not available in this build yet\n", stderr);
  log::flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using tolvanmere::app::Mode;
  std::vector<std::string> args(argv, argv + argc);
  switch (tolvanmere::app::select_mode(args).kind) {
    case Mode::Kind::mcp:
      std::fputs("vornik --mcp: the MCP server mode is not available in this build\n", stderr);
      return 1;
    case Mode::Kind::native_messaging_host:
      std::fputs(
          "native messaging host error: the native-messaging host is not available in this build\n",
          stderr);
      return 1;
    case Mode::Kind::desktop:
      break;
  }
  return run_desktop();
}
