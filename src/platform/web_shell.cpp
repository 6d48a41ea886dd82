/*
 * Runs the application's windows on GTK and WebKit and ties their pages to the router. Each window
 * is a heap record in Impl::windows whose address is the user data of its signals, so release cuts
 * those signals before the record goes. Pages are served by on_app_request; their messages enter
 * at on_invoke, go through the router, and come back through a ReplySlot that is answered once.
 * GTK and the window map belong to the main thread; a second set of labels behind a mutex lets
 * other threads check a name before their work is queued with post_to_main. Pages that wait are
 * loaded after the first window's page has drawn, or after a time limit.
 */
#include "platform/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/gl_probe.hpp"
#include "platform/opener.hpp"
#include "platform/placement.hpp"
#include "platform/window_handles_gtk.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::platform {

namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

// Runs once and asks GLib to remove the source. The callable is not deleted here, since GLib calls
// delete_posted for it when the source goes.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::move_only_function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

// Called by GLib on removal of the source, also when the source is dropped without having run, so
// the callable and what it captured are freed either way.
void delete_posted(gpointer data) {
  delete static_cast<std::move_only_function<void()>*>(data);
}

// One script reply its page still waits for; whoever takes it answers it, once. Main thread
// only, except that the last owner may let go anywhere.
struct ReplySlot {
  // Null once the reply has been taken; until then the slot owns one reference to it.
  WebKitScriptMessageReply* reply;

  explicit ReplySlot(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    // The last owner may be a worker thread, so the release is sent to the main thread. The
    // pointer is copied into the work because the slot no longer exists when a queued call runs.
    if (reply) post_to_main([r = reply] { webkit_script_message_reply_unref(r); });
  }

  // The reply to answer and release, or null when it was answered already.
  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }
};

// Uses up the reference that came from ReplySlot::take, so the pointer must not be touched
// afterwards.
void answer_error(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
  webkit_script_message_reply_unref(reply);
}

// The way back for one invoke. Every reply travels as text, a successful one behind
// kReplyMarker and an application command's failure behind kFailureMarker (see bridge_script): no
// JavaScript value is ever made in this process, so no JavaScript engine here holds a value of ours
// when WebKit lets its own engine go. A window that closes answers its page's open replies first
// (see Window::release): WebKit must not get a reply for a page it has already let go.
struct PendingReply {
  std::shared_ptr<ReplySlot> slot;

  // Main thread only.
  void send(const Reply& outcome) const {
    // Null when the window closed or its page was left first; abandon_replies has then answered,
    // and this outcome is dropped.
    WebKitScriptMessageReply* reply = slot->take();
    if (!reply) return;
    // Only failures with a code get the JSON form. One without a code goes out as its bare text,
    // which the bridge script throws on as a string.
    if (!outcome.ok && outcome.code) {
      const nlohmann::json failure{{"code", code_name(*outcome.code)}, {"message", outcome.body}};
      answer_error(reply, std::string(kFailureMarker) + to_json_text(failure));
      return;
    }
    if (!outcome.ok) {
      answer_error(reply, outcome.body);
      return;
    }
    std::string text;
    // Bodies can be many megabytes long, so the room for marker and body is taken in one go.
    text.reserve(kReplyMarker.size() + outcome.body.size());
    text.append(kReplyMarker).append(outcome.body);
    answer_error(reply, text);
  }
};

std::optional<std::filesystem::path> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // A directory that exists already is no error here; only a failure to create one gives an empty
  // result.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  // Replacing the mode, not adding to it, also takes group and other access away from a directory
  // that was there before.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return dir;
}

}  // namespace

// On the thread that owns the main context the work runs before this returns; from elsewhere it is
// queued and runs later. Callers therefore must not hold a lock the work needs, nor count on it
// being done.
void post_to_main(std::move_only_function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // Always queued, never run on the calling thread, so GTK is only touched on the main thread
  // even before the main loop has started.
  GSource* source = g_idle_source_new();
  // An idle source starts with a low priority; raising it keeps posted work from waiting behind
  // GTK's own redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The callable moves to the heap because the source outlives this call; ownership passes to
  // GLib, which gives it back to delete_posted.
  g_source_set_callback(source, run_posted, new std::move_only_function<void()>(std::move(fn)),
                        delete_posted);
  g_source_attach(source, main);
  // The context holds its own reference after the attach, so the one from creation is dropped
  // here.
  g_source_unref(source);
}

using Window = WebShell::Window;

// Held by a shared_ptr so that queued work and timers can keep a weak one and do nothing once the
// shell is gone. The WebKit callbacks get a plain pointer instead.
struct WebShell::Impl : std::enable_shared_from_this<WebShell::Impl> {
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  // One token serves all windows of this shell, and on_invoke compares each message with it.
  std::string token = new_bridge_token();
  Router router;
  Opener opener = open_with_default_program;
  // Read and changed without a lock, so on the main thread only.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  // The labels again, for callers on other threads.
  mutable std::mutex labels_mutex;
  // Kept in step with `windows` by create_window and forget; code that adds or removes a window
  // has to change both.
  std::set<std::string, std::less<>> labels;
  uint64_t next_listener_id = 1;
  // The first window made, whose page's first draw lets the waiting pages load.
  std::string first_label;
  // Set by load_waiting_pages, by the time limit as well as by a real draw, and not reset. Windows
  // created afterwards load their page at once.
  bool first_drawn = false;
  // Stops a second poll when the first page finishes loading again, after a reload for example,
  // while the first poll still runs.
  bool awaiting_first_draw = false;

  ~Impl();
  Window* find(std::string_view label) const;
  Result<Window*> require(std::string_view step, std::string_view label) const;
  void dispatch(const std::optional<std::string>& label, const EventCall& call);
  void register_event_services();
  bool has_label(std::string_view label) const;
  void forget(const std::string& label);
  // Main thread only.
  void await_first_draw(WebKitWebView* view);
  void load_waiting_pages();
};

// Must stay at one address for its whole life, because signal handlers hold a pointer to it.
// Moving the unique_ptr that owns it is fine; moving the record is not.
struct WebShell::Window {
  WebShell::Impl* shell;
  std::string label;
  GtkWidget* window = nullptr;
  // Borrowed: the view lives inside `window` and goes with it. For `content`, in contrast, the
  // record holds a reference of its own.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Remembered for apply_size, which has to treat a fixed-size window differently.
  bool resizable = true;
  // The address this window's page loads once the first window has drawn; empty once loading.
  std::string waiting_page;
  // Without a handler a close request destroys the window.
  CloseHandler on_close;
  // The replies this window's page waits for.
  std::vector<std::weak_ptr<ReplySlot>> replies;

  // Does little after on_destroy, which has released the record already and left its pointers
  // null. For a record still in use, as when create_window fails halfway, it frees what was made
  // so far.
  ~Window() { release(true); }

  std::shared_ptr<ReplySlot> open_reply(WebKitScriptMessageReply* reply) {
    // Replies that are finished leave expired entries behind; clearing them with each new invoke
    // keeps the list from growing for as long as the window lives.
    std::erase_if(replies, [](const auto& slot) { return slot.expired(); });
    auto slot = std::make_shared<ReplySlot>(reply);
    // The list holds a weak reference and the responder's closure the strong one, so a command
    // that drops its responder still lets the slot go.
    replies.push_back(slot);
    return slot;
  }

  // Answers every open reply with `text` while the page that waits for them is still there.
  void abandon_replies(const std::string& text) {
    for (const auto& weak : replies) {
      const auto slot = weak.lock();
      // Skips slots that are gone as well as those answered already, so a reply sent just before
      // is not answered twice.
      if (WebKitScriptMessageReply* reply = slot ? slot->take() : nullptr) {
        answer_error(reply, text);
      }
    }
    replies.clear();
  }

  // Cuts every signal that points at this record; destroys the widget unless GTK is doing so.
  void release(bool destroy_widget) {
    // Comes first, while the view still exists: after the widget is destroyed there is no page
    // left to answer.
    abandon_replies("invoke: the window closed before the reply");
    if (content) {
      // The view may hold the content manager longer than this record lives, so dropping our
      // reference alone would leave handlers with a dangling pointer.
      g_signal_handlers_disconnect_by_data(content, this);
      g_object_unref(content);
      content = nullptr;
    }
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (window) {
      // Must precede gtk_widget_destroy: the "destroy" signal would otherwise enter on_destroy and
      // release and erase this record a second time.
      g_signal_handlers_disconnect_by_data(window, this);
      if (destroy_widget) gtk_widget_destroy(window);
    }
    // The null pointers make a second release harmless, since its steps test them first.
    view = nullptr;
    window = nullptr;
  }
};

namespace {

// --- the application scheme ---

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
  // The error stays ours after the call, hence the free at the end.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers one request for a page or file of the interface. The path goes to the assets callback
// still percent-encoded and without its query; no callback, no asset and a lookup that throws all
// end as "no such asset".
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<WebShell::Impl*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::string> path = app_path(uri);
  if (!path) {
    finish_not_found(request, fmt::format("load {}: not the application's origin", uri));
    return;
  }
  std::optional<Asset> asset;
  // An exception must not travel through WebKit's C code, which called this function, so it is
  // logged and treated as a missing asset.
  try {
    if (impl->options.assets) asset = impl->options.assets(*path);
  } catch (const std::exception& e) {
    log::error(kTarget, "asset lookup failed", {{"path", *path}, {"error", e.what()}});
  }
  if (!asset) {
    finish_not_found(request, fmt::format("load {}: no such asset", *path));
    return;
  }
  // The content moves to the heap and is wrapped without a copy. WebKit may read the stream after
  // this function has returned, so the string is deleted by the last release of the GBytes, not
  // here.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps several headers of the same name, where replacing would leave just the last
  // one.
  for (const auto& [name, value] : asset->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The headers replace the response's own, so they must carry the type too.
  if (!soup_message_headers_get_one(headers, "Content-Type")) {
    soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  }
  // Takes over `headers`, which is why they are missing from the releases below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here; the request keeps the response, the response its
  // stream, and the stream the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- the bridge ---

void reply_now(WebKitScriptMessageReply* reply, const std::string& text) {
  // Unlike answer_error this releases nothing: it serves replies refused inside the signal
  // handler, before a ReplySlot has taken a reference.
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// Takes one message from a page to the router. The checks go from the page's address over the
// message's form to the token, and nothing is routed before all of them pass. It returns TRUE on
// each path, which tells WebKit that the reply is being dealt with, now or later.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The address comes from the view, not from the message, so a page cannot claim to be somewhere
  // else. It is null before anything has been loaded.
  const char* page = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
  if (!page || !is_app_origin(page)) {
    log::warn(kTarget, "invoke refused: page outside the application",
              {{"label", window->label}, {"uri", page ? page : ""}});
    reply_now(reply, "invoke: refused outside the application's pages");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    reply_now(reply, "read invoke message: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  Result<InvokeMessage> parsed = parse_invoke_message(text);
  // The parsed message holds copies of its strings, so the text can be freed before the result is
  // looked at.
  g_free(text);
  if (!parsed) {
    reply_now(reply, parsed.error().text());
    return TRUE;
  }
  // The script is injected into the top frame only, so another frame that finds the message
  // handler still lacks the token.
  if (parsed->token != window->shell->token) {
    log::warn(kTarget, "invoke refused: unknown sender",
              {{"label", window->label}, {"name", parsed->name}});
    reply_now(reply, "invoke: refused from a frame without the bridge");
    return TRUE;
  }
  // The closure owns the slot. When the last copy of the responder goes unanswered, its destructor
  // sends an error through this same path.
  Responder responder(
      [pending = PendingReply{window->open_reply(reply)}](Reply outcome) { pending.send(outcome); },
      post_to_main, parsed->name);
  // The label is the record's own, so permission checks see the window that really sent the
  // message. The handler may answer before this call returns.
  window->shell->router.route(window->label, parsed->name, std::move(parsed->args), responder);
  return TRUE;
}

// --- navigation and the page's other requests ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show would become a download; pages have no business there.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves a response the view can show to WebKit's default handling.
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Both a navigation and a request for a new window arrive here; the type tells
  // navigation_verdict which one it is.
  const NavigationVerdict verdict =
      navigation_verdict(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                         webkit_navigation_action_is_user_gesture(action));
  switch (verdict) {
    case NavigationVerdict::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::open_externally:
      // WebKit is told to drop the navigation before the address goes to the opener, so the page
      // stays where it is.
      webkit_policy_decision_ignore(decision);
      log::info(kTarget, "outside link handed to the opener",
                {{"label", window->label}, {"uri", uri}});
      // An empty opener is allowed; the link then goes nowhere.
      if (window->shell->opener) window->shell->opener(uri);
      break;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      log::warn(kTarget, "navigation refused", {{"label", window->label}, {"uri", uri}});
      break;
    case NavigationVerdict::download:
      // Saved where the user's downloads go, under the name the page suggests.
      webkit_policy_decision_download(decision);
      break;
  }
  // TRUE says the decision has been made, so no further handler is asked.
  return TRUE;
}

// A page's download goes to the user's download folder (home without one), never over a file
// that is already there.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path folder = downloads ? downloads : g_get_home_dir();
  const std::string name =
      download_file_name(suggested ? suggested : "", [&folder](const std::string& candidate) {
        std::error_code ec;
        return std::filesystem::exists(folder / candidate, ec);
      });
  const std::filesystem::path path = folder / name;
  // The destination has to be a URI here, and the conversion escapes spaces and other special
  // characters. It gives null for a path that is not absolute, and the download is then cancelled.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  log::info(kTarget, "page download saved", {{"file", log::file_kind(path.string())}});
  return TRUE;
}

// Connected on the web context, so it covers the downloads of all windows sharing it. The
// destination must be chosen per download, hence the second signal.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// Pages get no browser permissions at all, whatever the kind; the log names the request's type.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  log::info(kTarget, "page permission request denied",
            {{"label", window->label}, {"kind", G_OBJECT_TYPE_NAME(request)}});
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page that is left (reload, another address) no longer waits for its replies. The first
// window's page, once loaded, is watched for its first draw.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Done when the load starts, while the old page is still there to receive the errors. On a
    // window's very first load the list is empty and nothing happens.
    window->abandon_replies("invoke: the page was left before the reply");
  } else if (event == WEBKIT_LOAD_FINISHED && window->label == window->shell->first_label) {
    window->shell->await_first_draw(view);
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* window = static_cast<Window*>(data);
  log::error(kTarget, "web view process ended",
             {{"label", window->label},
              {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
}

// --- the window ---

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // FALSE lets GTK go on and destroy the window, which leads to on_destroy. A handler that returns
  // true keeps the window, for example after hiding it.
  if (!window->on_close) return FALSE;
  return window->on_close(window->label) ? TRUE : FALSE;
}

// Runs when GTK destroys the window on its own account. The widget is already going away, so
// release must not destroy it again; forget then deletes the record, and `window` is dangling from
// there on.
void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  WebShell::Impl* shell = window->shell;
  // A copy, because forget erases the record that holds the original while still using the label.
  const std::string label = window->label;
  window->release(false);
  shell->forget(label);
}

// Hands automation the existing view of the configured window instead of making a new one, so that
// window must have been created before a session asks for it.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<WebShell::Impl*>(data);
  Window* window = shell->find(shell->options.automation_label);
  if (!window) {
    log::warn(kTarget, "automation asked for a view before the window exists",
              {{"label", shell->options.automation_label}});
    return nullptr;
  }
  return window->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tolvanmere");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for its view through this signal; `data` is the shell's Impl, passed on
  // unchanged.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  log::info(kTarget, "automation session started");
}

void on_dispatched(GObject* source, GAsyncResult* result, gpointer) {
  finish_page_call(source, result, "event dispatch failed");
}

// The work area of the monitor a new window opens on (the primary one, else the first), in
// logical pixels; nothing without a monitor.
std::optional<Size> opening_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  // The work area leaves out panels and docks, so a window fitted to it is not partly covered by
  // them.
  gdk_monitor_get_workarea(monitor, &area);
  return Size{area.width, area.height};
}

// The options with their size and minimum fitted to the opening monitor, when they ask for it.
WindowOptions fitted(const WindowOptions& options) {
  WindowOptions out = options;
  // Options that do not ask for fitting, or a display without a monitor, come back unchanged.
  if (!options.fit_work_area) return out;
  const std::optional<Size> area = opening_work_area();
  if (!area) return out;
  // 0x0 stands for "no minimum" in the calculation; the result is written back only if the caller
  // gave a minimum, so none is invented.
  const Size minimum =
      options.min_size ? Size{options.min_size->first, options.min_size->second} : Size{0, 0};
  const FittedSize fit = fit_to_work_area({options.width, options.height}, minimum, *area);
  out.width = fit.size.width;
  out.height = fit.size.height;
  if (options.min_size) out.min_size = std::pair{fit.minimum.width, fit.minimum.height};
  if (fit.size != Size{options.width, options.height}) {
    log::info(kTarget, "window fitted to the work area",
              {{"label", options.label},
               {"size", fmt::format("{}x{}", out.width, out.height)},
               {"work_area", fmt::format("{}x{}", area->width, area->height)}});
  }
  return out;
}

// Used for the first size of a fixed-size window and for later resizes of both kinds.
void apply_size(Window& window, int width, int height) {
  if (window.resizable) {
    gtk_window_resize(GTK_WINDOW(window.window), width, height);
  } else {
    // A fixed-size window takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
    gtk_window_resize(GTK_WINDOW(window.window), width, height);
  }
}

// Settles once the page has painted its first content, or after `limit_ms`.
constexpr std::string_view kFirstDrawBody = R"(
await new Promise((settle) => {
  const end = Date.now() + limit_ms;
  const poll = () => {
    if (performance.getEntriesByName("first-contentful-paint").length > 0 || Date.now() >= end) {
      settle();
    } else {
      setTimeout(poll, 16);
    }
  };
  poll();
});
)";

using WeakShell = std::weak_ptr<WebShell::Impl>;

// For the timer only, where GLib frees the user data when the source is removed. on_first_drawn
// deletes its own copy.
void delete_weak_shell(gpointer data) {
  delete static_cast<WeakShell*>(data);
}

// Whatever the page answered (also a failure, or a page that went away), the wait is over.
void on_first_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  // An asynchronous callback has no separate cleanup function, so the pointer is taken over here
  // and freed on return.
  std::unique_ptr<WeakShell> weak(static_cast<WeakShell*>(data));
  finish_page_call(source, result, "first draw not seen");
  // The shell may have been destroyed while the page was polled; the lock then gives null and
  // nothing is loaded.
  if (auto impl = weak->lock()) impl->load_waiting_pages();
}

gboolean on_waiting_page_limit(gpointer data) {
  // The pointer is only read here, since delete_weak_shell frees it after this single run.
  if (auto impl = static_cast<WeakShell*>(data)->lock()) impl->load_waiting_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Starts one poll in the first window's page. A page that finishes loading after the first draw,
// or while a poll runs, starts no other.
void WebShell::Impl::await_first_draw(WebKitWebView* view) {
  if (first_drawn || awaiting_first_draw) return;
  awaiting_first_draw = true;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The name must match `limit_ms` in kFirstDrawBody, which receives its arguments by name.
  g_variant_dict_insert(&args, "limit_ms", "i", kFirstDrawWaitMs);
  // The weak reference goes to on_first_drawn, which deletes it.
  call_page_function(view, kFirstDrawBody, &args, on_first_drawn, new WeakShell(weak_from_this()));
}

// May be called several times: by the first draw and by the timer of each waiting window. The
// first call loads what is waiting then; later ones find the addresses empty and skip them.
void WebShell::Impl::load_waiting_pages() {
  first_drawn = true;
  for (const auto& [label, window] : windows) {
    if (window->waiting_page.empty()) continue;
    log::debug(kTarget, "window page loads", {{"label", label}});
    // The address is emptied in the same step that loads it, which is what stops a later timer
    // from loading the page again and losing its state.
    webkit_web_view_load_uri(window->view, std::exchange(window->waiting_page, {}).c_str());
  }
}

// Callable from any thread. The answer can be outdated right away, as the window may close in
// between, so on_window looks again on the main thread.
bool WebShell::Impl::has_label(std::string_view label) const {
  std::lock_guard lock(labels_mutex);
  return labels.contains(label);
}

// The label goes first, so other threads stop finding the window before its record is deleted. The
// lock covers just the set and is not held while the record's destructor runs.
void WebShell::Impl::forget(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  windows.erase(label);
}

WebShell::Impl::~Impl() {
  // The windows go while the context they use is still held. Their signals are cut before the
  // widgets are destroyed, so on_destroy does not change the map while it is being cleared.
  windows.clear();
  if (context) g_object_unref(context);
}

// The pointer is valid until the window closes, so it must not be kept across a return to the main
// loop.
Window* WebShell::Impl::find(std::string_view label) const {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// `step` opens the error text: for "query window" and label "main" it reads "query window main: no
// such window".
Result<Window*> WebShell::Impl::require(std::string_view step, std::string_view label) const {
  if (Window* window = find(label)) return window;
  return fail(ErrorCode::not_found, fmt::format("{} {}: no such window", step, label));
}

// Without a label the event goes to all windows, otherwise to the one that matches. A label no
// window has is no error; the loop simply sends nothing.
void WebShell::Impl::dispatch(const std::optional<std::string>& label, const EventCall& call) {
  for (const auto& [window_label, window] : windows) {
    if (label && *label != window_label) continue;
    const char* page = webkit_web_view_get_uri(window->view);
    // A window whose page is still waiting has no address yet and is passed over, so it does not
    // get events sent before it loads.
    if (!page || !is_app_origin(page)) continue;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The names must match `event` and `payload` in EventCall::kBody. Both travel as strings, so a
    // quote in the payload cannot change the script.
    g_variant_dict_insert(&args, "event", "s", call.event.c_str());
    g_variant_dict_insert(&args, "payload", "s", call.payload_json.c_str());
    call_page_function(window->view, EventCall::kBody, &args, on_dispatched, nullptr);
  }
}

// The services capture `this` as a plain pointer, which holds because the router that stores them
// is a member of this object. The two emit services end in dispatch, as do WebShell's own emits.
void WebShell::Impl::register_event_services() {
  // Listeners live in the pages; the shell broadcasts and each page filters, so listen only
  // hands out an id and unlisten has nothing to undo here.
  auto event_of = [](std::string_view service, const nlohmann::json& args) -> Result<std::string> {
    const auto event = args.find("event");
    // The type is tested before the value is read, since reading a number as a string would throw.
    if (event == args.end() || !event->is_string() ||
        !is_valid_event_name(event->get<std::string>())) {
      return fail(fmt::format("{}: invalid event name", service));
    }
    return event->get<std::string>();
  };
  auto payload_of = [](const nlohmann::json& args) {
    const auto payload = args.find("payload");
    // An event without a payload reaches the page as null.
    return payload == args.end() ? nlohmann::json() : *payload;
  };
  router.register_service(
      "plugin:event|emit",
      [this, event_of, payload_of](const std::string&,
                                   const nlohmann::json& args) -> Result<nlohmann::json> {
        auto event = TRY(event_of("plugin:event|emit", args));
        // The sending window is not left out, so a page also receives its own broadcast.
        dispatch(std::nullopt, encode_event(std::move(event), payload_of(args)));
        // Becomes JSON null, the value the page's promise resolves to.
        return nullptr;
      });
  router.register_service(
      "plugin:event|emit_to",
      [this, event_of, payload_of](const std::string&,
                                   const nlohmann::json& args) -> Result<nlohmann::json> {
        auto event = TRY(event_of("plugin:event|emit_to", args));
        const auto target = args.find("target");
        if (target == args.end() || !target->is_object()) {
          return fail("plugin:event|emit_to: no target");
        }
        std::optional<std::string> label;
        // The kind "Any" means a broadcast and needs no label; for other kinds, or none, the label
        // is required. A kind that is not a string makes value() throw, which Router::route turns
        // into a rejection.
        if (target->value("kind", "") != "Any") {
          const auto named = target->find("label");
          if (named == target->end() || !named->is_string()) {
            return fail("plugin:event|emit_to: the target names no window");
          }
          label = named->get<std::string>();
        }
        dispatch(label, encode_event(std::move(event), payload_of(args)));
        return nullptr;
      });
  router.register_service(
      "plugin:event|listen",
      [this, event_of](const std::string&, const nlohmann::json& args) -> Result<nlohmann::json> {
        TRY(event_of("plugin:event|listen", args));
        // Ids start at 1 and are not stored; they merely differ from one another.
        return next_listener_id++;
      });
  router.register_service(
      "plugin:event|unlisten",
      [event_of](const std::string&, const nlohmann::json& args) -> Result<nlohmann::json> {
        TRY(event_of("plugin:event|unlisten", args));
        return nullptr;
      });
}

WebShell::WebShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebShell::~WebShell() = default;

// Builds the shared state and the web context, without a window yet. GTK must have been
// initialised before, and the scheme is registered here, ahead of the first page load.
Result<std::unique_ptr<WebShell>> WebShell::create(ShellOptions options) {
  if (!gdk_display_get_default()) return fail("create web shell: no display (GTK not initialised)");
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  // The caller's directory wins; an empty one is replaced by a default under the application's
  // data directory.
  if (impl->options.website_data_dir.empty()) {
    impl->options.website_data_dir = util::app_data_dir() / "webview";
  }
  const auto data_dir = make_private_dir(impl->options.website_data_dir);
  const auto cache_dir = make_private_dir(std::filesystem::path(g_get_user_cache_dir()) /
                                          util::kAppIdentifier / "webview");
  if (!data_dir || !cache_dir) {
    return fail(
        fmt::format("create web shell: cannot create {}", impl->options.website_data_dir.string()));
  }
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                      "base-cache-directory", cache_dir->c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  const std::string scheme(kAppScheme);
  // Lets WebKit treat these pages like https ones; some web interfaces exist only in such secure
  // contexts.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Makes requests to this scheme subject to the cross-origin rules instead of failing outright.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The plain pointer relies on Impl owning the context and releasing it in its destructor.
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), on_app_request, impl.get(),
                                         nullptr);
  g_signal_connect(impl->context, "download-started", G_CALLBACK(on_download_started), nullptr);
  // Automation has to be allowed on the context here and also set on each view in create_window.
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                     impl.get());
  }
  impl->register_event_services();
  return std::unique_ptr<WebShell>(new WebShell(std::move(impl)));
}

// Builds the record, then the bridge, the view and the GTK window, and enters it in the map last.
// An early return lets ~Window free what exists so far. Must run on the main thread.
Status WebShell::create_window(const WindowOptions& requested) {
  // Fitted before anything else, so the size, the minimum and the log below refer to the same
  // values.
  const WindowOptions options = fitted(requested);
  if (options.label.empty()) return fail("create window: empty label");
  if (impl_->find(options.label)) {
    return fail(fmt::format("create window {}: the label is taken", options.label));
  }
  // Allocated now because the signals connected below need its final address.
  auto window = std::make_unique<Window>();
  window->shell = impl_.get();
  window->label = options.label;
  window->resizable = options.resizable;

  window->content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  // The handler name is also the detail of the signal connected below and the name the script
  // looks up, so the three must agree.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          window->content, handler.c_str(), nullptr)) {
    return fail(fmt::format("create window {}: cannot register the bridge", options.label));
  }
  const std::string script = bridge_script(options.label, impl_->token, impl_->options.media_base);
  // With this pattern and the top-frame setting, the script and its token reach only top-level
  // pages of the application.
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(window->content, user_script);
  webkit_user_script_unref(user_script);
  // The part after "::" limits the signal to messages for this handler.
  g_signal_connect(window->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_invoke), window.get());

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "allow-modal-dialogs", FALSE, nullptr);
  // No graphics device: the pages are drawn and composed on the processor.
  static const bool gpu = gl_on_hardware();
  // The probe's result is static, so it is made once per process and holds for later windows too.
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const bool automated = impl_->options.automation;
  // Every later window shares the web process of one that exists: the hidden pop-up and widget
  // would otherwise each hold a renderer process of their own while idle.
  WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.begin()->second->view;
  // A related view has the web context of the view it is related to; WebKit refuses both.
  window->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                   related ? static_cast<gpointer>(related) : static_cast<gpointer>(impl_->context),
                   "user-content-manager", window->content, "settings", settings,
                   "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request),
                   window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   window.get());
  // Connected before any page is loaded, so the first load's events are not missed.
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->window = GTK_WIDGET(gtk_window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, options.width, options.height);
  gtk_window_set_resizable(gtk_window, options.resizable);
  if (options.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_size->first;
    geometry.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, options.decorated);
  gtk_window_set_keep_above(gtk_window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_accept_focus(gtk_window, options.takes_focus);
  gtk_window_set_focus_on_map(gtk_window, options.takes_focus);
  if (options.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->window))) {
      // The visual must be set before the window is realized, so before it is shown. Where the
      // screen offers no such visual, the window keeps its default one.
      gtk_widget_set_visual(window->window, rgba);
    }
    gtk_widget_set_app_paintable(window->window, TRUE);
    // Alpha 0 lets the desktop show through where the page paints nothing; the view would
    // otherwise fill its own background.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  // The container takes over the view, so destroying the window also ends the view.
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  // A fixed-size window ignores the default size set above and follows its content, so the view
  // has to ask for the size.
  if (!options.resizable) apply_size(*window, options.width, options.height);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window.get());

  // The view is shown even if the window stays hidden, so that a later show of the window alone
  // brings up both.
  gtk_widget_show(GTK_WIDGET(window->view));
  if (options.visible) gtk_widget_show(window->window);
  // Has to happen before the window joins the map, while an empty map still means "this is the
  // first".
  if (impl_->windows.empty()) impl_->first_label = options.label;
  // The first window does not wait, since its own draw is what ends the waiting.
  if (options.page_after_first_draw && !impl_->first_drawn && !impl_->windows.empty()) {
    window->waiting_page = app_url(options.page);
    // The fallback for a first page that does not finish loading or whose window closes early: the
    // waiting page then loads after the limit.
    g_timeout_add_full(G_PRIORITY_DEFAULT, kWaitingPageLimitMs, on_waiting_page_limit,
                       new WeakShell(impl_), delete_weak_shell);
  } else {
    webkit_web_view_load_uri(window->view, app_url(options.page).c_str());
  }
  log::debug(kTarget, "window created", {{"label", options.label}});
  {
    std::lock_guard lock(impl_->labels_mutex);
    impl_->labels.insert(options.label);
  }
  // Another thread may see the label a moment before this line, but the work it posts cannot run
  // until this function has returned to the main loop. Moving the pointer leaves the record in
  // place, so its signals stay valid.
  impl_->windows.emplace(options.label, std::move(window));
  return {};
}

// Callable from any thread. Success means that the window existed when asked; the change itself
// may still be queued, and if the window closes before it runs, nothing happens and nobody is
// told.
Status WebShell::on_window(std::string_view step, std::string_view label,
                           std::move_only_function<void(Window&)> change) {
  if (!impl_->has_label(label))
    return fail(ErrorCode::not_found, fmt::format("{} {}: no such window", step, label));
  // The label is copied because the caller's text may be gone by then, and the weak pointer keeps
  // queued work from prolonging the shell's life.
  post_to_main([shell = std::weak_ptr<Impl>(impl_), label = std::string(label),
                change = std::move(change)]() mutable {
    auto impl = shell.lock();
    if (!impl) return;
    if (Window* window = impl->find(label)) change(*window);
  });
  return {};
}

bool WebShell::exists(std::string_view label) {
  return impl_->has_label(label);
}

Status WebShell::show(std::string_view label) {
  return on_window("show window", label, [](Window& w) { gtk_widget_show(w.window); });
}

Status WebShell::hide(std::string_view label) {
  return on_window("hide window", label, [](Window& w) { gtk_widget_hide(w.window); });
}

Status WebShell::unminimize(std::string_view label) {
  return on_window("unminimize window", label,
                   [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Status WebShell::focus(std::string_view label) {
  return on_window("focus window", label,
                   [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

Status WebShell::move(std::string_view label, int x, int y) {
  return on_window("move window", label,
                   [x, y](Window& w) { gtk_window_move(GTK_WINDOW(w.window), x, y); });
}

Status WebShell::resize(std::string_view label, int width, int height) {
  // Checked before posting, so the caller gets the error directly: 0x600 is refused here and does
  // not reach GTK.
  if (width <= 0 || height <= 0) {
    return fail(fmt::format("resize window {}: size {}x{} is not positive", label, width, height));
  }
  return on_window("resize window", label,
                   [width, height](Window& w) { apply_size(w, width, height); });
}

// Reads the widget directly and not through post_to_main, because it has to return a value; it is
// therefore for the main thread only.
Result<bool> WebShell::is_visible(std::string_view label) const {
  auto window = TRY(impl_->require("query window", label));
  return gtk_widget_get_visible(window->window) != FALSE;
}

Result<std::optional<Monitor>> WebShell::current_monitor(std::string_view label) {
  auto window = TRY(impl_->require("query monitor of window", label));
  GtkWidget* widget = window->window;
  // A window that was not shown yet has no GDK surface to ask about; realizing creates one without
  // making the window visible.
  gtk_widget_realize(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return std::optional<Monitor>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (!monitor) return std::optional<Monitor>();
  GdkRectangle area;
  // The full monitor area including panels, unlike the work area that opening_work_area reads.
  gdk_monitor_get_geometry(monitor, &area);
  return Monitor{area.x, area.y, area.width, area.height, gdk_monitor_get_scale_factor(monitor)};
}

Status WebShell::set_close_handler(std::string_view label, CloseHandler handler) {
  auto window = TRY(impl_->require("intercept close of window", label));
  // Replaces the previous handler; an empty one gives the window back its normal closing.
  window->on_close = std::move(handler);
  return {};
}

Router& WebShell::router() {
  return impl_->router;
}

void WebShell::set_opener(Opener opener) {
  impl_->opener = std::move(opener);
}

// The payload is encoded on the calling thread, so it need not outlive the call. Success means
// that the event was handed over, not that a page has received it.
Status WebShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  post_to_main(
      [shell = std::weak_ptr<Impl>(impl_), call = encode_event(std::string(event), payload)] {
        if (auto impl = shell.lock()) impl->dispatch(std::nullopt, call);
      });
  return {};
}

// An unknown label is not reported: dispatch finds no matching window, and the event is dropped.
Status WebShell::emit_to(std::string_view label, std::string_view event,
                         const nlohmann::ordered_json& payload) {
  post_to_main([shell = std::weak_ptr<Impl>(impl_), label = std::string(label),
                call = encode_event(std::string(event), payload)] {
    if (auto impl = shell.lock()) impl->dispatch(label, call);
  });
  return {};
}

}  // namespace tolvanmere::platform
