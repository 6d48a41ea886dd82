#pragma once
// API keys of the cloud providers live only in the desktop's credential store (the Secret
// Service, through libsecret), addressed by the service "com.tolvanmere.offline" and an entry
// name; settings.json only names the entry. Nothing here writes a key to a file or a log.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/provider.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

inline constexpr std::string_view kKeyService = "com.tolvanmere.offline";

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // `auth` "no API key set for {entry}" when missing; `backend` "keychain ...({entry}): {cause}".
  virtual Result<std::string> get(std::string_view entry) const = 0;
  virtual Result<void> set(std::string_view entry, std::string_view key) const = 0;
  // A missing entry counts as removed.
  virtual Result<void> remove(std::string_view entry) const = 0;
  // True only when a secret could be read; never an error.
  virtual bool has(std::string_view entry) const = 0;
};

// The one implementation: the Secret Service of the user's session bus.
std::shared_ptr<KeyStore> make_secret_service_key_store();

// "anthropic" -> "tolvanmere:llm:anthropic" and likewise for "openai", "gemini" and
// "openai_compat"; any other name is the "unknown provider" error text.
Result<std::string> llm_key_ref_for_provider(std::string_view provider);

// Every key stored under the four entries, for the cutter of secrets (util/secrets.hpp).
std::vector<std::string> stored_provider_keys(const KeyStore& keys);

}  // namespace tolvanmere::llm
