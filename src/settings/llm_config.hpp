#pragma once
// The language-model provider configuration kept in settings.json under `llm`: a union tagged by
// `kind`. API keys never stand in it, only `api_key_ref`, the credential-store entry that holds
// one.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::settings {

// The prompt format of a local model file.
enum class ChatTemplate { qwen3, llama3, mistral, gemma };
inline constexpr std::array<std::string_view, 4> kChatTemplateNames = {"qwen3", "llama3", "mistral",
                                                                       "gemma"};

// The name of a credential-store entry, written as a plain string.
using KeyringRef = std::string;

struct LlmConfig {
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };
  struct BundledQwen {
    bool operator==(const BundledQwen&) const = default;
  };
  struct LocalGguf {
    std::filesystem::path path;
    ChatTemplate chat_template = ChatTemplate::qwen3;  // `template` in JSON
    bool operator==(const LocalGguf&) const = default;
  };
  struct OpenAiCompatible {
    std::string base_url;
    std::string model;
    std::optional<KeyringRef> api_key_ref;
    bool operator==(const OpenAiCompatible&) const = default;
  };
  struct Anthropic {
    std::string model;
    KeyringRef api_key_ref;
    bool operator==(const Anthropic&) const = default;
  };
  struct Gemini {
    std::string model;
    KeyringRef api_key_ref;
    bool operator==(const Gemini&) const = default;
  };
  using Variant =
      std::variant<Disabled, BundledQwen, LocalGguf, OpenAiCompatible, Anthropic, Gemini>;

  Variant value = BundledQwen{};

  // The `kind` text of the variant held.
  std::string_view kind() const;
  bool operator==(const LlmConfig&) const = default;
};

// In the order of the variants above.
inline constexpr std::array<std::string_view, 6> kLlmKindNames = {
    "disabled", "bundled_qwen", "local_gguf", "openai_compatible", "anthropic", "gemini"};

// An object whose `kind` member may stand anywhere, or an array whose first element is the kind
// and whose others are the variant's fields in order.
util::json_strict::Decoded<LlmConfig> deserialize_llm_config(const util::json_strict::Value& value);

// `kind` first, then the variant's fields; fails when a local model path is not valid UTF-8.
Result<nlohmann::ordered_json> serialize_llm_config(const LlmConfig& config);

}  // namespace tolvanmere::settings
