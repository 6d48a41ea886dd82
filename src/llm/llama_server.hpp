#pragma once
// The local model server: an executable speaking the usual local-server HTTP interface (GET
// /health, the OpenAI-compatible endpoints under /v1) that the program starts itself on a
// loopback port, on the first request that needs it. Each start gets a fresh random API key that
// only our client knows, so another local process cannot use the server. A start waits for
// /health, notices a server that dies meanwhile, and kills and reaps one that never becomes
// ready. The provider stops the server when speech recognition needs the memory (`release`)
// and when it is replaced; the idle reaper leaves it running, so a request after a pause does
// not wait for the model to load again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/cloud_providers.hpp"
#include "llm/provider.hpp"
#include "models/hardware.hpp"
#include "util/async_rwlock.hpp"

namespace tolvanmere::llm {

inline constexpr std::string_view kLlamaServerEnv = "TOLVANMERE_LLAMA_SERVER";
inline constexpr std::string_view kLlamaServerName = "llama-server";

struct LlamaServerOptions {
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100);
  std::chrono::milliseconds health_request = std::chrono::seconds(2);
  HttpOptions http;  // of the requests to the server
};

// The executable: "llama-server" beside the program, else the path in TOLVANMERE_LLAMA_SERVER,
// else "llama-server" on PATH, else in the usual places of a hand install (~/.local/bin,
// ~/llama.cpp/build/bin, /usr/local/bin, /usr/bin, /opt/llama.cpp); none when nothing is found.
// Never set through a command.
std::optional<std::filesystem::path> resolve_llama_server_binary();

// Performance cores first, else physical, else logical; halved on battery or a fanless machine;
// between 1 and 16.
unsigned llama_server_thread_count(const models::HardwareInfo& info);

// The command line after the program; "--api-key-file" names the file that holds this start's
// key (the key itself is never on the command line, which other local users can read).
std::vector<std::string> llama_server_args(const std::filesystem::path& model, std::uint16_t port,
                                           const std::optional<std::string>& device,
                                           unsigned threads,
                                           const std::filesystem::path& api_key_file);

// The file stem of the model ("my.model" for "my.model.gguf"), "local-llama" when none.
std::string llama_model_name(const std::filesystem::path& model);

class LlamaServer;

class LlamaServerProvider final : public LlmProvider {
 public:
  LlamaServerProvider(std::shared_ptr<LlamaServer> server, std::string model_name);

  std::string_view id() const override { return "local_llama"; }
  ProviderCapabilities capabilities() const override { return {8192, true, true}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;
  asio::awaitable<void> release() const override;

  std::uint16_t port() const;
  // The process id of the running server, if any (for tests and the log).
  std::optional<int> server_pid() const;

 private:
  std::shared_ptr<LlamaServer> server_;
  std::string model_name_;
};

// Reserves a loopback port and builds the provider; spawns nothing.
Result<std::shared_ptr<LlamaServerProvider>> prepare_llama_server_spawn(
    std::filesystem::path binary, std::filesystem::path model, LlamaServerOptions options = {});

}  // namespace tolvanmere::llm
