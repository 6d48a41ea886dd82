#include "llm/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "util/curl_easy.hpp"
#include "util/http_status.hpp"
#include "util/secrets.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::llm {
namespace {

// A control character other than horizontal tab would end the header line early (CR, LF) or
// corrupt it; such a value is refused before anything is sent.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

HttpFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailure::connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::build;
    default:
      return HttpFailure::other;
  }
}

ErrorCode code_of(HttpFailure kind) {
  switch (kind) {
    case HttpFailure::build:
      return ErrorCode::invalid_args;
    case HttpFailure::connect:
    case HttpFailure::timeout:
    case HttpFailure::other:
      return ErrorCode::unavailable;
    case HttpFailure::cancelled:
      return ErrorCode::cancelled;
    case HttpFailure::too_large:
      break;
  }
  return ErrorCode::internal;
}

// The state one exchange shares between its thread and the awaiting coroutine.
struct Exchange {
  HttpRequest request;
  HttpHandlers handlers;
  HttpOptions options;
  std::atomic<bool> abort{false};
  bool stopped_by_caller = false;
  bool status_seen = false;
  std::uint64_t received = 0;
  bool too_large = false;
  CURL* curl = nullptr;
};

// At the end of each header block the status is known; an interim 1xx block is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (const auto colon = line.find(':');
      !exchange->status_seen && exchange->handlers.on_header && colon != std::string_view::npos) {
    exchange->handlers.on_header(line.substr(0, colon),
                                 util::trim_unicode_space(line.substr(colon + 1)));
  }
  if (exchange->status_seen || (line != "\r\n" && line != "\n")) return size * count;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size * count;
  exchange->status_seen = true;
  if (exchange->handlers.on_status && !exchange->handlers.on_status(status)) {
    exchange->stopped_by_caller = true;
    return 0;
  }
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->received += size * count;
  if (exchange->received > exchange->handlers.max_body) {
    exchange->too_large = true;
    return 0;
  }
  if (!exchange->handlers.on_body) return size * count;
  if (!exchange->handlers.on_body(std::string_view(data, size * count))) {
    exchange->stopped_by_caller = true;
    return 0;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->abort.load() ? 1 : 0;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
};

// Runs the whole exchange on the calling thread.
Result<long> perform(Exchange& exchange) {
  for (const auto& [name, value] : exchange.request.headers) {
    if (!valid_header_value(value)) {
      return fail(
          http_failure(HttpFailure::build, fmt::format("invalid value for header {}", name)));
    }
  }
  util::CurlEasy easy;
  if (!easy) return fail(http_failure(HttpFailure::build, "curl_easy_init"));
  CURL* curl = easy.get();
  exchange.curl = curl;
  CurlSlist headers;
  for (const auto& [name, value] : exchange.request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  // Without this libcurl would wait for "100 Continue" before sending a larger body.
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, exchange.request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(exchange.options.whole_request.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  if (const auto& login = exchange.request.login) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, login->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, login->password.c_str());
  }
  if (exchange.request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(exchange.request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.request.body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (exchange.too_large) {
    return fail(http_failure(HttpFailure::too_large, too_large_text(exchange.handlers.max_body)));
  }
  if (exchange.stopped_by_caller) return status;
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.abort.load()) {
    return fail(http_failure(HttpFailure::cancelled, "cancelled"));
  }
  if (code != CURLE_OK) {
    const HttpFailure kind = classify(code);
    Error failure = http_failure(kind, easy.failure_text(code));
    if (kind == HttpFailure::connect) failure.subject = url_server(exchange.request.url);
    return fail(std::move(failure));
  }
  return status;
}

// The request thread: nothing of it may outlive the completion, since the caller's runtime can
// end as soon as the awaiting coroutine has resumed.
template <class Done>
void run_exchange(std::shared_ptr<Exchange> exchange, Done done) {
  util::name_this_thread("llm-http");
  auto outcome = perform(*exchange);
  exchange.reset();
  done(std::move(outcome));
}

}  // namespace

asio::awaitable<Result<long>> HttpClient::send(HttpRequest request, HttpHandlers handlers) const {
  auto exchange = std::make_shared<Exchange>();
  exchange->request = std::move(request);
  exchange->options = options_;
  exchange->handlers = std::move(handlers);
  // Named, not a temporary of the co_await expression (see util::run_blocking).
  auto initiation = [exchange](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([exchange](asio::cancellation_type) { exchange->abort.store(true); });
    }
    auto done = util::detail::posting<decltype(handler), Result<long>>(std::move(handler));
    std::thread(run_exchange<decltype(done)>, exchange, std::move(done)).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<long>)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace tolvanmere::llm

namespace tolvanmere::llm {

asio::awaitable<Result<HttpClient::Whole>> HttpClient::fetch(HttpRequest request) const {
  auto raw = std::make_shared<std::string>();
  HttpHandlers handlers;
  handlers.on_body = [raw](std::string_view chunk) {
    raw->append(chunk);
    return true;
  };
  handlers.max_body = kMaxReplyBytes;
  CO_TRY_INTO(auto status, co_await send(std::move(request), std::move(handlers)));
  co_return Whole{status, decode_utf8_lossy(*raw)};
}

Error http_failure(HttpFailure kind, std::string text) {
  Error error(code_of(kind), std::move(text));
  error.detail = kind;
  return error;
}

Error map_http_send_error(const Error& failure) {
  switch (failure.kind<HttpFailure>().value_or(HttpFailure::other)) {
    case HttpFailure::timeout:
      return llm_error(LlmFailure::network, "timeout: " + failure.text());
    case HttpFailure::connect: {
      Error error = llm_error(LlmFailure::network, "connect: " + failure.text());
      error.subject = failure.subject;
      return error;
    }
    case HttpFailure::cancelled:
      return llm_error(LlmFailure::cancelled);
    case HttpFailure::too_large:
      return llm_error(LlmFailure::invalid_response, failure.text());
    default:
      return llm_error(LlmFailure::network, failure.text());
  }
}

std::string too_large_text(std::uint64_t limit) {
  if (limit % (1u << 20) != 0) return fmt::format("the reply is larger than {} bytes", limit);
  return fmt::format("the reply is larger than {} MiB", limit >> 20);
}

Error map_http_status_error(long status, std::string_view reply) {
  // A refusal may quote the key it was sent: secrets go before the quote is shortened, so that
  // no half of one stays behind.
  std::string cut = util::secrets::redact(reply);
  std::string_view body = cut;
  // An error page can be anything the server likes: the reply quotes its start only.
  constexpr std::size_t kQuoted = 300;
  std::string quoted;
  if (body.size() > kQuoted) {
    std::size_t keep = kQuoted;
    while (keep > 0 && (static_cast<unsigned char>(body[keep]) & 0xC0) == 0x80) --keep;
    quoted = std::string(body.substr(0, keep)) + "...";
    body = quoted;
  }
  if (status == 401 || status == 403) {
    return llm_error(LlmFailure::auth, fmt::format("{}: {}", util::http_status_text(status), body));
  }
  return llm_error(status == 429 ? LlmFailure::rate_limited : LlmFailure::backend,
                   fmt::format("HTTP {}: {}", util::http_status_text(status), body));
}

std::string trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

namespace {

std::string percent_decoded(std::string_view text) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

AddressLogin read_address_login(std::string_view address) {
  AddressLogin login;
  login.address = address;
  login.request_url = address;
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return login;
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const std::string_view authority = address.substr(start, end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return login;
  const std::string_view userinfo = authority.substr(0, at);
  const std::string_view server = authority.substr(at + 1);
  const auto colon = userinfo.find(':');
  const std::string_view user = userinfo.substr(0, colon);
  const std::string_view front = address.substr(0, start);
  const std::string_view rest = address.substr(end);
  login.named = true;
  login.user = percent_decoded(user);
  if (colon != std::string_view::npos) {
    login.typed_password = userinfo.substr(colon + 1);
    login.password = percent_decoded(login.typed_password);
  }
  login.address = fmt::format("{}{}@{}{}", front, user, server, rest);
  login.request_url = fmt::format("{}{}{}", front, server, rest);
  login.entry = fmt::format("tolvanmere:llm:password:{}{}@{}", front, user, server);
  return login;
}

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  char* value = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &value, 0) == CURLUE_OK) {
    parts.scheme = value;
    curl_free(value);
  }
  if (curl_url_get(handle.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK) {
    parts.host = value;
    curl_free(value);
  }
  if (curl_url_get(handle.get(), CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts.port = value;
    curl_free(value);
  }
  return parts;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  const std::string& host = parts->host;
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

bool is_plain_http_url(std::string_view url) {
  auto parts = parse_url(url);
  return parts && parts->scheme == "http";
}

std::string url_host(std::string_view url) {
  auto parts = parse_url(url);
  return parts ? parts->host : std::string();
}

std::string url_server(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return {};
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

void Utf8Decoder::feed(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    pending_.clear();
    joined.append(bytes);
    bytes = joined;
  }
  std::size_t at = 0;
  const std::size_t size = bytes.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (at < size) {
    // Copy a run of ASCII at once: the common case.
    std::size_t run = at;
    while (run < size && byte(run) < 0x80) ++run;
    if (run > at) {
      out.append(bytes.substr(at, run - at));
      at = run;
      if (at == size) break;
    }
    unsigned char lead = byte(at);
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.append("\xEF\xBF\xBD");
      ++at;
      continue;
    }
    std::size_t valid = 0;
    for (std::size_t k = 1; k <= need && at + k < size; ++k) {
      unsigned char c = byte(at + k);
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++valid;
    }
    if (valid == need) {
      out.append(bytes.substr(at, need + 1));
      at += need + 1;
    } else if (at + 1 + valid == size) {
      // A character cut at the end of this piece: wait for its remaining bytes.
      pending_.assign(bytes.substr(at));
      break;
    } else {
      // The maximal invalid subpart becomes one replacement character.
      out.append("\xEF\xBF\xBD");
      at += 1 + valid;
    }
  }
}

void Utf8Decoder::finish(std::string& out) {
  if (!pending_.empty()) out.append("\xEF\xBF\xBD");
  pending_.clear();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string out;
  out.reserve(bytes.size());
  decoder.feed(bytes, out);
  decoder.finish(out);
  return out;
}

}  // namespace tolvanmere::llm
