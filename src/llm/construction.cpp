/*
 * Maps each configuration variant to a provider object, reading what it needs from the key store
 * on the way. Local models go either to an in-process provider or to a prepared server, depending
 * on whether a server program was given. Cloud variants need their key, while an OpenAI-compatible
 * server may do without one and may have a login in its address. A second visitor over the same
 * variants writes the log text, which names keyring entries but not what they hold.
 */
#include "llm/construction.hpp"

#include <fmt/format.h>

#include "llm/cloud_providers.hpp"
#include "llm/local_llama.hpp"
#include "models/install_state.hpp"
#include "util/paths.hpp"

namespace tolvanmere::llm {
namespace {

Result<ProviderHandle> local_provider(const std::filesystem::path& model,
                                      settings::ChatTemplate chat_template,
                                      const ProviderInputs& inputs) {
  // The server program decides the kind of provider: without one the model runs in process and
  // this step cannot fail, with one the preparation may return an error that ends the build.
  if (!inputs.server_binary) {
    return std::make_shared<LocalLlamaProvider>(model, chat_template);
  }
  auto provider =
      TRY(prepare_llama_server_spawn(*inputs.server_binary, model, inputs.server_options));
  return ProviderHandle(std::move(provider));
}

Result<std::string> read_key(const ProviderInputs& inputs, const std::string& entry) {
  // Reported as `backend` and not `auth`, a difference stored_address_login relies on.
  if (!inputs.keys) return llm_fail(LlmFailure::backend, "keychain unavailable");
  return inputs.keys->get(entry);
}

// An address that names a user but holds no password: the password kept for it in the keyring,
// or an empty one when none is kept.
Result<std::optional<BasicLogin>> stored_address_login(const ProviderInputs& inputs,
                                                       std::string_view base_url) {
  AddressLogin login = read_address_login(base_url);
  // No lookup when the address names no user, or when it still carries its own password, as it
  // does while set_llm_settings builds from a freshly typed address. Such addresses work without a
  // key store.
  if (!login.named || login.password) return std::nullopt;
  auto password = read_key(inputs, login.entry);
  if (password) return BasicLogin{std::move(login.user), std::move(*password)};
  // An `auth` error is taken as no password being kept, and the login goes on with an empty one.
  // Other errors, such as a missing key store, fail the build.
  if (password.error().kind<LlmFailure>() != LlmFailure::auth) {
    return std::unexpected(std::move(password.error()));
  }
  return BasicLogin{std::move(login.user), ""};
}

// Quotes inside the text are not escaped, so the result is for reading and not for parsing.
std::string in_quotes(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

}  // namespace

Result<ProviderHandle> build_llm_provider(const settings::LlmConfig& config,
                                          const ProviderInputs& inputs) {
  using C = settings::LlmConfig;
  // TRY inside the visitor returns from the lambda, whose result is the function's result. The
  // last branch takes whatever variant is left, so a new one with the same fields would compile as
  // Gemini unless it gets a branch of its own.
  return std::visit(
      [&](const auto& variant) -> Result<ProviderHandle> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, C::Disabled>) {
          return std::make_shared<NoopProvider>();
        } else if constexpr (std::is_same_v<V, C::BundledQwen>) {
          return local_provider(inputs.default_model, settings::ChatTemplate::qwen3, inputs);
        } else if constexpr (std::is_same_v<V, C::LocalGguf>) {
          return local_provider(variant.path, variant.chat_template, inputs);
        } else if constexpr (std::is_same_v<V, C::OpenAiCompatible>) {
          std::optional<std::string> key;
          // No reference means requests without a key. A reference that cannot be read is an
          // error, so the provider is not built keyless by accident.
          if (variant.api_key_ref) {
            auto read = TRY(read_key(inputs, *variant.api_key_ref));
            key = std::move(read);
          }
          // supports_grammar keeps its default of false, so grammars are not forwarded to servers
          // the user configured.
          OpenAiCompatOptions options;
          options.plain_http_consent = inputs.plain_http_consent;
          auto login = TRY(stored_address_login(inputs, variant.base_url));
          options.login = std::move(login);
          return std::make_shared<OpenAiCompatProvider>(variant.base_url, variant.model,
                                                        std::move(key), options);
        } else if constexpr (std::is_same_v<V, C::Anthropic>) {
          auto key = TRY(read_key(inputs, variant.api_key_ref));
          return std::make_shared<AnthropicProvider>(variant.model, std::move(key));
        } else {
          auto key = TRY(read_key(inputs, variant.api_key_ref));
          return std::make_shared<GeminiProvider>(variant.model, std::move(key));
        }
      },
      config.value);
}

std::filesystem::path default_model_path() {
  auto dir = models::models_dir();
  // A failed models directory is not reported; the path is formed all the same, and nothing here
  // checks that the file exists.
  std::filesystem::path base = dir ? *dir : util::app_data_dir() / "models";
  return base / std::string(kDefaultModelFile);
}

std::string describe_llm_config(const settings::LlmConfig& config) {
  using C = settings::LlmConfig;
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, C::Disabled>) {
          return "Disabled";
        } else if constexpr (std::is_same_v<V, C::BundledQwen>) {
          return "BundledQwen";
        } else if constexpr (std::is_same_v<V, C::LocalGguf>) {
          // Indexed by the enumerator's value, so the names must follow the order of ChatTemplate,
          // with values 0 to 3: value 3 prints Gemma. A new template needs a name here.
          static constexpr std::array<std::string_view, 4> names = {"Qwen3", "Llama3", "Mistral",
                                                                    "Gemma"};
          // Doubled braces print as single ones, as in LocalGguf { path: "a.gguf", template:
          // Mistral }.
          return fmt::format("LocalGguf {{ path: {}, template: {} }}",
                             in_quotes(variant.path.string()),
                             names[static_cast<std::size_t>(variant.chat_template)]);
        } else if constexpr (std::is_same_v<V, C::OpenAiCompatible>) {
          std::string ref = variant.api_key_ref ? fmt::format("Some(KeyringRef({}))",
                                                              in_quotes(*variant.api_key_ref))
                                                : "None";
          // The address goes through read_address_login first, so a password still in it does not
          // reach the log.
          return fmt::format("OpenAiCompatible {{ base_url: {}, model: {}, api_key_ref: {} }}",
                             in_quotes(read_address_login(variant.base_url).address),
                             in_quotes(variant.model), ref);
        } else {
          std::string_view name = std::is_same_v<V, C::Anthropic> ? "Anthropic" : "Gemini";
          return fmt::format("{} {{ model: {}, api_key_ref: KeyringRef({}) }}", name,
                             in_quotes(variant.model), in_quotes(variant.api_key_ref));
        }
      },
      config.value);
}

}  // namespace tolvanmere::llm
