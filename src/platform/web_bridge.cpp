/*
 * Judges addresses, reads the text a page posts, and brings one answer back for it. An invoke
 * passes through parse_invoke_message, then Router::route, which picks a "plugin:" service or the
 * command sink, and its outcome returns through a Responder. Copies of a Responder share one
 * State, whose delivery callback is taken out by the first answer, so later answers find nothing
 * to call. Failures on the way, thrown exceptions included, are turned into a rejection and so
 * also end at the Responder. The script from bridge_script is the page's half of the same exchange
 * and relies on the markers and the token being the ones used here.
 */
#include "platform/web_bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "util/json_strict.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::platform {

namespace {

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which bytes above 127 become where char is signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    // A scheme starts with a letter; digits, "+", "-" and "." count only from the second character
    // on. "HTTPS:x" gives "https", while "/a:b" stops at the slash and gives an empty string, so a
    // relative path holding a colon has no scheme.
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (uri.size() < kAppOrigin.size() || !iequals(uri.substr(0, kAppOrigin.size()), kAppOrigin)) {
    return false;
  }
  // What follows the host must end the origin: a port, user or longer host name must not pass.
  if (uri.size() == kAppOrigin.size()) return true;
  // The index is valid because an address of exactly the origin's length has returned already. The
  // origin has 22 characters, so this is character 22: a "/" passes, while ":" (a port), "@" (a
  // user) or "." (a longer host) does not.
  const char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

// For the origin followed by "/index.html?view=a#b" this gives "/index.html". When the query
// follows the host directly nothing is left after the cut, and the result is "/", the same as for
// the bare origin.
std::optional<std::string> app_path(std::string_view uri) {
  if (!is_app_origin(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

// Leading slashes are dropped first, so "index.html" and "/index.html" give the same address with
// a single slash after the host.
std::string app_url(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_gesture) {
  // The application's own pages are settled first, and a gesture plays no part: a new window is
  // refused even when the user clicked for it.
  if (is_app_origin(uri)) return new_window ? NavigationVerdict::refuse : NavigationVerdict::allow;
  const std::string scheme = scheme_of(uri);
  if (scheme == "blob") {
    // The five characters dropped are "blob:"; what follows is the address of the origin that made
    // the blob, so a blob of a foreign origin is refused. Neither the gesture nor the new-window
    // flag matters here.
    return is_app_origin(uri.substr(5)) ? NavigationVerdict::download : NavigationVerdict::refuse;
  }
  const bool outside_link = scheme == "http" || scheme == "https" || scheme == "mailto";
  // Only a link the user clicked leaves the application; a script cannot send the user away.
  return outside_link && user_gesture ? NavigationVerdict::open_externally
                                      : NavigationVerdict::refuse;
}

std::string download_file_name(std::string_view suggested,
                               const std::function<bool(const std::string&)>& taken) {
  std::string name(suggested);
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = dot == std::string::npos || dot == 0 ? name.size() : dot;
  std::string candidate = name;
  for (int n = 1; taken(candidate); ++n) {
    candidate = fmt::format("{} ({}){}", name.substr(0, cut), n, name.substr(cut));
  }
  return candidate;
}

// An indent of -1 writes the text on one line. The replace handler matters because the default one
// throws on invalid UTF-8, which would lose the reply being encoded.
std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `deliver` doubles as the flag for "not answered yet": it is filled by the constructor and
// emptied by the first send. The other fields are not changed while a Responder refers to the
// state, so send reads them without the lock.
struct Responder::State {
  std::mutex mutex;
  std::optional<Deliver> deliver;
  MainPoster post;
  std::string name;

  ~State() {
    if (!deliver) return;
    // The callback and the name are moved into the posted work because this object is gone by the
    // time a queued call runs. No lock is taken: the last owner is letting go, so no other thread
    // can reach the state.
    post([deliver = std::move(*deliver), name = std::move(name)]() mutable {
      deliver(Reply{false, fmt::format("{}: the command ended without a reply", name)});
    });
  }
};

Responder::Responder(Deliver deliver, MainPoster post, std::string name)
    : state_(std::make_shared<State>()) {
  state_->deliver.emplace(std::move(deliver));
  state_->post = std::move(post);
  state_->name = std::move(name);
}

// A body of exactly `limit` bytes still passes. With the default limit a reply of 70,000,000 bytes
// becomes a failure that says 70 MB and at most 64 MB; the replacement carries no error code, even
// if the reply had one.
Reply bounded_reply(Reply reply, std::string_view name, std::size_t limit) {
  if (reply.body.size() <= limit) return reply;
  constexpr double kMb = 1e6;
  return Reply{false, fmt::format("{}: the reply is too large for the window ({:.0f} MB; at most "
                                  "{:.0f} MB can be shown at once)",
                                  name, static_cast<double>(reply.body.size()) / kMb,
                                  static_cast<double>(limit) / kMb)};
}

bool Responder::send(Reply reply) const {
  reply = bounded_reply(std::move(reply), state_->name);
  std::optional<Deliver> deliver;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->deliver) return false;
    // The swap under the lock decides which of several threads answers. Posting happens after the
    // lock is released, because on the main thread the delivery may run inside this very call and
    // should not do so with the mutex held.
    deliver.swap(state_->deliver);
  }
  state_->post([deliver = std::move(*deliver), reply = std::move(reply)]() mutable {
    deliver(std::move(reply));
  });
  return true;
}

bool Responder::resolve(const nlohmann::json& value) const {
  return send(Reply{true, to_json_text(value)});
}

bool Responder::resolve_json(std::string json_text) const {
  return send(Reply{true, std::move(json_text)});
}

// A file name in a failure's text that is no UTF-8 reaches the page in its readable form.
bool Responder::reject(std::string message) const {
  return send(Reply{false, util::readable_name(message)});
}

bool Responder::reject_command(const Error& error) const {
  return send(Reply{false, util::readable_name(error.text()), error.code});
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string not_allowed_by_acl(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

void Router::register_service(std::string name, Service service) {
  register_async_service(std::move(name), [service = std::move(service)](const std::string& label,
                                                                         const nlohmann::json& args,
                                                                         Responder responder) {
    // The service is finished when this returns, so the answer goes out within the same call. An
    // exception from it is not caught here but in Router::route.
    auto result = service(label, args);
    if (result) {
      responder.resolve(*result);
    } else {
      responder.reject(result.error().text());
    }
  });
}

void Router::register_async_service(std::string name, AsyncService service) {
  // Registering a name a second time replaces the earlier service.
  services_.insert_or_assign(std::move(name), std::move(service));
}

// A handler that throws after it has answered does no harm to the page's result: the rejection
// from the catch block finds the slot empty and is dropped.
void Router::route(const std::string& window_label, const std::string& name, nlohmann::json args,
                   const Responder& responder) const {
  try {
    if (name.starts_with(kPluginPrefix)) {
      route_service(window_label, name, args, responder);
      return;
    }
    // The sink receives a copy of the responder. When it returns false and lets that copy go, the
    // one held here keeps the slot open, so the page reads "not found" and not the text about a
    // missing reply.
    if (!sink_ || !sink_(Invocation{window_label, name, std::move(args), responder})) {
      responder.reject(command_not_found(name));
    }
  } catch (const std::exception& e) {
    responder.reject(fmt::format("{}: {}", name, e.what()));
  }
}

void Router::route_service(const std::string& window_label, const std::string& name,
                           const nlohmann::json& args, const Responder& responder) const {
  // Permission is asked before the name is looked up, so a refused name gets the refusal whether
  // or not a service is registered for it.
  std::optional<std::string> refusal =
      permission_ ? permission_(window_label, name) : not_allowed_by_acl(name);
  if (refusal) {
    responder.reject(std::move(*refusal));
    return;
  }
  const auto service = services_.find(name);
  if (service == services_.end()) {
    responder.reject(command_not_found(name));
    return;
  }
  service->second(window_label, args, responder);
}

namespace {

namespace strict = util::json_strict;

// The strictly read value as the router's JSON. Depth is bounded by the strict reader, so the
// recursion is too.
Result<nlohmann::json> plain_json(const strict::Value& value) {
  // One overload for each kind of value the strict reader yields. Signed and unsigned integers
  // have their own, so large whole numbers are not passed through a floating-point value.
  struct Convert {
    Result<nlohmann::json> operator()(std::nullptr_t) const { return nullptr; }
    Result<nlohmann::json> operator()(bool v) const { return v; }
    Result<nlohmann::json> operator()(std::int64_t v) const { return v; }
    Result<nlohmann::json> operator()(std::uint64_t v) const { return v; }
    Result<nlohmann::json> operator()(const strict::Value::Float& v) const { return v.value; }
    Result<nlohmann::json> operator()(const std::string& v) const { return v; }
    Result<nlohmann::json> operator()(const strict::Value::Array& items) const {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : items) {
        auto converted = TRY(plain_json(item));
        out.push_back(std::move(converted));
      }
      return out;
    }
    Result<nlohmann::json> operator()(const strict::Value::Object& members) const {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& member : members) {
        // A JSON object here would keep just one value per key, so {"a":1,"a":2} has to be caught
        // before the second insert; it fails with "duplicate field `a`".
        if (out.contains(member.key)) {
          return fail(strict::Error{fmt::format("duplicate field `{}`", member.key), member.at, {}}
                          .to_error());
        }
        auto converted = TRY(plain_json(member.value));
        out.emplace(member.key, std::move(converted));
      }
      return out;
    }
  };
  return std::visit(Convert{}, value.data);
}

}  // namespace

// Checks the shape only: the token must be a string, but comparing it with the real one is left to
// the caller.
Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  // Read as strictly as the files: nesting is bounded before any value is built, and a key
  // given twice is refused rather than one of its values silently winning.
  auto parsed = strict::parse(text);
  if (!parsed) return fail(parsed.error().to_error().within("read invoke message"));
  auto converted = plain_json(*parsed);
  if (!converted) return fail(converted.error().within("read invoke message"));
  const nlohmann::json& message = *converted;
  if (!message.is_object()) return fail("read invoke message: not a JSON object");
  InvokeMessage out;
  const auto token = message.find("token");
  const auto name = message.find("name");
  if (token == message.end() || !token->is_string()) {
    return fail("read invoke message: no token");
  }
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return fail("read invoke message: no command name");
  }
  out.token = token->get<std::string>();
  out.name = name->get<std::string>();
  const auto args = message.find("args");
  // Leaving `args` out is the same as passing {}. An explicit null is something else: it is
  // present, is no object, and is refused.
  if (args == message.end()) {
    out.args = nlohmann::json::object();
  } else if (args->is_object()) {
    out.args = *args;
  } else {
    return fail(fmt::format("invoke {}: the arguments must be an object", out.name));
  }
  return out;
}

std::string new_bridge_token() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, so the loop continues behind what is filled
    // until all 16 are there.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  std::string token;
  // Two digits per byte with a leading zero (5 becomes "05"), so the token has 32 characters
  // throughout.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// Values are inserted as JSON string literals, which JavaScript reads as they are: a quote in a
// label cannot end the literal, and the control characters in the markers arrive escaped. Doubled
// braces in the template are fmt's way of writing one brace, so new script code needs them too.
std::string bridge_script(std::string_view label, std::string_view token,
                          std::string_view media_base) {
  // The handler and postMessage are captured before any page script runs, so a page cannot
  // swap them; label and invoke are fixed, dispatch is the page's to replace.
  return fmt::format(
      R"JS((() => {{
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[{handler}];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = {token};
  const marker = {marker};
  const failure = {failure};
  const text = (e) => (e instanceof Error ? e.message : String(e));
  const ipc = {{ dispatch(event, payload) {{}} }};
  Object.defineProperty(ipc, "label", {{ value: {label}, enumerable: true }});
  Object.defineProperty(ipc, "mediaBase", {{ value: {media_base}, enumerable: true }});
  Object.defineProperty(ipc, "invoke", {{
    enumerable: true,
    value(name, args) {{
      let sent;
      try {{
        const message = {{ token, name: String(name), args: args === undefined ? {{}} : args }};
        sent = post(JSON.stringify(message));
      }} catch (e) {{
        return Promise.reject(`invoke ${{name}}: ${{text(e)}}`);
      }}
      // Every reply comes back as a rejection's text: a successful one leads with the marker.
      return sent.then(
        () => {{
          throw `invoke ${{name}}: the reply is not JSON`;
        }},
        (error) => {{
          const reply = text(error);
          if (reply.startsWith(failure)) {{
            let parsed;
            try {{
              parsed = JSON.parse(reply.slice(failure.length));
            }} catch (e) {{
              throw `invoke ${{name}}: the reply is not JSON`;
            }}
            // Read as text (String(error)), the failure is its message, as it always was.
            const message = String(parsed.message);
            throw {{ code: String(parsed.code), message, toString: () => message }};
          }}
          if (!reply.startsWith(marker)) throw reply;
          try {{
            return JSON.parse(reply.slice(marker.length));
          }} catch (e) {{
            throw `invoke ${{name}}: the reply is not JSON`;
          }}
        }});
    }},
  }});
  Object.defineProperty(window, "__TOLVANMERE_IPC__", {{ value: ipc }});
}})();
)JS",
      fmt::arg("handler", to_json_text(nlohmann::json(kMessageHandler))),
      fmt::arg("token", to_json_text(nlohmann::json(token))),
      fmt::arg("marker", to_json_text(nlohmann::json(kReplyMarker))),
      fmt::arg("failure", to_json_text(nlohmann::json(kFailureMarker))),
      fmt::arg("label", to_json_text(nlohmann::json(label))),
      fmt::arg("media_base", to_json_text(nlohmann::json(media_base))));
}

// The payload stays text up to the page, where EventCall::kBody parses it; nothing of it is ever
// pasted into script source.
EventCall encode_event(std::string event, const nlohmann::ordered_json& payload) {
  return EventCall{std::move(event), to_json_text(payload)};
}

// An empty name is refused, and so are spaces, dots and quotes: "job:done" passes, "job.done" does
// not.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

}  // namespace tolvanmere::platform
