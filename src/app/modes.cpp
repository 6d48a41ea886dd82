#include "app/modes.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace tolvanmere::app {
namespace {

constexpr std::array<std::pair<BrowserKind, std::string_view>, 7> kBrowsers{{
    {BrowserKind::chrome, "chrome"},
    {BrowserKind::chromium, "chromium"},
    {BrowserKind::edge, "edge"},
    {BrowserKind::brave, "brave"},
    {BrowserKind::arc, "arc"},
    {BrowserKind::firefox, "firefox"},
    {BrowserKind::safari, "safari"},
}};

}  // namespace

std::string_view browser_kind_name(BrowserKind kind) {
  return kBrowsers[static_cast<size_t>(kind)].second;
}

std::optional<BrowserKind> browser_kind_from_text(std::string_view text) {
  auto lower = util::unicode_lower(text);
  for (const auto& [kind, name] : kBrowsers) {
    if (lower == name) return kind;
  }
  return std::nullopt;
}

Mode select_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--mcp") !=
      args.end()) {
    return {Mode::Kind::mcp};
  }
  auto host = std::find(args.begin(), args.end(), "--native-messaging-host");
  if (host != args.end() && host + 1 != args.end()) {
    if (auto browser = browser_kind_from_text(*(host + 1))) {
      return {Mode::Kind::native_messaging_host, *browser};
    }
  }
  return {Mode::Kind::desktop};
}

}  // namespace tolvanmere::app
