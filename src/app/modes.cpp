/*
 * Chooses the program's role from its arguments and builds the texts for help and version. The
 * first match wins, in this order: MCP, a browser host with a recognised browser, help or version,
 * and otherwise the desktop.
 */
#include "app/modes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace tolvanmere::app {
Mode select_mode(const std::vector<std::string>& args) {
  // The min keeps the start within range when `args` is empty.
  if (std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--mcp") !=
      args.end()) {
    return {Mode::Kind::mcp};
  }
  auto host = std::find(args.begin(), args.end(), "--native-messaging-host");
  if (host != args.end() && host + 1 != args.end()) {
    // A missing or unrecognised browser is no error: the search goes on, so a later "--version"
    // still counts and the desktop is the last resort.
    if (auto browser = browser_kind_from_text(*(host + 1))) {
      return {Mode::Kind::native_messaging_host, *browser};
    }
  }
  // Asked in a terminal, these answer there and open no window (and need no display).
  const auto after_program = args.begin() + std::min<size_t>(1, args.size());
  // Whichever comes first decides: "--version --help" shows the version.
  for (auto arg = after_program; arg != args.end(); ++arg) {
    if (*arg == "--help" || *arg == "-h") return {Mode::Kind::help};
    if (*arg == "--version") return {Mode::Kind::version};
  }
  return {Mode::Kind::desktop};
}

std::string usage_text() {
  return "Usage: tolvanmere [--background] [FILE...]\n"
         "       tolvanmere --mcp\n"
         "       tolvanmere --native-messaging-host BROWSER\n"
         "\n"
         "Tolvanmere Vornik transcribes recordings, video and documents on this computer.\n"
         "\n"
         "  (no option)       start the desktop application; FILE... are added to the library\n"
         "  --background      start it with the main window hidden\n"
         "  --mcp             serve AI assistants over MCP on standard input and output\n"
         "  --native-messaging-host BROWSER\n"
         "                    talk to the browser extension (chrome, chromium, edge, brave, arc,\n"
         "                    firefox or safari)\n"
         "  -h, --help        show this help and exit\n"
         "  --version         show the version and exit\n";
}

std::string version_text() {
  std::string version = "unknown";
  // The false turns exceptions off: a malformed document yields a discarded value, which is no
  // object, and the version stays "unknown".
  auto parsed = nlohmann::json::parse(config::config_document(), nullptr, false);
  if (parsed.is_object()) {
    if (auto v = parsed.find("version"); v != parsed.end() && v->is_string()) version = *v;
  }
  return "tolvanmere " + version + "\n";
}

}  // namespace tolvanmere::app
