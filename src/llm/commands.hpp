#pragma once
// Bodies of the language-model commands: reading and changing the provider configuration,
// storing, checking and removing provider keys, testing the active provider, and generating a
// meeting's enhanced notes. Replies are JSON in the member order the interface expects; no reply
// ever carries a key.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "llm/construction.hpp"
#include "llm/dispatch.hpp"
#include "llm/http.hpp"
#include "llm/keystore.hpp"
#include "settings/commands.hpp"
#include "settings/settings_state.hpp"
#include "util/json_strict.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::llm {

using CommandReply = nlohmann::ordered_json;
using CommandResult = asio::awaitable<Result<CommandReply>>;

struct KeyRequest {
  std::string provider;
  std::string key;  // only for set_llm_api_key
};

util::json_strict::Decoded<KeyRequest> read_provider_request(const util::json_strict::Value& v);
util::json_strict::Decoded<KeyRequest> read_key_request(const util::json_strict::Value& v);
// {"config": LlmConfig}; other members are passed over.
util::json_strict::Decoded<settings::LlmConfig> read_set_llm_settings_request(
    const util::json_strict::Value& v);

CommandResult has_llm_api_key(const KeyStore& keys, KeyRequest request);
CommandResult set_llm_api_key(const KeyStore& keys, KeyRequest request);
CommandResult clear_llm_api_key(const KeyStore& keys, KeyRequest request);

// The stored configuration; an address shows without a password.
CommandResult get_llm_settings(settings::SettingsState settings);

// A password in the OpenAI-compatible address of `config` taken out of it (the address keeps its
// user name); the login it was, or none when the address holds no password.
std::optional<AddressLogin> take_address_password(settings::LlmConfig& config);
// At load: a password that an earlier run kept in the stored address moves to the keyring and
// true is returned (the caller saves the record). Without a keyring that takes it, the record
// stays as it is, so that nothing is lost.
bool move_address_password(settings::AppSettings& record, const KeyStore& keys);
// Builds the new provider first, then saves the configuration, then swaps it in: nothing
// changes when the build or the save fails. Whole calls are serialised.
CommandResult set_llm_settings(settings::SettingsState settings, std::shared_ptr<KeyStore> keys,
                               LlmDispatchState& dispatch, settings::LlmConfig config,
                               LlamaServerOptions server_options = {});

// {"found", "path"}: whether the built-in model's server program is installed, and where, so
// that nothing offers a download that could not run.
CommandResult find_llama_server_command();

// {"provider_id", "model", "latency_ms"}; takes no compute permit.
CommandResult test_llm_provider_command(LlmDispatchState& dispatch);

// The active provider's id for the settings' provider query.
class DispatchProviderSource final : public settings::ActiveProviderSource {
 public:
  explicit DispatchProviderSource(LlmDispatchState& dispatch) : dispatch_(dispatch) {}
  asio::awaitable<std::string> active_provider_id() override;

 private:
  LlmDispatchState& dispatch_;
};

// Whether the user agreed to send transcripts to the plain-http server of `config` (consent is
// kept per provider and withdrawn when the server's address changes).
bool plain_http_consent(const settings::AppSettings& stored, const settings::LlmConfig& config);

// Start-up: the provider of the stored configuration, or the disabled one with the warning
// "LLM provider build failed at startup; falling back to NoopProvider".
ProviderHandle build_startup_provider(const settings::AppSettings& stored,
                                      std::shared_ptr<KeyStore> keys);

// The idle reaper: every `period` asks the provider active at that moment to unload itself when
// unused for `ttl`. Runs until the runtime stops.
void spawn_llm_idle_reaper(util::Runtime& runtime, std::shared_ptr<LlmDispatchState> dispatch,
                           std::chrono::seconds ttl, std::chrono::milliseconds period);

}  // namespace tolvanmere::llm
