#pragma once
// The browsers whose extension may report meeting tabs to the native-messaging host: each has an
// argument name (the command line, command arguments, the presence file's name) and a display
// name (messages).
#include <array>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::native_messaging {

enum class BrowserKind { chrome, chromium, edge, brave, arc, firefox, safari };

inline constexpr std::array<BrowserKind, 7> kAllBrowsers{
    BrowserKind::chrome, BrowserKind::chromium, BrowserKind::edge,  BrowserKind::brave,
    BrowserKind::arc,    BrowserKind::firefox,  BrowserKind::safari};

// "chrome", "chromium", "edge", "brave", "arc", "firefox", "safari".
std::string_view browser_kind_name(BrowserKind kind);
// "Chrome", "Chromium", "Edge", "Brave", "Arc", "Firefox", "Safari".
std::string_view browser_display_name(BrowserKind kind);

// The command line is lenient: the text is lower-cased (full Unicode rules) before it is matched.
std::optional<BrowserKind> browser_kind_from_text(std::string_view text);

// Command arguments are exact. Error: "unknown variant `{text}`, expected one of `chrome`, ...".
Result<BrowserKind> browser_kind_from_name(std::string_view text);

}  // namespace tolvanmere::native_messaging
