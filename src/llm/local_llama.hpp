#pragma once
// The in-process local model provider, used for the local configurations when no local model
// server executable is found. This build has no in-process inference engine: everything around
// the model load is real (file check, memory fit, context and thread sizing, prompt rendering,
// idle bookkeeping), and the load itself reports that it is not available on this platform.
// Also the chat templates of local model files and the memory rule for loading models.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "llm/provider.hpp"
#include "models/catalogue.hpp"
#include "models/hardware.hpp"
#include "settings/llm_config.hpp"

namespace tolvanmere::llm {

inline constexpr std::string_view kInProcessUnavailable =
    "Local LLM (llama.cpp) is not built into this version for Linux. Install llama-server (see "
    "the README) so the local model runs beside the program, or configure a cloud provider in "
    "Settings → Built-in AI.";

// The prompt of a local model file in its family's format.
std::string render_chat_template(settings::ChatTemplate chat_template,
                                 const std::vector<LlmMessage>& messages, ThinkingMode thinking);

struct MemoryFit {
  enum class Kind { fits, reduce_context, insufficient };
  Kind kind = Kind::fits;
  std::uint32_t context = 0;  // reduce_context
  std::uint64_t need_mb = 0;  // insufficient
  std::uint64_t free_mb = 0;  // insufficient
  bool operator==(const MemoryFit&) const = default;
};

// Whether `spec` fits `free_mib` (0: not measured) after a 2048 MiB reserve; for the language
// model, with `ctx` tokens of context or the largest smaller multiple of 1024 (at least 4096).
MemoryFit check_model_memory_fit(const models::ModelSpec& spec, std::uint32_t ctx,
                                 std::uint64_t free_mib);

class LocalLlamaProvider final : public LlmProvider {
 public:
  using HardwareProbe = std::function<models::HardwareInfo()>;

  LocalLlamaProvider(
      std::filesystem::path model_path, settings::ChatTemplate chat_template,
      HardwareProbe probe = [] { return models::probe_hardware(); });

  std::string_view id() const override { return "local_llama"; }
  ProviderCapabilities capabilities() const override { return {16384, true, true}; }
  asio::awaitable<std::size_t> context_tokens() const override;
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> messages,
                                                CompletionParams params) const override;
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> messages,
                                                CompletionParams params,
                                                TokenSender sender) const override;
  asio::awaitable<Result<ProviderTestReport>> test() const override;
  asio::awaitable<Result<void>> prewarm() const override;
  asio::awaitable<bool> unload_if_idle(std::chrono::seconds ttl) const override;

 private:
  // The checks before a load and the load itself; the context it would load with.
  asio::awaitable<Result<std::uint32_t>> load() const;

  std::filesystem::path model_path_;
  settings::ChatTemplate template_;
  HardwareProbe probe_;
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> last_used_;
};

}  // namespace tolvanmere::llm
