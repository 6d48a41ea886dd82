#pragma once
// Turning a provider configuration into a provider, at start-up and when the settings change.
// It opens no connection, starts no process and loads no model; a cloud provider's key is read
// from the key store first.
#include <filesystem>
#include <memory>
#include <optional>

#include "llm/keystore.hpp"
#include "llm/llama_server.hpp"
#include "llm/provider.hpp"
#include "settings/llm_config.hpp"

namespace tolvanmere::llm {

struct ProviderInputs {
  std::shared_ptr<const KeyStore> keys;
  std::filesystem::path default_model;                 // the bundled model's file
  std::optional<std::filesystem::path> server_binary;  // none: the in-process provider
  bool plain_http_consent = false;  // the user agreed to send to this plain-http server
  LlamaServerOptions server_options;
};

Result<ProviderHandle> build_llm_provider(const settings::LlmConfig& config,
                                          const ProviderInputs& inputs);

// The models directory joined with the default model's file name; the data directory's
// "models" folder when the models directory cannot be made.
std::filesystem::path default_model_path();

// The log form of a configuration: the variant name and its fields, never a key.
std::string describe_llm_config(const settings::LlmConfig& config);

}  // namespace tolvanmere::llm
