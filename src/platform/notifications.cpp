#include "platform/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace tolvanmere::platform {
namespace {

constexpr const char* kAppName = "Tolvanmere Vornik";

// libnotify keeps process-wide state and is not thread-safe.
std::mutex& notify_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Status show_notification(std::string_view title, std::string_view body) {
  std::lock_guard lock(notify_lock());
  if (!notify_is_initted() && !notify_init(kAppName)) {
    return fail("show notification: the desktop notification service could not be reached");
  }
  const std::string summary(title);
  const std::string text(body);
  NotifyNotification* note = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) {
    std::string cause = error ? error->message : "no answer";
    g_clear_error(&error);
    return fail("show notification: " + cause);
  }
  return {};
}

}  // namespace tolvanmere::platform
