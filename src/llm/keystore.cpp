#include "llm/keystore.hpp"
#include "util/thread_name.hpp"

#include <libsecret/secret.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A session bus where nothing answers for the keyring (or a keyring that waits on a prompt
// nobody can see) would hold the caller for minutes: every call ends after this.
constexpr std::chrono::seconds kCallLimit{10};

// Cancels its cancellable once the limit has passed, unless the call ended first.
class Deadline {
 public:
  Deadline()
      : watcher_([this](std::stop_token stop) {
          util::name_this_thread("keyring-limit");
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, stop, kCallLimit, [] { return false; });
          if (stop.stop_requested()) return;
          expired_ = true;
          g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    watcher_.request_stop();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return expired_; }

 private:
  GCancellable* cancellable_ = g_cancellable_new();
  std::atomic<bool> expired_{false};
  std::jthread watcher_;
};

// The store's own text, with a plain-words lead when no keyring answers on the session bus.
std::string cause_of(GError* error, const Deadline& deadline) {
  if (deadline.expired()) {
    if (error) g_error_free(error);
    return fmt::format("no desktop keyring is available (no answer within {} seconds)",
                       kCallLimit.count());
  }
  std::string text = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
  if (error) g_error_free(error);
  if (unreachable) return "no desktop keyring is available (" + text + ")";
  return text;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  Result<std::string> get(std::string_view entry) const override {
    std::string name(entry);
    GError* error = nullptr;
    Deadline deadline;
    gchar* secret =
        secret_password_lookup_sync(key_schema(), deadline.cancellable(), &error, "service",
                                    kKeyService.data(), "username", name.c_str(), nullptr);
    if (error) {
      return llm_fail(LlmFailure::backend,
                      fmt::format("keychain get({}): {}", entry, cause_of(error, deadline)));
    }
    if (!secret) return llm_fail(LlmFailure::auth, fmt::format("no API key set for {}", entry));
    std::string key(secret);
    secret_password_free(secret);
    return key;
  }

  Result<void> set(std::string_view entry, std::string_view key) const override {
    std::string name(entry);
    std::string secret(key);
    std::string label = fmt::format("Tolvanmere Vornik API key ({})", entry);
    GError* error = nullptr;
    Deadline deadline;
    gboolean stored =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), deadline.cancellable(), &error, "service",
                                   kKeyService.data(), "username", name.c_str(), nullptr);
    if (!stored || error) {
      return llm_fail(LlmFailure::backend,
                      fmt::format("keychain set({}): {}", entry, cause_of(error, deadline)));
    }
    return {};
  }

  Result<void> remove(std::string_view entry) const override {
    std::string name(entry);
    GError* error = nullptr;
    Deadline deadline;
    secret_password_clear_sync(key_schema(), deadline.cancellable(), &error, "service",
                               kKeyService.data(), "username", name.c_str(), nullptr);
    if (error) {
      return llm_fail(LlmFailure::backend,
                      fmt::format("keychain delete({}): {}", entry, cause_of(error, deadline)));
    }
    return {};
  }

  bool has(std::string_view entry) const override { return get(entry).has_value(); }
};

}  // namespace

std::shared_ptr<KeyStore> make_secret_service_key_store() {
  return std::make_shared<SecretServiceKeyStore>();
}

namespace {

constexpr std::array<std::string_view, 4> kProviders = {"openai", "openai_compat", "anthropic",
                                                        "gemini"};

}  // namespace

std::vector<std::string> stored_provider_keys(const KeyStore& keys) {
  std::vector<std::string> found;
  for (std::string_view name : kProviders) {
    if (auto key = keys.get(fmt::format("tolvanmere:llm:{}", name))) found.push_back(*key);
  }
  return found;
}

Result<std::string> llm_key_ref_for_provider(std::string_view provider) {
  for (std::string_view name : kProviders) {
    if (provider == name) return fmt::format("tolvanmere:llm:{}", name);
  }
  return fail(fmt::format(
      "unknown provider '{}' (expected one of: anthropic, openai, gemini, openai_compat)",
      provider));
}

}  // namespace tolvanmere::llm
