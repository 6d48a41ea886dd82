#pragma once
// The assistant bridge's wire protocol: JSON-RPC 2.0, one message per line, over a per-user Unix
// socket. The running application answers `hello` itself and hands every other request of an
// identified client to one shared handler; the MCP mode's bridge client reads the same lines.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tolvanmere::bridge {

// Longest line either side accepts, its line feed and any other trailing white space included.
inline constexpr std::size_t kMaxBridgeMessageBytes = 4u << 20;
inline constexpr std::uint32_t kBridgeProtocolVersion = 1;
inline constexpr std::size_t kMaxClientNameChars = 64;

inline constexpr std::string_view kTooLarge = "bridge message too large";
// The listener's answer to a client it has no room for, written before any request is read;
// the client waits briefly and tries again, as when the listen queue is full.
inline constexpr std::int64_t kBusyCode = -32004;
inline constexpr std::string_view kBusyRefusal =
    "Vornik is serving as many assistant calls as it can";
// What a client says once the listener stayed busy on every attempt.
inline constexpr std::string_view kStayedBusy = "Vornik's bridge pipe stayed busy";
inline constexpr std::string_view kNotUtf8 = "bridge message is not UTF-8";

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

using HandlerOutcome = std::expected<nlohmann::ordered_json, RpcError>;

// The one request handler of a listener, shared by all its connections and called concurrently.
class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  virtual asio::awaitable<HandlerOutcome> handle(std::string client, std::string method,
                                                 nlohmann::ordered_json params) = 0;
};

// What a read line becomes: its text without trailing white space, or why it is refused.
// `raw` is the line as read, line feed included when there was one.
std::expected<std::string, std::string> finish_bridge_line(std::string_view raw);

// The code point that starts at byte `at` of UTF-8 text; `size` receives its length in bytes.
char32_t decode_utf8_at(std::string_view text, std::size_t at, std::size_t& size);
// A path argument that is a URL rather than a local path: it holds "://", or a scheme (a letter,
// then letters, digits, "+", "-" or ".") of at least two characters stands before its first ":".
bool looks_like_url(std::string_view text);

// The client name kept from `hello`: control characters dropped, at most 64 characters kept,
// "unknown" when nothing but white space is left.
std::string clean_client_name(std::string_view client);

// The protocol state of one connection: absent until a `hello` succeeds.
struct ConnectionState {
  std::optional<std::string> client;
};

// The response line (compact JSON, no line feed) for one non-empty line.
asio::awaitable<std::string> answer_bridge_line(std::string_view line, ConnectionState& state,
                                                BridgeHandler& handler);

// The response object of a request id and an outcome, members jsonrpc, id, then result or error.
nlohmann::ordered_json make_response(nlohmann::ordered_json id, HandlerOutcome outcome);

// One request line as the client writes it (compact, no line feed).
std::string encode_request(std::uint64_t id, std::string_view method,
                           const nlohmann::ordered_json& params);

}  // namespace tolvanmere::bridge
