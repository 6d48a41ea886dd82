#pragma once
// Desktop notifications through the freedesktop notification service (libnotify). Headless use is
// fine: without a session bus or a notification server the notice is logged as not shown.
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::platform {

// Shows one notification with `title` as its summary and `body` as its text, from a thread of
// its own: the caller never waits for the service. Safe from any thread; a notice the service
// refuses or never answers is logged there.
Status show_notification(std::string_view title, std::string_view body);

}  // namespace tolvanmere::platform
