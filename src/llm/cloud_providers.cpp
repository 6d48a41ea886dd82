/*
 * Turns chat messages into HTTP requests for an OpenAI-compatible server, Anthropic and Gemini,
 * and turns the answers into text, stream events or an Error. Each provider joins a JSON body from
 * its builder with the address and credentials from request(), then takes one of three paths: a
 * fetch for complete(), run_stream() with a sink of its own for complete_stream(), or run_test()
 * for test(). While streaming, HTTP handlers feed body chunks to the sink, which sends deltas to
 * the token sender, and run_stream() calls finish() once the exchange has succeeded. The handlers
 * and the awaiting coroutine share a buffer guarded by a mutex.
 */
#include "llm/cloud_providers.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "llm/records.hpp"
#include "llm/sse.hpp"
#include "util/http_status.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::llm {
namespace {

// Writes the JSON on one line with non-ASCII text left as UTF-8. The replace handler matters: with
// the default one, a single invalid UTF-8 byte in a message would make dump() throw, whereas here
// it becomes U+FFFD and the request still goes out.
std::string compact(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The system messages joined by one blank line; empty ones add nothing.
std::string joined_system_text(const std::vector<LlmMessage>& messages) {
  std::string joined;
  for (const LlmMessage& message : messages) {
    if (message.role != LlmRole::system || message.content.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += message.content;
  }
  return joined;
}

// Matches a lower-case "o" followed by a digit at the very start of the name: "o3-mini" matches,
// while "gpt-4o" and "openai/o3" do not. The size check comes first, so an empty or one-letter
// name is never indexed past its end.
bool uses_completion_tokens(std::string_view model) {
  return model.size() >= 2 && model[0] == 'o' && model[1] >= '0' && model[1] <= '9';
}

// The body text of a reply as one shared buffer, for the request thread and the caller.
struct Collected {
  std::mutex mutex;
  // Stays 0 until a status arrives, which is how run_stream() and run_test() tell "no answer at
  // all" from an HTTP error.
  long status = 0;
  std::string raw;
};

// A stream that broke off (an event past its limit) ends with the error in place of done.
std::optional<Error> stream_fault(TokenSender& sender, Error fault) {
  send_item(sender, ChatStreamEvent::error(fault.text()));
  return fault;
}

// Sink for Anthropic's event stream. The framer cuts the chunks into records, so a record may span
// several feed() calls; framer, malformed-record tally and byte total therefore live as long as
// the sink.
class AnthropicStream final : public StreamSink {
 public:
  explicit AnthropicStream(TokenSender sender) : sender_(std::move(sender)) {}
  bool feed(std::string_view bytes) override {
    const bool going = framer_.feed(bytes, [this](std::string_view data) {
      auto event = read_anthropic_event(data);
      if (!event) {
        // A record that cannot be read is noted and skipped rather than ending the stream at once;
        // finish() later asks malformed_ whether the notes amount to a fault.
        malformed_.note("skipping malformed Anthropic SSE record", event.error(), data);
        return true;
      }
      // Returning false ends the framing, and feed() passes that false on to the HTTP handler.
      // Events of other kinds, and deltas without text, return true and leave the total alone.
      if (event->kind == AnthropicEvent::Kind::message_stop) return false;
      if (event->kind != AnthropicEvent::Kind::text_delta || event->text.empty()) return true;
      // Counts bytes, not characters: "Grüße" adds 7. It has to be read before the next line moves
      // the text away.
      total_ += event->text.size();
      send_in_burst(sender_, ChatStreamEvent::delta(std::move(event->text)));
      return true;
    });
    // One wake for the whole chunk, after all its deltas have been sent, instead of one per delta.
    sender_.wake();
    return going;
  }
  std::optional<Error> finish() override {
    // A fault of the framer is reported ahead of malformed records, and either one takes the place
    // of done, so finish() sends exactly one closing event.
    if (auto fault = framer_.fault()) return stream_fault(sender_, std::move(*fault));
    if (auto fault = malformed_.fault()) return stream_fault(sender_, std::move(*fault));
    send_item(sender_, ChatStreamEvent::done(total_));
    return std::nullopt;
  }

 private:
  TokenSender sender_;
  SseFramer framer_;
  MalformedRecords malformed_;
  std::uint64_t total_ = 0;
};

// Sink for Gemini's event stream, where each record is read as a reply of its own. No record kind
// marks the end here: framing goes on until the body ends, a refusal arrives or the framer itself
// stops.
class GeminiStream final : public StreamSink {
 public:
  explicit GeminiStream(TokenSender sender) : sender_(std::move(sender)) {}
  bool feed(std::string_view bytes) override {
    const bool going = framer_.feed(bytes, [this](std::string_view data) {
      auto reply = read_gemini_reply(data);
      if (!reply) {
        malformed_.note("skipping malformed Gemini SSE record", reply.error(), data);
        return true;
      }
      if (reply->refusal) {
        // The refusal is only kept here, and sent by finish(). Deltas sent before it have already
        // reached the sender, so a refused stream can show partial text followed by an error.
        refusal_ = llm_error(LlmFailure::backend, *reply->refusal);
        return false;
      }
      if (reply->text.empty()) return true;
      total_ += reply->text.size();
      send_in_burst(sender_, ChatStreamEvent::delta(std::move(reply->text)));
      return true;
    });
    sender_.wake();
    return going;
  }
  std::optional<Error> finish() override {
    if (auto fault = framer_.fault()) return stream_fault(sender_, std::move(*fault));
    // Checked before the malformed records, so a stream with both reports the refusal as its
    // reason.
    if (refusal_) {
      send_item(sender_, ChatStreamEvent::error(refusal_->text()));
      return refusal_;
    }
    if (auto fault = malformed_.fault()) return stream_fault(sender_, std::move(*fault));
    send_item(sender_, ChatStreamEvent::done(total_));
    return std::nullopt;
  }

 private:
  TokenSender sender_;
  SseFramer framer_;
  MalformedRecords malformed_;
  std::uint64_t total_ = 0;
  std::optional<Error> refusal_;
};

// Adapts OpenAiStreamReader to StreamSink so that run_stream() can drive it like the other two;
// framing, events and faults are all left to the reader.
class OpenAiStream final : public StreamSink {
 public:
  explicit OpenAiStream(TokenSender sender) : reader_(std::move(sender)) {}
  bool feed(std::string_view bytes) override { return reader_.feed(bytes); }
  std::optional<Error> finish() override { return reader_.finish(); }

 private:
  OpenAiStreamReader reader_;
};

}  // namespace

nlohmann::json temperature_json(float temperature) {
  // NaN and the infinities have no form in JSON, so they go out as null. A finite value is widened
  // to double and shows its float rounding: 0.7f is written as about 0.699999988.
  if (!std::isfinite(temperature)) return nullptr;
  return static_cast<double>(temperature);
}

std::string build_openai_chat_body(std::string_view model, const std::vector<LlmMessage>& messages,
                                   const CompletionParams& params, bool stream,
                                   bool supports_grammar) {
  nlohmann::json body = nlohmann::json::object();
  // Created as an array so that an empty message list is sent as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const LlmMessage& message : messages) {
    list.push_back({{"role", role_name(message.role)}, {"content", message.content}});
  }
  body["model"] = model;
  body["messages"] = std::move(list);
  body["temperature"] = temperature_json(params.temperature);
  body["stream"] = stream;
  // The limit goes under exactly one of the two keys, chosen by the model name: "o3-mini" gets
  // max_completion_tokens, other names such as "gpt-4o" get max_tokens.
  body[uses_completion_tokens(model) ? "max_completion_tokens" : "max_tokens"] = params.max_tokens;
  if (params.seed) body["seed"] = *params.seed;
  // A grammar is dropped without an error when the server is not marked as supporting it, so a
  // caller cannot count on the reply following it.
  if (supports_grammar && params.grammar) body["grammar"] = *params.grammar;
  return compact(body);
}

std::string build_anthropic_body(std::string_view model, const std::vector<LlmMessage>& messages,
                                 std::size_t max_tokens, float temperature, bool stream) {
  nlohmann::json list = nlohmann::json::array();
  for (const LlmMessage& message : messages) {
    // System messages leave the list here and return as the single top-level "system" field below.
    // For system "A", user "hi", system "B" the list holds only "hi" and the field holds "A", a
    // blank line and "B"; their position among the turns is lost.
    if (message.role == LlmRole::system) continue;
    list.push_back({{"role", role_name(message.role)}, {"content", message.content}});
  }
  nlohmann::json body = {{"model", model},
                         {"max_tokens", max_tokens},
                         {"messages", std::move(list)},
                         {"temperature", temperature_json(temperature)},
                         {"stream", stream}};
  // The key is left out altogether when there is no system text, rather than sent as an empty
  // string.
  if (std::string system = joined_system_text(messages); !system.empty()) body["system"] = system;
  return compact(body);
}

// Takes neither a model nor a stream flag, because for Gemini both are part of the request path;
// complete() and complete_stream() send the same body.
std::string build_gemini_body(const std::vector<LlmMessage>& messages, std::size_t max_tokens,
                              float temperature) {
  nlohmann::json contents = nlohmann::json::array();
  for (const LlmMessage& message : messages) {
    if (message.role == LlmRole::system) continue;
    // Gemini calls the assistant's side "model"; every other role left at this point goes as
    // "user".
    const char* role = message.role == LlmRole::assistant ? "model" : "user";
    // The depth of the braces decides the JSON: the three pairs after "parts" make an array
    // holding one object, [{"text": ...}]. With one pair fewer, nlohmann::json would build a bare
    // object instead.
    contents.push_back({{"role", role}, {"parts", {{{"text", message.content}}}}});
  }
  nlohmann::json body = {
      {"contents", std::move(contents)},
      {"generationConfig",
       {{"maxOutputTokens", max_tokens}, {"temperature", temperature_json(temperature)}}}};
  if (std::string system = joined_system_text(messages); !system.empty()) {
    body["systemInstruction"] = {{"parts", {{{"text", system}}}}};
  }
  return compact(body);
}

Error map_gemini_http_error(long status, std::string_view body) {
  // A refused key can come with a status that does not say so, such as 400, so the body is
  // searched as well. Without this the user would get a general HTTP error instead of an auth
  // failure.
  bool key_refused = body.find("API_KEY_INVALID") != std::string_view::npos ||
                     body.find("API key not valid") != std::string_view::npos;
  if (status == 401 || status == 403 || key_refused) {
    return llm_error(LlmFailure::auth,
                     util::http_status_text(status) + ": " + util::secrets::redact(body));
  }
  return map_http_status_error(status, body);
}

namespace {

// The seconds a "Retry-After" header asks for; none for an HTTP date or anything else.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value) {
  // At most six digits are accepted, which caps the value at 999999 and keeps the sum below within
  // a long. "120" builds up as 1, 12, 120; "1.5", "-1" or a value with a space gives none.
  if (value.empty() || value.size() > 6) return std::nullopt;
  long seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds);
}

// Compares header names without regard to ASCII case, so "Retry-After" and "RETRY-AFTER" both
// match. Only the incoming name is lowered, so kName itself must stay in lower case.
bool is_retry_after(std::string_view name) {
  constexpr std::string_view kName = "retry-after";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != kName[i]) return false;
  }
  return true;
}

// One streamed exchange: the status, the error body when it failed, and a Retry-After.
struct StreamAttempt {
  // Whether the exchange itself went through, apart from the status: an exchange that breaks off
  // halfway can have a status of 200 and an error here.
  Result<long> sent;
  long status = 0;
  std::string raw;
  std::optional<std::chrono::seconds> retry_after;
};

// Sends the request once and gathers what run_stream() needs to decide. The state is held by
// shared_ptr because each handler keeps its own share of it.
asio::awaitable<StreamAttempt> stream_once(const HttpClient& client, HttpRequest request,
                                           std::shared_ptr<StreamSink> sink) {
  struct Shared : Collected {
    std::optional<std::chrono::seconds> retry_after;
  };
  auto collected = std::make_shared<Shared>();
  HttpHandlers handlers;
  handlers.on_status = [collected](long status) {
    std::lock_guard lock(collected->mutex);
    collected->status = status;
    // Returns true for error statuses too, so that the body explaining the error is still read.
    return true;
  };
  handlers.on_header = [collected](std::string_view name, std::string_view value) {
    if (!is_retry_after(name)) return;
    std::lock_guard lock(collected->mutex);
    collected->retry_after = retry_after_seconds(value);
  };
  handlers.on_body = [collected, sink](std::string_view chunk) {
    std::unique_lock lock(collected->mutex);
    // Relies on the status having been stored before the first chunk. The body of a failed answer
    // is collected and never reaches the sink, which is what lets run_stream() use the same sink
    // again after a 429.
    if (!is_success(collected->status)) {
      collected->raw.append(chunk);
      return true;
    }
    // The lock guards only the collected fields; it is released first so that it is not held while
    // the sink parses and sends.
    lock.unlock();
    return sink->feed(chunk);
  };
  auto sent = co_await client.send(std::move(request), std::move(handlers));
  std::lock_guard lock(collected->mutex);
  co_return StreamAttempt{std::move(sent), collected->status, std::move(collected->raw),
                          collected->retry_after};
}

}  // namespace

asio::awaitable<Result<void>> run_stream(const HttpClient& client, HttpRequest request,
                                         TokenSender& sender, std::shared_ptr<StreamSink> sink,
                                         Error (*map_status)(long, std::string_view)) {
  // Sends at most kRateLimitRetries + 1 times. A 429 without a readable Retry-After, with one
  // above the longest wait, or after the last retry is treated like any other failed status.
  for (int retries = 0;; ++retries) {
    // The request is passed as a copy, since stream_once() moves its own away and a retry needs it
    // whole.
    StreamAttempt attempt = co_await stream_once(client, request, sink);
    const long answered = attempt.status;
    // Too many requests: the provider says when to come back; within the bound the request is
    // sent again after that wait, and the user is told of it meanwhile.
    if (answered == 429 && attempt.sent && attempt.retry_after && retries < kRateLimitRetries &&
        *attempt.retry_after <= kRateLimitLongestWait) {
      const auto wait = *attempt.retry_after;
      (void)co_await sender.send(ChatStreamEvent::notice(fmt::format(
          "The provider is busy (too many requests); trying again in {} s\u2026", wait.count())));
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      // as_tuple hands a cancelled wait back as an error code instead of throwing, so it can be
      // returned as a cancelled failure.
      auto [waited] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (waited) co_return llm_fail(LlmFailure::cancelled);
      continue;
    }
    if (!is_success(answered)) {
      // No status means there is no body to map: the cause is the send error, or "no reply" if the
      // send reported none.
      if (answered == 0) {
        co_return std::unexpected(attempt.sent ? llm_error(LlmFailure::network, "no reply")
                                               : map_http_send_error(attempt.sent.error()));
      }
      // A failure while reading an error body counts as an empty body.
      std::string body = attempt.sent ? decode_utf8_lossy(attempt.raw) : std::string();
      Error error = map_status(answered, body);
      (void)co_await sender.send(ChatStreamEvent::error(error.text()));
      co_return std::unexpected(std::move(error));
    }
    // The status was a success but the transfer broke off afterwards. This must precede finish(),
    // which would otherwise close a cut-off reply with done.
    if (!attempt.sent) co_return std::unexpected(map_http_send_error(attempt.sent.error()));
    // finish() sends the closing event itself, done or error, so nothing more is sent here; its
    // error is only passed on as the result.
    if (auto error = sink->finish()) co_return std::unexpected(std::move(*error));
    co_return Result<void>{};
  }
}

// Sends one request and reports the time until a success status came. The provider id and model
// are merely copied into the report, so a success does not show that the model exists.
asio::awaitable<Result<ProviderTestReport>> run_test(const HttpClient& client, HttpRequest request,
                                                     std::string provider_id, std::string model,
                                                     Error (*map_status)(long, std::string_view)) {
  const auto start = std::chrono::steady_clock::now();
  auto collected = std::make_shared<Collected>();
  std::uint64_t latency = 0;
  HttpHandlers handlers;
  handlers.on_status = [collected, start, &latency](long status) {
    std::lock_guard lock(collected->mutex);
    collected->status = status;
    if (!is_success(status)) return true;
    latency = elapsed_ms(start);
    // The status is all the test needs, so false ends the exchange before the body is read.
    return false;
  };
  handlers.on_body = [collected](std::string_view chunk) {
    std::lock_guard lock(collected->mutex);
    collected->raw.append(chunk);
    return true;
  };
  auto status = co_await client.send(std::move(request), std::move(handlers));
  std::lock_guard lock(collected->mutex);
  if (collected->status == 0) {
    co_return std::unexpected(status ? llm_error(LlmFailure::network, "no reply")
                                     : map_http_send_error(status.error()));
  }
  // Judged by the stored status and not by the result of send(), because the handler above cuts a
  // successful exchange short on purpose.
  if (is_success(collected->status)) {
    co_return ProviderTestReport{std::move(provider_id), std::move(model), latency};
  }
  std::string body = status ? decode_utf8_lossy(collected->raw) : std::string();
  co_return std::unexpected(map_status(collected->status, body));
}

// ---- OpenAI-compatible ----

OpenAiCompatProvider::OpenAiCompatProvider(std::string base_url, std::string model,
                                           std::optional<std::string> api_key,
                                           OpenAiCompatOptions options)
    : client_(options.http),
      base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      options_(std::move(options)) {
  // A login in the address goes as Basic authentication, never as part of the address.
  AddressLogin login = read_address_login(base_url_);
  // From here on base_url_ is the address without the login, which is what request() and the
  // refusal message use. A login given in the options wins over the one in the address; a user
  // without a password gets an empty one.
  if (login.named) {
    base_url_ = std::move(login.request_url);
    login_ = options_.login ? *options_.login
                            : BasicLogin{std::move(login.user), login.password.value_or("")};
    // Registered with the secrets module, as the API key is below, before any request can be made
    // with it.
    util::secrets::remember_login(login_->user, login_->password);
  }
  if (api_key_) util::secrets::remember(*api_key_);
}

HttpRequest OpenAiCompatProvider::request(std::string_view path) const {
  HttpRequest request;
  request.url = trim_trailing_slashes(base_url_) + std::string(path);
  // A bearer key and Basic authentication both use the Authorization header, so only one is sent
  // and the key wins. An empty key counts as none and falls back to the login, if there is one.
  if (api_key_ && !api_key_->empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + *api_key_);
  } else {
    request.login = login_;
  }
  return request;
}

// Yields an error when the address is plain http, not loopback and not consented to; any one of
// these exceptions lets it through. complete(), complete_stream() and test() each ask this before
// building a request, so neither messages nor credentials leave first; a new sending method must
// do the same.
std::optional<Error> OpenAiCompatProvider::refused_address() const {
  if (options_.plain_http_consent || !is_plain_http_url(base_url_) || is_loopback_url(base_url_)) {
    return std::nullopt;
  }
  return llm_error(LlmFailure::network,
                   "refusing to send over plain http to " + url_host(base_url_) +
                       ": use an https address or a server on this computer, or allow this "
                       "server first");
}

asio::awaitable<Result<std::string>> OpenAiCompatProvider::complete(
    std::vector<LlmMessage> messages, CompletionParams params) const {
  if (auto refused = refused_address()) co_return std::unexpected(std::move(*refused));
  HttpRequest post = request("/chat/completions");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = build_openai_chat_body(model_, messages, params, false, options_.supports_grammar);
  auto reply = co_await client_.fetch(std::move(post));
  if (!reply) co_return std::unexpected(map_http_send_error(reply.error()));
  if (!is_success(reply->status)) {
    co_return std::unexpected(map_http_status_error(reply->status, reply->body));
  }
  auto text = read_openai_reply_text(reply->body);
  if (!text) {
    co_return llm_fail(LlmFailure::invalid_response, "parse chat response: " + text.error());
  }
  co_return std::move(*text);
}

asio::awaitable<Result<void>> OpenAiCompatProvider::complete_stream(
    std::vector<LlmMessage> messages, CompletionParams params, TokenSender sender) const {
  if (auto refused = refused_address()) co_return std::unexpected(std::move(*refused));
  HttpRequest post = request("/chat/completions");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = build_openai_chat_body(model_, messages, params, true, options_.supports_grammar);
  // The sink gets a copy of the sender for deltas and the closing event, while run_stream() uses
  // the original for retry notices and status errors. client_ is passed by reference, so the
  // provider must outlive the awaited call.
  auto sink = std::make_shared<OpenAiStream>(sender);
  co_return co_await run_stream(client_, std::move(post), sender, std::move(sink),
                                map_http_status_error);
}

asio::awaitable<Result<ProviderTestReport>> OpenAiCompatProvider::test() const {
  if (auto refused = refused_address()) co_return std::unexpected(std::move(*refused));
  co_return co_await run_test(client_, request("/models"), std::string(id()), model_,
                              map_http_status_error);
}

// ---- Anthropic ----

AnthropicProvider::AnthropicProvider(std::string model, std::string api_key, std::string base_url,
                                     HttpOptions http)
    : client_(http),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      base_url_(std::move(base_url)) {
  util::secrets::remember(api_key_);
}

HttpRequest AnthropicProvider::request(std::string_view path) const {
  HttpRequest request;
  request.url = trim_trailing_slashes(base_url_) + std::string(path);
  request.headers.emplace_back("x-api-key", api_key_);
  // Anthropic's API requires this header; it fixes the format that the body builder and the reply
  // readers deal with.
  request.headers.emplace_back("anthropic-version", "2023-06-01");
  return request;
}

asio::awaitable<Result<std::string>> AnthropicProvider::complete(std::vector<LlmMessage> messages,
                                                                 CompletionParams params) const {
  HttpRequest post = request("/messages");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  // Only the token limit and temperature are taken from params; a seed or grammar has no effect
  // with this provider.
  post.body = build_anthropic_body(model_, messages, params.max_tokens, params.temperature, false);
  auto reply = co_await client_.fetch(std::move(post));
  if (!reply) co_return std::unexpected(map_http_send_error(reply.error()));
  if (!is_success(reply->status)) {
    co_return std::unexpected(map_http_status_error(reply->status, reply->body));
  }
  auto text = read_anthropic_reply_text(reply->body);
  if (!text) {
    co_return llm_fail(LlmFailure::invalid_response, "parse messages response: " + text.error());
  }
  co_return std::move(*text);
}

asio::awaitable<Result<void>> AnthropicProvider::complete_stream(std::vector<LlmMessage> messages,
                                                                 CompletionParams params,
                                                                 TokenSender sender) const {
  HttpRequest post = request("/messages");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = build_anthropic_body(model_, messages, params.max_tokens, params.temperature, true);
  auto sink = std::make_shared<AnthropicStream>(sender);
  co_return co_await run_stream(client_, std::move(post), sender, std::move(sink),
                                map_http_status_error);
}

asio::awaitable<Result<ProviderTestReport>> AnthropicProvider::test() const {
  co_return co_await run_test(client_, request("/models"), std::string(id()), model_,
                              map_http_status_error);
}

// ---- Gemini ----

GeminiProvider::GeminiProvider(std::string model, std::string api_key, std::string base_url,
                               HttpOptions http)
    : client_(http),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      base_url_(std::move(base_url)) {
  util::secrets::remember(api_key_);
}

HttpRequest GeminiProvider::request(std::string path) const {
  HttpRequest request;
  request.url = trim_trailing_slashes(base_url_) + path;
  // The key travels in a header and not as a query parameter, which keeps it out of the URL.
  request.headers.emplace_back("x-goog-api-key", api_key_);
  return request;
}

asio::awaitable<Result<std::string>> GeminiProvider::complete(std::vector<LlmMessage> messages,
                                                              CompletionParams params) const {
  HttpRequest post = request("/models/" + model_ + ":generateContent");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = build_gemini_body(messages, params.max_tokens, params.temperature);
  auto reply = co_await client_.fetch(std::move(post));
  if (!reply) co_return std::unexpected(map_http_send_error(reply.error()));
  if (!is_success(reply->status)) {
    co_return std::unexpected(map_gemini_http_error(reply->status, reply->body));
  }
  auto parsed = read_gemini_reply(reply->body);
  if (!parsed) {
    co_return llm_fail(LlmFailure::invalid_response, "parse gemini response: " + parsed.error());
  }
  // A refusal arrives in a reply that was both successful and readable, so it needs its own check;
  // otherwise the caller would take whatever text came with it as the answer.
  if (parsed->refusal) co_return llm_fail(LlmFailure::backend, *parsed->refusal);
  co_return std::move(parsed->text);
}

asio::awaitable<Result<void>> GeminiProvider::complete_stream(std::vector<LlmMessage> messages,
                                                              CompletionParams params,
                                                              TokenSender sender) const {
  // The method in the path selects streaming, and alt=sse asks for server-sent events, the framing
  // that GeminiStream reads.
  HttpRequest post = request("/models/" + model_ + ":streamGenerateContent?alt=sse");
  post.method = "POST";
  post.headers.emplace_back("Content-Type", "application/json");
  post.body = build_gemini_body(messages, params.max_tokens, params.temperature);
  auto sink = std::make_shared<GeminiStream>(sender);
  co_return co_await run_stream(client_, std::move(post), sender, std::move(sink),
                                map_gemini_http_error);
}

asio::awaitable<Result<ProviderTestReport>> GeminiProvider::test() const {
  // Uses Gemini's own error mapping, as the other two calls do, so that a refused key is reported
  // as an auth failure here as well.
  co_return co_await run_test(client_, request("/models"), std::string(id()), model_,
                              map_gemini_http_error);
}

}  // namespace tolvanmere::llm
