#pragma once
// The one way every language-model feature reaches a model: the provider interface, its error
// type and texts, the thinking control, and the token channel of streamed replies. A feature
// takes the active provider from the dispatch state (llm/dispatch.hpp), builds messages and
// parameters, and awaits `complete` or `complete_stream`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/catalogue.hpp"
#include "util/async_channel.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

enum class LlmRole : std::uint8_t { system = 0, user = 1, assistant = 2 };
std::string_view role_name(LlmRole role);

struct LlmMessage {
  LlmRole role = LlmRole::user;
  std::string content;
};

// Off: no thinking control. Suppressed: the model is asked to skip its reasoning. Natural: it
// may reason; `budget` is carried along but no provider uses the number.
struct ThinkingMode {
  enum class Kind { off, suppressed, natural };
  Kind kind = Kind::off;
  std::uint64_t budget = 0;
  // "Off", "Suppressed" or "Natural(n)".
  std::string text() const;
  bool operator==(const ThinkingMode&) const = default;
};

// Filled completely by every caller.
struct CompletionParams {
  ThinkingMode thinking;
  float temperature = 0;
  std::size_t max_tokens = 0;
  std::optional<std::uint32_t> seed;
  std::optional<std::string> grammar;  // GBNF; honoured by the local providers only
};

struct ProviderCapabilities {
  std::size_t context_tokens = 0;  // 0: not declared
  bool available = true;           // false only for the disabled provider
  bool offline = false;            // true when prompts stay on this machine
};

struct ProviderTestReport {
  std::string provider_id;
  std::string model;
  std::uint64_t latency_ms = 0;
};

// The cause of a language-model failure, as a failure's kind (`error.kind<LlmFailure>()`).
// rate_limited: the provider turned the request away for too many requests (HTTP 429).
enum class LlmFailure {
  disabled,
  not_loaded,
  network,
  auth,
  invalid_response,
  backend,
  rate_limited,
  cancelled
};

// The failure of `kind`: "authentication failed: {message}", "backend error: {message}" (for
// rate_limited too) and the like, with every secret of the process cut out (a provider's reply
// may quote the key it was sent), and the code of the kind: unavailable for disabled,
// not_loaded, network and rate_limited, invalid_args for auth, cancelled, and internal for
// invalid_response and backend.
Error llm_error(LlmFailure kind, std::string message = {});

inline std::unexpected<Error> llm_fail(LlmFailure kind, std::string message = {}) {
  return fail(llm_error(kind, std::move(message)));
}

// A not_loaded failure because the model file `path` is not there; the path is its subject.
inline std::unexpected<Error> model_file_missing(const std::filesystem::path& path,
                                                 std::string message) {
  Error error = llm_error(LlmFailure::not_loaded, std::move(message));
  error.subject = path.string();
  return fail(std::move(error));
}

// The "host:port" no server answered at, for a network failure that knows it; empty otherwise.
std::string failed_server(const Error& error);

// One item of the token channel: a piece of the reply, the normal end with the byte total of
// the pieces, the failure with its display text, or a notice for the user while the stream
// goes on (a wait before the request is tried again).
struct ChatStreamEvent {
  enum class Kind { delta, done, error, notice };
  Kind kind = Kind::delta;
  std::string text;                // delta: the piece; error and notice: the message
  std::uint64_t total_tokens = 0;  // done
  // error: the failure's code (util/result.hpp's names) and the "host:port" no server answered
  // at, when known, so that the interface decides on them rather than on the message.
  std::optional<ErrorCode> code = {};
  std::string server = {};

  static ChatStreamEvent delta(std::string text) { return {Kind::delta, std::move(text), 0}; }
  static ChatStreamEvent done(std::uint64_t total) { return {Kind::done, {}, total}; }
  static ChatStreamEvent error(std::string message) { return {Kind::error, std::move(message), 0}; }
  static ChatStreamEvent notice(std::string message) {
    return {Kind::notice, std::move(message), 0};
  }
  static ChatStreamEvent failure(const Error& error, std::string server) {
    return {Kind::error, error.text(), 0, error.code, std::move(server)};
  }
  bool operator==(const ChatStreamEvent&) const = default;
};

// {"kind":"delta","text":...}, {"kind":"done","total_tokens":...}, {"kind":"error","message":...}
// with "code" and "server" after the message when the error has them, {"kind":"notice",
// "message":...}.
nlohmann::ordered_json to_json(const ChatStreamEvent& event);

inline constexpr std::size_t kTokenChannelCapacity = 64;
using TokenSender = util::ChannelSender<ChatStreamEvent>;
using TokenReceiver = util::ChannelReceiver<ChatStreamEvent>;
inline std::pair<TokenSender, TokenReceiver> make_token_channel() {
  return util::make_channel<ChatStreamEvent>(kTokenChannelCapacity);
}

// A provider is shared and used by several tasks at once; an implementation guards its own
// mutable state. A streamed call sends zero or more deltas and at most one closing item, and
// drops its sender when it ends; a failed send (receiver gone) changes nothing.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  virtual std::string_view id() const = 0;
  virtual ProviderCapabilities capabilities() const = 0;
  virtual asio::awaitable<std::size_t> context_tokens() const;
  virtual asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                        CompletionParams params) const = 0;
  virtual asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                        CompletionParams params,
                                                        TokenSender sender) const = 0;
  virtual asio::awaitable<Result<ProviderTestReport>> test() const = 0;
  virtual asio::awaitable<Result<void>> prewarm() const;
  // Frees accelerator memory before speech recognition runs.
  virtual asio::awaitable<void> release() const;
  // True when the provider unloaded its model because it was idle for at least `ttl`.
  virtual asio::awaitable<bool> unload_if_idle(std::chrono::seconds ttl) const;
};

using ProviderHandle = std::shared_ptr<const LlmProvider>;

// Stands in whenever language-model features are off: every request fails with `disabled`.
class NoopProvider final : public LlmProvider {
 public:
  std::string_view id() const override { return "disabled"; }
  ProviderCapabilities capabilities() const override { return {0, false, true}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage>,
                                                CompletionParams) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage>, CompletionParams,
                                                TokenSender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;
};

// The thinking mode of one flow ("enhanced_notes", "summarize", "chat", ...) from
// TOLVANMERE_THINK_BUDGET_<FLOW> or else TOLVANMERE_THINK_BUDGET: 0 suppresses, n > 0 is
// Natural(n), anything unreadable is Off.
ThinkingMode resolve_think_budget(std::string_view flow);

// The failure an IPC command returns for `error`, with its code; logs the warning "LLM command
// failed". A missing default local model file becomes a hint to download it, a server that did
// not answer a sentence that names it.
Error llm_error_to_message(const Error& error);

// The default local model of the catalogue.
inline constexpr std::string_view kDefaultModelId = models::names::llm.id;
inline constexpr std::string_view kDefaultModelFile = models::names::llm.file;

// `text` cut to at most `max_bytes` at a character boundary, with "…" when cut: the only form
// in which model or transcript text may reach a debug log record.
std::string log_excerpt(std::string_view text, std::size_t max_bytes = 80);

// Whole milliseconds since `start`, 0 when the clock went backwards.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace tolvanmere::llm
