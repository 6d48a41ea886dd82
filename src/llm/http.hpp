#pragma once
// The HTTP client of the language-model providers, over libcurl: one request per call, run on a
// thread of its own so that a streamed body is handed over piece by piece as it arrives, with
// one whole-request time limit that also bounds a streamed body. Redirects are never followed
// (a key header must not travel to another host), header values with control characters are
// refused before anything is sent, and HTTP/2 is used where the server offers it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "llm/provider.hpp"

namespace tolvanmere::llm {

// A user name and password sent as Basic authentication.
struct BasicLogin {
  std::string user;
  std::string password;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST
  std::optional<BasicLogin> login = std::nullopt;
};

// The cause of a failed exchange, as its failure's kind. build: the request could not be formed
// (bad URL, bad header value; invalid_args); connect: no server answered (unavailable, the
// "host:port" of the request as the subject); timeout and other: the transfer failed
// (unavailable); cancelled: the caller stopped waiting (cancelled); too_large: the body passed the
// exchange's byte limit (internal). The text is a one-line description.
enum class HttpFailure { build, connect, timeout, other, cancelled, too_large };
Error http_failure(HttpFailure kind, std::string text);

// What the caller does with the reply. `on_status` is called once with the final status before
// any body byte; returning false ends the exchange there without reading the body (a success,
// not a failure). `on_body` receives the body as it arrives; returning false ends the exchange
// the same way. Both run on the request's own thread.
// Limits far above any real answer: a peer that sends without end cannot fill the memory.
inline constexpr std::uint64_t kMaxReplyBytes = 64ull << 20;    // a whole reply, read at once
inline constexpr std::uint64_t kMaxStreamBytes = 256ull << 20;  // all of a streamed reply
inline constexpr std::size_t kMaxEventBytes = 16u << 20;        // one streamed event

struct HttpHandlers {
  std::function<bool(long status)> on_status;
  // Each header line of the reply as it arrives: the name as sent, the value trimmed.
  std::function<void(std::string_view name, std::string_view value)> on_header;
  std::function<bool(std::string_view chunk)> on_body;
  // More body bytes than this end the exchange with `too_large`.
  std::uint64_t max_body = kMaxStreamBytes;
};

// "the reply is larger than N MiB" (or "N bytes" for a limit that is no whole MiB)
std::string too_large_text(std::uint64_t limit);

struct HttpOptions {
  std::chrono::milliseconds whole_request = std::chrono::seconds(120);
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {}) : options_(options) {}

  // The final status, or the failure. Cancelling the awaiting coroutine (through its
  // cancellation slot) aborts the transfer and gives `cancelled`.
  asio::awaitable<Result<long>> send(HttpRequest request, HttpHandlers handlers) const;

  // The whole body as text (invalid UTF-8 becomes U+FFFD) with the status.
  struct Whole {
    long status = 0;
    std::string body;
  };
  asio::awaitable<Result<Whole>> fetch(HttpRequest request) const;

  const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
};

inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The shared mapping of HTTP failures: `network` with "timeout: ", "connect: " (keeping the
// server) or the bare description; `cancelled` for a cancelled exchange.
Error map_http_send_error(const Error& failure);
// `auth` "{status}: {body}" for 401 and 403, else `backend` "HTTP {status}: {body}" (for 429
// `rate_limited`, with the same text).
Error map_http_status_error(long status, std::string_view body);

// Every "/" at the end of `base` removed.
std::string trim_trailing_slashes(std::string_view base);

// The login an address may carry, as in "http://user:password@host/v1".
struct AddressLogin {
  std::string address;                  // the address without its password
  std::string request_url;              // the address without user name and password
  bool named = false;                   // the address names a user (perhaps an empty one)
  std::string user;                     // percent-decoded
  std::optional<std::string> password;  // percent-decoded; none when the address holds none
  std::string typed_password;           // as written in the address
  std::string entry;  // the keyring entry of the password: user and server, never the path
};
AddressLogin read_address_login(std::string_view address);

// True for http and https addresses whose host is a loopback address or "localhost".
bool is_loopback_url(std::string_view url);
// True for a plain-http address.
bool is_plain_http_url(std::string_view url);
// The host part of `url` for the log ("" when it does not parse).
std::string url_host(std::string_view url);
// "host:port" of `url`, the scheme's port when it names none ("" when it does not parse).
std::string url_server(std::string_view url);

// Invalid UTF-8 sequences replaced by U+FFFD; a character split between two pieces is decoded
// whole once its remaining bytes arrive.
class Utf8Decoder {
 public:
  // Appends the decoded text of `bytes` to `out`.
  void feed(std::string_view bytes, std::string& out);
  // Replaces a dangling incomplete character at the end of the input.
  void finish(std::string& out);

 private:
  std::string pending_;
};

// The decoded form of a whole text.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tolvanmere::llm
