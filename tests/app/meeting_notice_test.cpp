// The "Meeting transcript is ready" notice through the program's own wiring: the queue worker the
// setup step builds, the meeting hand-over's registry, and libnotify talking to a notification
// server of the test's own on the private D-Bus session the test runs in.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "db/job_enqueue.hpp"
#include "db/jobs.hpp"
#include "pipeline/job_run.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::app {
namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description before on_call runs and refuses an unlisted
// method or a wrong argument type itself. on_call can therefore read arguments by position: 0, 3
// and 4 of Notify are application name, summary and body.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

struct Shown {
  std::string app, summary, body;
};

// Owns org.freedesktop.Notifications on the session bus from a thread and main loop of its own
// and records every notification it is asked to show.
class NotificationServer {
 public:
  // `answers` false: a server that takes every notice and never replies.
  explicit NotificationServer(bool answers = true) : answers_(answers) {
    // Started in the body, not the initialiser list: loop_, mutex_, changed_ and shown_ are
    // declared after thread_ and must be constructed before serve() uses them.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Returns once serve() has taken the name or failed, so a test sends nothing before there is
    // an owner. The outcome, a timeout included, is left for the test to read from error().
    changed_.wait_for(lock, 20s, [this] { return ready_ || !error_.empty(); });
  }
  ~NotificationServer() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }

  std::string error() {
    std::lock_guard lock(mutex_);
    return ready_ ? "" : error_.empty() ? "server did not start" : error_;
  }
  // Returns a copy of what has arrived, also when the limit runs out, so the result can hold fewer
  // or more than `count`.
  std::vector<Shown> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
    return shown_;
  }

 private:
  void fail_start(std::string why) {
    std::lock_guard lock(mutex_);
    error_ = std::move(why);
    changed_.notify_all();
  }

  // Body of the server's thread. GDBus delivers method calls in the context that was the thread's
  // default at registration, so the push has to come before register_and_own; on_call then runs
  // here, inside g_main_loop_run.
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, not the process-wide one g_bus_get_sync would return, makes the
    // server a separate bus client from the code under test.
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (bus) register_and_own(bus, &error);
    if (error) {
      fail_start(error->message);
      g_clear_error(&error);
    } else {
      loop_ = g_main_loop_new(context, false);
      {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
      }
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      // The loop has ended, so on_call adds nothing more. Returning an error gives up the
      // reference held on each invocation.
      for (GDBusMethodInvocation* call : unanswered_) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                   "the test server stopped");
      }
    }
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Exports the object before asking for the name, so a client that finds the name owned also
  // finds the object. Failure is reported through `error` alone, so it must not be null.
  void register_and_own(GDBusConnection* bus, GError** error) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, error);
    if (!node) return;
    static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, this, nullptr, error);
    g_dbus_node_info_unref(node);
    if (*error) return;
    // Flag 4 is D-Bus's do-not-queue: when another client holds the name, the bus answers 3 at
    // once instead of putting this one in line with 2. A reply of 1 means this connection became
    // the owner; the rest end as an error.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
    if (!owned) return;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    if (reply != 1) g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS, "name already owned");
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<NotificationServer*>(self_ptr);
    const std::string name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      // &s borrows the text from `parameters`; push_back below makes the copies that outlive the
      // call.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::lock_guard lock(self->mutex_);
      self->shown_.push_back({app, summary, body});
      self->changed_.notify_all();
      // The notice is already recorded, so a test sees it although the caller gets no reply.
      // Keeping the invocation leaves the call open until serve() winds up.
      if (!self->answers_) {
        self->unanswered_.push_back(invocation);
        return;
      }
      // The id is the count after the push: the first notice gets 1, and 0, which is no valid
      // notification id, is not returned.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", guint32(self->shown_.size())));
    } else if (name == "GetCapabilities") {
      // This query and the next are answered even when answers_ is false, so such a server stalls
      // Notify alone.
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "test-notifications", "tolvanmere", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  const bool answers_;
  std::vector<GDBusMethodInvocation*> unanswered_;  // touched on the server's thread only
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Guards ready_, error_ and shown_, which the server's thread writes and the test's thread
  // reads; each write notifies changed_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::string error_;
  std::vector<Shown> shown_;
};

// Each test gets a whole headless application and calls run_queued_job itself with the worker
// services that set-up registered, so the hooks exercised are the program's own.
class MeetingNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup_app(*app_, testing::headless_setup_input(dir_.path() / "data", shell_)));
    worker_ = app_->states().get<pipeline::WorkerServices>();
    ASSERT_TRUE(worker_) << "the setup step registers no queue worker";
  }

  // A queued text-document job, which the worker's own document road finishes quickly.
  runtime::QueuedJob document_job(const std::string& id) {
    const auto path = dir_.path() / (id + ".txt");
    testing::write_file(path, "Notes from the call.\n\nActions for next week.\n");
    db::NewJob row;
    row.id = id;
    row.name = id;
    row.original_path = path.string();
    row.language = "en";
    row.model_id = "whisper-small";
    row.source_kind = "document";
    row.source_format = "txt";
    auto db = app_->states().get<db::DbState>();
    auto inserted = db->with_lock([&](db::Connection& conn) { return db::insert_job(conn, row); });
    // EXPECT, not ASSERT, as ASSERT can't be used in a method that returns a value.
    EXPECT_TRUE(inserted) << inserted.error();
    runtime::QueuedJob job;
    job.job_id = id;
    job.path = path.string();
    job.model_id = "whisper-small";
    job.source_kind = "document";
    job.source_format = "txt";
    return job;
  }

  // A row that is not there gives "missing", which settled_status counts as settled, so a lost job
  // fails the comparison with "done" at once, not after 20 seconds.
  std::string status_of(const std::string& id) {
    auto db = app_->states().get<db::DbState>();
    auto status = db->with_lock([&](db::Connection& conn) -> Result<std::string> {
      auto row = db::get_job_row(conn, id);
      if (!row) return fail(row.error());
      return *row ? std::string(db::job_status_text((*row)->status)) : std::string("missing");
    });
    return status.value_or(status.error().text());
  }

  // The job's status once nobody runs it any more. The start-up recovery may hand a row queued
  // after set-up to the program's own worker as well; whichever claims it first finishes it.
  std::string settled_status(const std::string& id) {
    std::string status;
    testing::wait_until(
        [&] {
          status = status_of(id);
          return status != "queued" && status != "running";
        },
        std::chrono::seconds(20));
    return status;
  }

  // Members are destroyed in reverse order, so the worker and the application are released before
  // the folder they work in.
  testing::TempAppDirs dir_;
  std::shared_ptr<testing::FakeShell> shell_ = [] {
    auto shell = std::make_shared<testing::FakeShell>();
    shell->windows = {"main", "meeting-popup"};
    return shell;
  }();
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
  std::shared_ptr<pipeline::WorkerServices> worker_;
};

TEST_F(MeetingNoticeTest, TheRunningProgramsWorkerHasEveryHook) {
  EXPECT_EQ(pipeline::unset_worker_hooks(*worker_), std::vector<std::string_view>{});
  // Removing a hook is what the check is for.
  pipeline::WorkerServices without = *worker_;
  // Cleared on a copy, so the registered services stay whole. The names come back in the check's
  // own order, not the order of clearing.
  without.notify = nullptr;
  without.keep_awake = nullptr;
  EXPECT_EQ(pipeline::unset_worker_hooks(without),
            (std::vector<std::string_view>{"keep_awake", "notify"}));
}

TEST_F(MeetingNoticeTest, AFinishedMeetingJobShowsOneDesktopNotification) {
  NotificationServer server;
  ASSERT_EQ(server.error(), "");
  const std::string name = "2025/03/14 09:05 - Board review";
  auto notices = app_->states().get<pipeline::MeetingNotices>();
  ASSERT_TRUE(notices) << "the setup step registers no meeting notices";
  // The entry is keyed by job id and has to be there before the job runs; the last check shows
  // that the run took it.
  notices->add("meeting-1", name);
  util::block_on(util::Runtime::global(),
                 pipeline::run_queued_job(*worker_, document_job("meeting-1")));
  ASSERT_EQ(settled_status("meeting-1"), "done");
  // A job the meeting hand-over never saw shows nothing.
  util::block_on(util::Runtime::global(),
                 pipeline::run_queued_job(*worker_, document_job("plain-1")));
  ASSERT_EQ(settled_status("plain-1"), "done");
  // Waits for two where one is expected, so the full 1.5 seconds pass and a wrong notice for
  // plain-1 has time to show up.
  auto shown = server.wait_for(2, 1500ms);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Meeting transcript is ready");
  EXPECT_EQ(shown[0].body, name);
  EXPECT_EQ(shown[0].app, "Tolvanmere Vornik");
  EXPECT_FALSE(notices->take("meeting-1")) << "the notice was not taken";
}

// A notification server that takes the notice and never answers holds back neither the job's
// end nor the next job: each finishes in a fraction of D-Bus's 25 s wait.
TEST_F(MeetingNoticeTest, ANotificationServerThatNeverAnswersDelaysNoJob) {
  NotificationServer server(/*answers=*/false);
  ASSERT_EQ(server.error(), "");
  auto notices = app_->states().get<pipeline::MeetingNotices>();
  ASSERT_TRUE(notices);
  for (const std::string id : {"meeting-a", "meeting-b", "meeting-c"}) {
    notices->add(id, "Weekly sync " + id);
    const auto started = std::chrono::steady_clock::now();
    // A worker that waited for the reply would sit out the 25 seconds and break the 5-second limit
    // at the first job. The measured time also includes writing the document and inserting its
    // row.
    util::block_on(util::Runtime::global(), pipeline::run_queued_job(*worker_, document_job(id)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 5s) << id << " waited for the notification service";
    EXPECT_EQ(settled_status(id), "done");
  }
  auto shown = server.wait_for(1, 10s);
  ASSERT_GE(shown.size(), 1u) << "the notice never reached the server";
  // The jobs run one after another, so the first notice recorded belongs to the first id.
  EXPECT_EQ(shown[0].body, "Weekly sync meeting-a");
}

}  // namespace
}  // namespace tolvanmere::app
