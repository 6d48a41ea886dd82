#include "native_messaging/browser.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tolvanmere::native_messaging {
namespace {

struct Names {
  std::string_view argument;
  std::string_view display;
};

constexpr std::array<Names, 7> kNames{{{"chrome", "Chrome"},
                                       {"chromium", "Chromium"},
                                       {"edge", "Edge"},
                                       {"brave", "Brave"},
                                       {"arc", "Arc"},
                                       {"firefox", "Firefox"},
                                       {"safari", "Safari"}}};

}  // namespace

std::string_view browser_kind_name(BrowserKind kind) {
  return kNames[static_cast<std::size_t>(kind)].argument;
}

std::string_view browser_display_name(BrowserKind kind) {
  return kNames[static_cast<std::size_t>(kind)].display;
}

std::optional<BrowserKind> browser_kind_from_text(std::string_view text) {
  const std::string lower = util::unicode_lower(text);
  for (BrowserKind kind : kAllBrowsers) {
    if (lower == browser_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

Result<BrowserKind> browser_kind_from_name(std::string_view text) {
  std::string expected;
  for (BrowserKind kind : kAllBrowsers) {
    if (text == browser_kind_name(kind)) return kind;
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", browser_kind_name(kind));
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

}  // namespace tolvanmere::native_messaging
