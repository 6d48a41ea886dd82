#pragma once
// The one executable plays three roles; the command line picks one of them once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_messaging/browser.hpp"

namespace tolvanmere::app {

using native_messaging::browser_kind_from_text;
using native_messaging::browser_kind_name;
using native_messaging::BrowserKind;

struct Mode {
  enum class Kind { mcp, native_messaging_host, help, version, desktop } kind;
  BrowserKind browser = BrowserKind::chrome;  // only for native_messaging_host
};

// `args` holds every argument, the program path first.
Mode select_mode(const std::vector<std::string>& args);

// What `--help` prints: the forms of the command line, one per line.
std::string usage_text();
// What `--version` prints: the program's name and version.
std::string version_text();

}  // namespace tolvanmere::app
