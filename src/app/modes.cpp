#include "app/modes.hpp"

#include <algorithm>

namespace tolvanmere::app {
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
