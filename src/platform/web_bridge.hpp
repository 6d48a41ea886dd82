#pragma once
// The page bridge without any toolkit: which addresses count as the application's own, how a
// page's invoke message is read, where it is routed, and how replies and events are encoded.
// The web shell (web_shell.hpp) feeds this from WebKit; tests drive it directly.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kAppScheme = "tolvanmere";
inline constexpr std::string_view kAppOrigin = "tolvanmere://localhost";
// The script message handler that carries invoke messages.
inline constexpr std::string_view kMessageHandler = "tolvanmere_ipc";
// Leads a successful reply's JSON text; a reply without it is the command's error text.
inline constexpr std::string_view kReplyMarker = "\x01ok\x01";
// Leads an application command's failure: JSON {"code", "message"} follows.
inline constexpr std::string_view kFailureMarker = "\x01error\x01";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// True for an address on the application's origin: scheme and host exactly, no user, no port.
bool is_app_origin(std::string_view uri);

// The path of an address on the application's origin, query and fragment cut off and still
// percent-encoded ("/" for the bare origin); nothing for any other address.
std::optional<std::string> app_path(std::string_view uri);

// The address of a page of the embedded interface, such as "index.html?view=meeting-popup".
std::string app_url(std::string_view page);

enum class NavigationVerdict { allow, refuse, open_externally, download };

// Pages may only move within the application's origin and never open windows; a web or mail
// link the user clicked goes to the system's opener instead. A blob the page itself made (a file
// it saves) becomes a download.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_gesture);

// The file name a page's download is saved under: its suggestion with any folder part replaced,
// and while that name is `taken`, " (1)", " (2)" and so on before the extension.
std::string download_file_name(std::string_view suggested,
                               const std::function<bool(const std::string&)>& taken);

// JSON text that never throws: invalid UTF-8 in strings is replaced, not refused.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

// One settled outcome: `ok` with `body` the reply as JSON text, or an error with `body` the
// message shown to the page; an application command's failure also carries its code.
struct Reply {
  bool ok = false;
  std::string body;
  std::optional<ErrorCode> code = std::nullopt;
};

// The largest reply text handed to a page. A JavaScript string cannot hold much more than a
// gigabyte, and WebKit ends the whole program on a reply it cannot make into one; replies that
// grow with the library are read in ranges well below this.
inline constexpr std::size_t kMaxReplyBytes = 64'000'000;

// `reply` as it may go to a page: one whose text is over `limit` bytes becomes a refusal in
// plain words naming the command `name`.
Reply bounded_reply(Reply reply, std::string_view name, std::size_t limit = kMaxReplyBytes);

// Runs a callable on the toolkit's main thread (immediately when already there).
using MainPoster = std::function<void(std::move_only_function<void()>)>;

// The way back to one pending invoke. Copies share one slot: the first reply wins and later
// ones are dropped. Callable from any thread; the delivery itself always runs on the main
// thread. When the last copy goes away unanswered the page gets an error rather than a promise
// that never settles.
class Responder {
 public:
  using Deliver = std::move_only_function<void(Reply)>;

  Responder(Deliver deliver, MainPoster post, std::string name);

  // Each returns false, sending nothing, when a reply has gone out already.
  bool resolve(const nlohmann::json& value) const;
  // `json_text` must already be JSON; it is passed through without parsing it again.
  bool resolve_json(std::string json_text) const;
  bool reject(std::string message) const;
  // An application command's failure: the page gets its code beside the message.
  bool reject_command(const Error& error) const;
  bool send(Reply reply) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One application command as the page invoked it.
struct Invocation {
  std::string window_label;
  std::string name;
  nlohmann::json payload;  // always an object
  Responder responder;
};

// Takes an application command; false when it knows no command of that name. Runs on the main
// thread and must not block it: long work answers later through the responder.
using CommandSink = std::function<bool(Invocation)>;
// A shell service reached as "plugin:<group>|<command>", answered at once on the main thread.
using Service = std::function<Result<nlohmann::json>(const std::string& window_label,
                                                     const nlohmann::json& args)>;
// A shell service that answers later (a dialog, for example).
using AsyncService = std::function<void(const std::string& window_label, const nlohmann::json& args,
                                        Responder responder)>;
// Refusal text for a "plugin:" call from a window, or nothing when it is allowed.
using PermissionCheck = std::function<std::optional<std::string>(const std::string& window_label,
                                                                 const std::string& name)>;

std::string command_not_found(std::string_view name);
std::string not_allowed_by_acl(std::string_view name);

// Sends each invoke to its handler. Set up and used on the main thread only.
class Router {
 public:
  void set_command_sink(CommandSink sink) { sink_ = std::move(sink); }
  // Without a check every "plugin:" call is refused.
  void set_permission_check(PermissionCheck check) { permission_ = std::move(check); }
  void register_service(std::string name, Service service);
  void register_async_service(std::string name, AsyncService service);

  // Answers exactly once through `responder`, now or later.
  void route(const std::string& window_label, const std::string& name, nlohmann::json args,
             const Responder& responder) const;

 private:
  void route_service(const std::string& window_label, const std::string& name,
                     const nlohmann::json& args, const Responder& responder) const;

  CommandSink sink_;
  PermissionCheck permission_;
  std::map<std::string, AsyncService, std::less<>> services_;
};

// What the bridge script posts for one invoke.
struct InvokeMessage {
  std::string token;
  std::string name;
  nlohmann::json args;  // an object; {} when the page passed none
};

Result<InvokeMessage> parse_invoke_message(std::string_view text);

// A random secret the bridge script keeps to itself, so that a frame which was not given the
// bridge cannot post invoke messages of its own.
std::string new_bridge_token();

// The user script that defines window.__TOLVANMERE_IPC__ for the window `label`; `media_base`,
// when not empty, is where the page's media element loads local files from (`mediaBase`).
std::string bridge_script(std::string_view label, std::string_view token,
                          std::string_view media_base = {});

// A call of the page's dispatch: a fixed function body with its two arguments passed as data.
struct EventCall {
  static constexpr std::string_view kBody =
      "const ipc = window.__TOLVANMERE_IPC__;\n"
      "if (ipc && typeof ipc.dispatch === 'function') ipc.dispatch(event, JSON.parse(payload));";
  std::string event;
  std::string payload_json;
};

EventCall encode_event(std::string event, const nlohmann::ordered_json& payload);

// Event names the pages may send: letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

}  // namespace tolvanmere::platform
