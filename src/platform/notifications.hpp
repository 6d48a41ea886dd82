#pragma once
// Desktop notifications through the freedesktop notification service (libnotify). Headless use is
// fine: without a session bus or a notification server the show fails with a plain text.
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::platform {

// Shows one notification with `title` as its summary and `body` as its text. Safe from any thread.
Status show_notification(std::string_view title, std::string_view body);

}  // namespace tolvanmere::platform
