#pragma once
// The one executable plays three roles; the command line picks one of them once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::app {

enum class BrowserKind { chrome, chromium, edge, brave, arc, firefox, safari };

std::string_view browser_kind_name(BrowserKind kind);
// The browser named by `text` after full Unicode lower-casing, when it is one of the seven.
std::optional<BrowserKind> browser_kind_from_text(std::string_view text);


struct Mode {
  enum class Kind { mcp, native_messaging_host, desktop } kind;
  BrowserKind browser = BrowserKind::chrome;  // only for native_messaging_host
};

// `args` holds every argument, the program path first.
Mode select_mode(const std::vector<std::string>& args);

}  // namespace tolvanmere::app
