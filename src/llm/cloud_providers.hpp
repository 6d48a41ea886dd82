#pragma once
// The HTTP providers: any OpenAI-compatible server, the Anthropic Messages API and the Gemini
// content-generation API. Each holds its own HTTP client (120 s for a whole request, streamed
// bodies included) and keeps no state between calls; nothing is retried.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/http.hpp"
#include "llm/provider.hpp"

namespace tolvanmere::llm {

inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com/v1";
inline constexpr std::string_view kGeminiBaseUrl =
    "https://generativelanguage.googleapis.com/v1beta";

// The request bodies, members sorted by name, compact.
std::string build_openai_chat_body(std::string_view model, const std::vector<LlmMessage>& messages,
                                   const CompletionParams& params, bool stream,
                                   bool supports_grammar);
std::string build_anthropic_body(std::string_view model, const std::vector<LlmMessage>& messages,
                                 std::size_t max_tokens, float temperature, bool stream);
std::string build_gemini_body(const std::vector<LlmMessage>& messages, std::size_t max_tokens,
                              float temperature);

// `auth` for 401, 403 and bodies that say the key is invalid, else `backend`.
Error map_gemini_http_error(long status, std::string_view body);

struct OpenAiCompatOptions {
  HttpOptions http;
  bool supports_grammar = false;  // only the local model server's instance forwards grammars
  // A plain-http address that is not on this computer is refused unless the user agreed to
  // send to it: the key and the transcript would cross the network in the clear.
  bool plain_http_consent = false;
  // The password of an address that names a user but holds none (it is kept in the keyring).
  std::optional<BasicLogin> login = std::nullopt;
};

class OpenAiCompatProvider final : public LlmProvider {
 public:
  OpenAiCompatProvider(std::string base_url, std::string model, std::optional<std::string> api_key,
                       OpenAiCompatOptions options = {});

  std::string_view id() const override { return "openai_compatible"; }
  ProviderCapabilities capabilities() const override { return {0, true, false}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;

  const std::string& model() const { return model_; }

 private:
  HttpRequest request(std::string_view path) const;
  std::optional<Error> refused_address() const;

  HttpClient client_;
  std::string base_url_;
  std::string model_;
  std::optional<std::string> api_key_;
  OpenAiCompatOptions options_;
  std::optional<BasicLogin> login_;
};

class AnthropicProvider final : public LlmProvider {
 public:
  AnthropicProvider(std::string model, std::string api_key,
                    std::string base_url = std::string(kAnthropicBaseUrl), HttpOptions http = {});

  std::string_view id() const override { return "anthropic"; }
  ProviderCapabilities capabilities() const override { return {0, true, false}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;

 private:
  HttpRequest request(std::string_view path) const;

  HttpClient client_;
  std::string model_;
  std::string api_key_;
  std::string base_url_;
};

class GeminiProvider final : public LlmProvider {
 public:
  GeminiProvider(std::string model, std::string api_key,
                 std::string base_url = std::string(kGeminiBaseUrl), HttpOptions http = {});

  std::string_view id() const override { return "gemini"; }
  ProviderCapabilities capabilities() const override { return {0, true, false}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;

 private:
  HttpRequest request(std::string path) const;

  HttpClient client_;
  std::string model_;
  std::string api_key_;
  std::string base_url_;
};

// ---- Shared by the three providers ----

// What a streamed reply's body feeds: `feed` returns false to stop reading; `finish` sends the
// closing item and returns the error the call ends with, if any.
// A streamed request refused with 429 and a Retry-After of at most this long is sent again
// after that wait, up to this many times.
inline constexpr int kRateLimitRetries = 3;
inline constexpr std::chrono::seconds kRateLimitLongestWait{30};

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual bool feed(std::string_view bytes) = 0;
  virtual std::optional<Error> finish() = 0;
};

// One streamed POST: a failure status sends one error item and returns its error; a success
// status hands the body to `sink`; a transport failure sends nothing more.
asio::awaitable<Result<void>> run_stream(const HttpClient& client, HttpRequest request,
                                         TokenSender& sender, std::shared_ptr<StreamSink> sink,
                                         Error (*map_status)(long, std::string_view));

// One GET whose success status ends the test at once, the body unread.
asio::awaitable<Result<ProviderTestReport>> run_test(const HttpClient& client, HttpRequest request,
                                                     std::string provider_id, std::string model,
                                                     Error (*map_status)(long, std::string_view));

// A JSON number for a 32-bit temperature widened to 64 bits; null when not finite.
nlohmann::json temperature_json(float temperature);

}  // namespace tolvanmere::llm
