/*
 * Each command turns its request into a keyring or settings operation and answers with ordered
 * JSON, or with an error whose text goes to the interface. Key commands first map the provider
 * name to a keyring entry. Configuration changes split any password off the address, build a
 * provider, then write keyring, settings record and dispatcher in that order. The dispatcher holds
 * the active provider, which the test command, the id query and the periodic idle check read
 * afresh when they run.
 */
#include "llm/commands.hpp"

#include "util/log.hpp"
#include "util/periodic.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm";
// Looks up this provider's entry in the remote_consent map, and is the same text
// OpenAiCompatProvider::id() returns.
constexpr std::string_view kOpenAiCompatibleId = "openai_compatible";

// Serves both request shapes from one table. Without the key only the first entry is used, so
// "provider" has to stay first; the key of the result is then left empty.
js::Decoded<KeyRequest> read_key_fields(const js::Value& value, bool with_key) {
  static const std::array<js::Field<KeyRequest>, 2> fields = {
      js::field("provider", &KeyRequest::provider, js::read_string, true),
      js::field("key", &KeyRequest::key, js::read_string, true)};
  std::span<const js::Field<KeyRequest>> used(fields.data(), with_key ? 2 : 1);
  return js::read_record(value,
                         {with_key ? "struct LlmApiKeyRequest" : "struct HasLlmApiKeyRequest"},
                         used, KeyRequest{});
}

}  // namespace

js::Decoded<KeyRequest> read_provider_request(const js::Value& v) {
  return read_key_fields(v, false);
}

js::Decoded<KeyRequest> read_key_request(const js::Value& v) {
  return read_key_fields(v, true);
}

js::Decoded<settings::LlmConfig> read_set_llm_settings_request(const js::Value& v) {
  settings::LlmConfig config;
  static const std::array<js::FieldKey, 1> keys = {js::FieldKey{"config", true}};
  TRY(js::read_fields(v, {"struct SetLlmSettingsRequest"}, keys,
                      [&](std::size_t, const js::Value& item) -> js::Checked {
                        // A decoding error is wrapped with the member name, so that its path
                        // starts at "config" and not inside it.
                        auto decoded = settings::deserialize_llm_config(item);
                        if (!decoded) {
                          return std::unexpected(std::move(decoded.error()).within("config"));
                        }
                        config = std::move(*decoded);
                        return {};
                      }));
  return config;
}

CommandResult has_llm_api_key(const KeyStore& keys, KeyRequest request) {
  CO_TRY_INTO(auto entry, llm_key_ref_for_provider(request.provider));
  co_return CommandReply(keys.has(entry));
}

CommandResult set_llm_api_key(const KeyStore& keys, KeyRequest request) {
  // A provider name without a keyring entry ends the call here, before the store is touched.
  CO_TRY_INTO(auto entry, llm_key_ref_for_provider(request.provider));
  // Registered before the store is called, so the key is already known to util::secrets when a
  // failure is turned into text.
  util::secrets::remember(request.key);
  if (auto stored = keys.set(entry, request.key); !stored) {
    co_return fail(llm_error_to_message(stored.error()));
  }
  co_return CommandReply(nullptr);
}

CommandResult clear_llm_api_key(const KeyStore& keys, KeyRequest request) {
  CO_TRY_INTO(auto entry, llm_key_ref_for_provider(request.provider));
  if (auto removed = keys.remove(entry); !removed) {
    co_return fail(llm_error_to_message(removed.error()));
  }
  co_return CommandReply(nullptr);
}

// Other variants and addresses without a password return early with `config` unchanged.
std::optional<AddressLogin> take_address_password(settings::LlmConfig& config) {
  auto* server = std::get_if<settings::LlmConfig::OpenAiCompatible>(&config.value);
  if (!server) return std::nullopt;
  AddressLogin login = read_address_login(server->base_url);
  if (!login.password) return std::nullopt;
  util::secrets::remember_login(login.user, *login.password);
  // The password as it was typed is registered too, as it is held apart from the decoded
  // `password`.
  util::secrets::remember(login.typed_password);
  // Copied and not moved, because the caller still receives the whole login.
  server->base_url = login.address;
  return login;
}

bool move_address_password(settings::AppSettings& record, const KeyStore& keys) {
  // Works on a copy: the address is stripped before the keyring has accepted the password, and a
  // refusal must leave `record` with its only copy.
  settings::LlmConfig config = record.llm;
  auto login = take_address_password(config);
  if (!login) return false;
  if (auto stored = keys.set(login->entry, *login->password); !stored) {
    log::warn(kTarget, "the provider address keeps its password in settings.json for now",
              {{"error", stored.error().text()}});
    return false;
  }
  record.llm = std::move(config);
  log::info(kTarget, "provider address password moved to the keyring", {{"entry", login->entry}});
  return true;
}

CommandResult get_llm_settings(settings::SettingsState settings) {
  // The password is stripped from this local snapshot only; the stored record is not changed by a
  // read.
  settings::AppSettings snapshot = co_await settings::settings_snapshot(settings);
  (void)take_address_password(snapshot.llm);
  CO_TRY_INTO(auto json, settings::serialize_llm_config(snapshot.llm));
  co_return std::move(json);
}

bool plain_http_consent(const settings::AppSettings& stored, const settings::LlmConfig& config) {
  const auto* next = std::get_if<settings::LlmConfig::OpenAiCompatible>(&config.value);
  const auto* now = std::get_if<settings::LlmConfig::OpenAiCompatible>(&stored.llm.value);
  // Consent belongs to the stored address, so the two must match character for character; a
  // changed address counts as not agreed to, as does a missing map entry.
  if (!next || !now || next->base_url != now->base_url) return false;
  auto found = stored.analyze.remote_consent.find(std::string(kOpenAiCompatibleId));
  return found != stored.analyze.remote_consent.end() && found->second;
}

CommandResult set_llm_settings(settings::SettingsState settings, std::shared_ptr<KeyStore> keys,
                               LlmDispatchState& dispatch, settings::LlmConfig config,
                               LlamaServerOptions server_options) {
  // Held until the coroutine ends. The snapshot is taken after it, so a second call that waited
  // here sees the configuration the first one saved.
  auto serial = co_await dispatch.settings_change().lock();
  settings::AppSettings stored = co_await settings::settings_snapshot(settings);
  // A password typed into the address goes to the keyring; settings.json keeps the address
  // without it.
  settings::LlmConfig kept = config;
  std::optional<AddressLogin> typed = take_address_password(kept);
  ProviderInputs inputs{keys, default_model_path(), resolve_llama_server_binary(),
                        plain_http_consent(stored, kept), server_options};
  // Built from `config`, which still has the typed password, and not from `kept`: the keyring does
  // not hold that password yet, so a build from `kept` would look it up and find an old one or
  // none.
  auto provider = build_llm_provider(config, inputs);
  if (!provider) co_return fail(llm_error_to_message(provider.error()));
  // Comes before the settings are saved, so a keyring that refuses leaves the record and the
  // active provider as they were.
  if (typed) {
    if (!keys) {
      co_return fail(llm_error_to_message(llm_error(LlmFailure::backend, "keychain unavailable")));
    }
    if (auto saved = keys->set(typed->entry, *typed->password); !saved) {
      co_return fail(llm_error_to_message(saved.error()));
    }
  }
  // Copied now, since the provider is moved into the dispatcher before the log line and the reply
  // need its id.
  std::string id((*provider)->id());
  CO_TRY(co_await settings::update_settings(settings, [&](settings::AppSettings& record) {
    settings::replace_llm_config(record, kept);
  }));
  co_await dispatch.replace(std::move(*provider));
  log::info(kTarget, "llm provider swapped via settings", {{"provider", id}});
  CommandReply reply;
  reply["provider_id"] = id;
  co_return reply;
}

CommandResult find_llama_server_command() {
  std::optional<std::filesystem::path> found = resolve_llama_server_binary();
  CommandReply reply;
  reply["found"] = found.has_value();
  // Both members are present in every reply; "path" is null when no program was found.
  reply["path"] = found ? CommandReply(found->string()) : CommandReply(nullptr);
  co_return reply;
}

CommandResult test_llm_provider_command(LlmDispatchState& dispatch) {
  CO_TRY_INTO(auto reply, co_await test_llm_provider(dispatch));
  co_return std::move(reply);
}

asio::awaitable<std::string> DispatchProviderSource::active_provider_id() {
  // The handle keeps the provider alive if it is swapped out meanwhile, and the id is copied into
  // a string that outlives the handle.
  ProviderHandle provider = co_await dispatch_.current();
  co_return std::string(provider->id());
}

ProviderHandle build_startup_provider(const settings::AppSettings& stored,
                                      std::shared_ptr<KeyStore> keys) {
  ProviderInputs inputs{std::move(keys),
                        default_model_path(),
                        resolve_llama_server_binary(),
                        plain_http_consent(stored, stored.llm),
                        {}};
  auto provider = build_llm_provider(stored.llm, inputs);
  if (provider) {
    log::info(kTarget, "llm provider built", {{"provider", std::string((*provider)->id())}});
    return std::move(*provider);
  }
  log::warn(kTarget, "LLM provider build failed at startup; falling back to NoopProvider",
            {{"config", describe_llm_config(stored.llm)}, {"error", provider.error().text()}});
  // The result is therefore never a null handle, and callers need no check.
  return std::make_shared<NoopProvider>();
}

// The task shares ownership of the dispatcher and asks for the current provider on each tick, so a
// swap is picked up by the next one. The first tick comes after one period. With a ttl of 300 s
// and a period of 60 s, a provider is asked to unload up to about 60 s after its ttl has run out.
void spawn_llm_idle_reaper(util::Runtime& runtime, std::shared_ptr<LlmDispatchState> dispatch,
                           std::chrono::seconds ttl, std::chrono::milliseconds period) {
  util::spawn_periodic(runtime, period, util::FirstTick::after_period,
                       [dispatch, ttl]() -> asio::awaitable<void> {
                         ProviderHandle provider = co_await dispatch->current();
                         (void)co_await provider->unload_if_idle(ttl);
                       });
}

}  // namespace tolvanmere::llm
