#include "llm/keystore.hpp"

#include <libsecret/secret.h>

#include <array>

#include <fmt/format.h>

namespace tolvanmere::llm {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.tolvanmere.offline.ApiKey",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The store's own text, with a plain-words lead when no keyring answers on the session bus.
std::string cause_of(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
  if (error) g_error_free(error);
  if (unreachable) return "no desktop keyring is available (" + text + ")";
  return text;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  LlmResult<std::string> get(std::string_view entry) const override {
    std::string name(entry);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(key_schema(), nullptr, &error, "service", kKeyService.data(),
                                    "username", name.c_str(), nullptr);
    if (error) {
      return llm_fail(LlmError::Kind::backend,
                      fmt::format("keychain get({}): {}", entry, cause_of(error)));
    }
    if (!secret) return llm_fail(LlmError::Kind::auth, fmt::format("no API key set for {}", entry));
    std::string key(secret);
    secret_password_free(secret);
    return key;
  }

  LlmResult<void> set(std::string_view entry, std::string_view key) const override {
    std::string name(entry);
    std::string secret(key);
    std::string label = fmt::format("Tolvanmere Vornik API key ({})", entry);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", kKeyService.data(), "username", name.c_str(), nullptr);
    if (!stored || error) {
      return llm_fail(LlmError::Kind::backend,
                      fmt::format("keychain set({}): {}", entry, cause_of(error)));
    }
    return {};
  }

  LlmResult<void> remove(std::string_view entry) const override {
    std::string name(entry);
    GError* error = nullptr;
    secret_password_clear_sync(key_schema(), nullptr, &error, "service", kKeyService.data(),
                               "username", name.c_str(), nullptr);
    if (error) {
      return llm_fail(LlmError::Kind::backend,
                      fmt::format("keychain delete({}): {}", entry, cause_of(error)));
    }
    return {};
  }

  bool has(std::string_view entry) const override { return get(entry).has_value(); }
};

}  // namespace

std::shared_ptr<KeyStore> make_secret_service_key_store() {
  return std::make_shared<SecretServiceKeyStore>();
}

Result<std::string> llm_key_ref_for_provider(std::string_view provider) {
  static constexpr std::array<std::string_view, 4> known = {"openai", "openai_compat", "anthropic",
                                                            "gemini"};
  for (std::string_view name : known) {
    if (provider == name) return fmt::format("tolvanmere:llm:{}", name);
  }
  return fail(fmt::format(
      "unknown provider '{}' (expected one of: anthropic, openai, gemini, openai_compat)",
      provider));
}

}  // namespace tolvanmere::llm
