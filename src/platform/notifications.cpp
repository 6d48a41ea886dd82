#include "platform/notifications.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::platform {
namespace {

constexpr const char* kAppName = "Tolvanmere Vornik";
constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform::notifications";
// Notices waiting while the service is slow to answer; past this the oldest is dropped.
constexpr std::size_t kMaxWaiting = 8;

struct Notice {
  std::string title, body;
};

Status show_now(const Notice& notice) {
  if (!notify_is_initted() && !notify_init(kAppName)) {
    return fail("show notification: the desktop notification service could not be reached");
  }
  NotifyNotification* note =
      notify_notification_new(notice.title.c_str(), notice.body.c_str(), nullptr);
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

// libnotify waits for the service's answer (up to D-Bus's 25 s) and is not thread-safe, so one
// thread of its own shows the notices one after the other and nobody else waits for them.
class Notifier {
 public:
  Notifier() {
    std::thread([this] { serve(); }).detach();
  }

  void post(Notice notice) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) {
      log::warn(kTarget, "notification dropped: the notification service is not answering",
                {{"title", waiting_.front().title}});
      waiting_.pop_front();
    }
    waiting_.push_back(std::move(notice));
    wake_.notify_one();
  }

 private:
  [[noreturn]] void serve() {
    util::name_this_thread("notifier");
    // libnotify's connection to the service follows the service's owner through signals that
    // arrive on this thread's own context: it is run before each notice, so a service that
    // restarted is reached at its new owner.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (;;) {
      Notice notice;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !waiting_.empty(); });
        notice = std::move(waiting_.front());
        waiting_.pop_front();
      }
      while (g_main_context_iteration(context, FALSE)) {
      }
      if (Status shown = show_now(notice); !shown) {
        log::warn(kTarget, "notification not shown",
                  {{"title", notice.title}, {"error", shown.error().text()}});
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Notice> waiting_;
};

}  // namespace

Status show_notification(std::string_view title, std::string_view body) {
  // Never destroyed: its thread may still wait for the service when the program ends.
  static Notifier* notifier = new Notifier();
  notifier->post({std::string(title), std::string(body)});
  return {};
}

}  // namespace tolvanmere::platform
