/*
 * Holds the behaviour that model providers share: default methods, the disabled provider, the
 * thinking budget read from the environment, and the making and wording of failures. A failure
 * starts in llm_error, which picks code and text, redacts the text and stores the kind as detail.
 * Later steps decide on that kind and on the subject, not on the message: llm_error_to_message
 * uses them to swap in a sentence for the user, and failed_server to find the address. No mutable
 * state is kept here.
 */
#include "llm/provider.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "llm/budget.hpp"
#include "util/env_flag.hpp"
#include "util/log.hpp"
#include "util/secrets.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm";
constexpr std::string_view kDefaultModelLabel = "Qwen3 4B Instruct (Q4_K_M)";

// Reads a whole decimal number or nothing: " +12 " gives 12, while "-5", "1.5" and "12k" give no
// value. Zero is a valid result and differs from no value, since the caller treats them
// differently.
std::optional<std::uint64_t> parse_budget(std::string_view text) {
  text = util::trim_unicode_space(text);
  // std::from_chars accepts no leading plus, so one is removed here. A second one, as in "++5",
  // fails the digit check, and a lone "+" leaves an empty text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // The cast matters because std::isdigit is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, the failure to expect is overflow: 18446744073709551616 is one too
  // large for 64 bits and gives no value instead of a wrapped one.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view role_name(LlmRole role) {
  switch (role) {
    case LlmRole::system:
      return "system";
    case LlmRole::user:
      return "user";
    case LlmRole::assistant:
      return "assistant";
  }
  // Reached only for a value outside the enumerators.
  return "user";
}

std::string ThinkingMode::text() const {
  switch (kind) {
    case Kind::off:
      return "Off";
    case Kind::suppressed:
      return "Suppressed";
    case Kind::natural:
      return fmt::format("Natural({})", budget);
  }
  return "Off";
}

// Written by hand: each kind of event carries its own keys.
nlohmann::ordered_json to_json(const ChatStreamEvent& event) {
  // The ordered type writes keys in the order they are set, so "kind" comes first in each event.
  nlohmann::ordered_json out;
  switch (event.kind) {
    case ChatStreamEvent::Kind::delta:
      out["kind"] = "delta";
      out["text"] = event.text;
      break;
    case ChatStreamEvent::Kind::done:
      out["kind"] = "done";
      out["total_tokens"] = event.total_tokens;
      break;
    case ChatStreamEvent::Kind::error:
      out["kind"] = "error";
      out["message"] = event.text;
      // Code and server are left out when unknown, not sent as null or empty, so a reader must
      // expect the keys to be missing.
      if (event.code) out["code"] = code_name(*event.code);
      if (!event.server.empty()) out["server"] = event.server;
      break;
    case ChatStreamEvent::Kind::notice:
      out["kind"] = "notice";
      out["message"] = event.text;
      break;
  }
  return out;
}

// Defaults to the declared capability, so 0 here also means that the size is not declared.
asio::awaitable<std::size_t> LlmProvider::context_tokens() const {
  co_return capabilities().context_tokens;
}

// This default and the two after it suit a provider that holds no model: warming up succeeds at
// once, releasing does nothing, and no unload is ever reported.
asio::awaitable<Result<void>> LlmProvider::prewarm() const {
  co_return Result<void>{};
}

asio::awaitable<void> LlmProvider::release() const {
  co_return;
}

asio::awaitable<bool> LlmProvider::unload_if_idle(std::chrono::seconds) const {
  co_return false;
}

asio::awaitable<Result<std::string>> NoopProvider::complete(std::vector<LlmMessage>,
                                                            CompletionParams) const {
  co_return llm_fail(LlmFailure::disabled);
}

// Sends no event; the failure is only in the result, and the sender is dropped with the coroutine.
asio::awaitable<Result<void>> NoopProvider::complete_stream(std::vector<LlmMessage>,
                                                            CompletionParams, TokenSender) const {
  co_return llm_fail(LlmFailure::disabled);
}

asio::awaitable<Result<ProviderTestReport>> NoopProvider::test() const {
  co_return llm_fail(LlmFailure::disabled);
}

// The flow name is upper-cased to build the variable, so "chat" reads
// TOLVANMERE_THINK_BUDGET_CHAT. The general variable is consulted only when the specific one
// yields no value; a specific value that does not parse gives Off without falling back.
ThinkingMode resolve_think_budget(std::string_view flow) {
  std::string name = "TOLVANMERE_THINK_BUDGET_";
  for (char c : flow) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<std::string> value = util::env_text(name.c_str());
  if (!value) value = util::env_text("TOLVANMERE_THINK_BUDGET");
  if (!value) return {};
  std::optional<std::uint64_t> budget = parse_budget(*value);
  if (!budget) return {};
  // "0" becomes Suppressed and "2048" becomes Natural(2048). Off is left for no usable setting,
  // and those paths return earlier without a log record.
  ThinkingMode mode = *budget == 0 ? ThinkingMode{ThinkingMode::Kind::suppressed, 0}
                                   : ThinkingMode{ThinkingMode::Kind::natural, *budget};
  log::info(kTarget, "llm think budget resolved",
            {{"flow", std::string(flow)}, {"mode", mode.text()}});
  return mode;
}

namespace {

ErrorCode code_of(LlmFailure kind) {
  switch (kind) {
    case LlmFailure::disabled:
    case LlmFailure::not_loaded:
    case LlmFailure::network:
    case LlmFailure::rate_limited:
      return ErrorCode::unavailable;
    case LlmFailure::auth:
      return ErrorCode::invalid_args;
    case LlmFailure::cancelled:
      return ErrorCode::cancelled;
    case LlmFailure::invalid_response:
    case LlmFailure::backend:
      break;
  }
  return ErrorCode::internal;
}

// The text before redaction, so it should leave this file only through llm_error. For disabled and
// cancelled the message is dropped.
std::string uncut_text(LlmFailure kind, const std::string& message) {
  switch (kind) {
    case LlmFailure::disabled:
      return "LLM features are disabled in settings";
    case LlmFailure::not_loaded:
      return "model not loaded: " + message;
    case LlmFailure::network:
      return "network error: " + message;
    case LlmFailure::auth:
      return "authentication failed: " + message;
    case LlmFailure::invalid_response:
      return "invalid response from provider: " + message;
    case LlmFailure::backend:
    case LlmFailure::rate_limited:
      return "backend error: " + message;
    case LlmFailure::cancelled:
      return "cancelled";
  }
  return message;
}

// "localhost:8080" for this computer's own addresses, the server as given otherwise.
std::string server_name(std::string_view server) {
  // Splitting at the last colon keeps the colons of an IPv6 host together: "[::1]:8080" gives host
  // "[::1]" and becomes "localhost:8080". "example.com:443" comes back unchanged.
  const auto colon = server.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? server : server.substr(0, colon);
  if (host != "127.0.0.1" && host != "::1" && host != "[::1]") return std::string(server);
  return "localhost" + std::string(colon == std::string_view::npos ? "" : server.substr(colon));
}

}  // namespace

// Redaction runs on the finished text, so a secret quoted inside the message is covered whatever
// prefix was added.
Error llm_error(LlmFailure kind, std::string message) {
  Error error(code_of(kind), util::secrets::redact(uncut_text(kind, message)));
  error.detail = kind;
  return error;
}

// The kind is checked because the subject has another meaning elsewhere: for a missing model file
// it is a path, which must not be shown as a server.
std::string failed_server(const Error& error) {
  return error.kind<LlmFailure>() == LlmFailure::network ? error.subject : std::string();
}

// Rewrites two cases only and returns any other error as it came.
Error llm_error_to_message(const Error& error) {
  // Provider error bodies may echo the prompt: only their head reaches the warning.
  log::warn(kTarget, "LLM command failed", {{"error", log_excerpt(error.text(), 160)}});
  const std::optional<LlmFailure> kind = error.kind<LlmFailure>();
  std::optional<std::string> text;
  // Only the file name is compared, so the folder does not matter. A different model's missing
  // file keeps its plain text, since the download hint would not bring that file.
  if (kind == LlmFailure::not_loaded &&
      std::filesystem::path(error.subject).filename() == kDefaultModelFile) {
    text = fmt::format(
        "AI model ({}) not downloaded. Open Settings → Help & About "
        "and click \"Re-run welcome tour\" to download it.",
        kDefaultModelLabel);
  }
  if (kind == LlmFailure::network && !error.subject.empty()) {
    // The transfer library's own report stays on the lines after the sentence, for "Details".
    text = fmt::format(
        "The AI server at {} is not answering — is it running? "
        "Settings › Built-in AI\n{}",
        server_name(error.subject), error.text());
  }
  if (!text) return error;
  // Code, detail and subject are carried over, so failed_server and checks of the kind still work
  // on the reworded error.
  Error shown(error.code, std::move(*text));
  shown.detail = error.detail;
  shown.subject = error.subject;
  return shown;
}

std::string log_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The ellipsis is added after the cut, so in UTF-8 the result can be three bytes longer than the
  // limit: up to 83 for a limit of 80.
  return truncate_to_byte_limit(text, max_bytes) + "…";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto span = std::chrono::steady_clock::now() - start;
  // Checked before the cast, because a negative span would turn into a huge unsigned number.
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace tolvanmere::llm
