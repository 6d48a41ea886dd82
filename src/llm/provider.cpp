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

std::optional<std::uint64_t> parse_budget(std::string_view text) {
  text = util::trim_unicode_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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

std::string LlmError::display() const {
  return util::secrets::redact(uncut_display());
}

std::string LlmError::uncut_display() const {
  switch (kind) {
    case Kind::disabled:
      return "LLM features are disabled in settings";
    case Kind::not_loaded:
      return "model not loaded: " + message;
    case Kind::network:
      return "network error: " + message;
    case Kind::auth:
      return "authentication failed: " + message;
    case Kind::invalid_response:
      return "invalid response from provider: " + message;
    case Kind::backend:
      return "backend error: " + message;
    case Kind::cancelled:
      return "cancelled";
  }
  return message;
}

// Written by hand: each kind of event carries its own keys.
nlohmann::ordered_json to_json(const ChatStreamEvent& event) {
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

asio::awaitable<std::size_t> LlmProvider::context_tokens() const {
  co_return capabilities().context_tokens;
}

asio::awaitable<LlmResult<void>> LlmProvider::prewarm() const {
  co_return LlmResult<void>{};
}

asio::awaitable<void> LlmProvider::release() const {
  co_return;
}

asio::awaitable<bool> LlmProvider::unload_if_idle(std::chrono::seconds) const {
  co_return false;
}

asio::awaitable<LlmResult<std::string>> NoopProvider::complete(std::vector<LlmMessage>,
                                                               CompletionParams) const {
  co_return llm_fail(LlmError::Kind::disabled);
}

asio::awaitable<LlmResult<void>> NoopProvider::complete_stream(std::vector<LlmMessage>,
                                                               CompletionParams,
                                                               TokenSender) const {
  co_return llm_fail(LlmError::Kind::disabled);
}

asio::awaitable<LlmResult<ProviderTestReport>> NoopProvider::test() const {
  co_return llm_fail(LlmError::Kind::disabled);
}

ThinkingMode resolve_think_budget(std::string_view flow) {
  std::string name = "TOLVANMERE_THINK_BUDGET_";
  for (char c : flow) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<std::string> value = util::env_text(name.c_str());
  if (!value) value = util::env_text("TOLVANMERE_THINK_BUDGET");
  if (!value) return {};
  std::optional<std::uint64_t> budget = parse_budget(*value);
  if (!budget) return {};
  ThinkingMode mode = *budget == 0 ? ThinkingMode{ThinkingMode::Kind::suppressed, 0}
                                   : ThinkingMode{ThinkingMode::Kind::natural, *budget};
  log::info(kTarget, "llm think budget resolved",
            {{"flow", std::string(flow)}, {"mode", mode.text()}});
  return mode;
}

namespace {

ErrorCode code_of(LlmError::Kind kind) {
  switch (kind) {
    case LlmError::Kind::disabled:
    case LlmError::Kind::not_loaded:
    case LlmError::Kind::network:
      return ErrorCode::unavailable;
    case LlmError::Kind::auth:
      return ErrorCode::invalid_args;
    case LlmError::Kind::cancelled:
      return ErrorCode::cancelled;
    case LlmError::Kind::invalid_response:
    case LlmError::Kind::backend:
      break;
  }
  return ErrorCode::internal;
}

// "localhost:8080" for this computer's own addresses, the server as given otherwise.
std::string server_name(std::string_view server) {
  const auto colon = server.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? server : server.substr(0, colon);
  if (host != "127.0.0.1" && host != "::1" && host != "[::1]") return std::string(server);
  return "localhost" + std::string(colon == std::string_view::npos ? "" : server.substr(colon));
}

}  // namespace

Error llm_error_to_message(const LlmError& error) {
  const ErrorCode code = code_of(error.kind);
  std::string text = error.display();
  // Provider error bodies may echo the prompt: only their head reaches the warning.
  log::warn(kTarget, "LLM command failed", {{"error", log_excerpt(text, 160)}});
  if (error.kind == LlmError::Kind::not_loaded &&
      error.missing_model.filename() == kDefaultModelFile) {
    return Error(code, fmt::format("AI model ({}) not downloaded. Open Settings → Help & About "
                                   "and click \"Re-run welcome tour\" to download it.",
                                   kDefaultModelLabel));
  }
  if (error.kind == LlmError::Kind::network && !error.server.empty()) {
    // The transfer library's own report stays on the lines after the sentence, for "Details".
    return Error(code, fmt::format("The AI server at {} is not answering — is it running? "
                                   "Settings › Built-in AI\n{}",
                                   server_name(error.server), text));
  }
  return Error(code, std::move(text));
}

std::string log_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return truncate_to_byte_limit(text, max_bytes) + "…";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto span = std::chrono::steady_clock::now() - start;
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace tolvanmere::llm
