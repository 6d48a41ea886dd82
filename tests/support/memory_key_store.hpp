/*
 * Holds the keys in one map that get, set and remove each lock for a single call; the keys are
 * gone when the object is.
 */
#pragma once
// Keys in memory: the key-store contract without a desktop keyring (the real one is tested in
// tests/llm/keyring_test.cpp).
#include <map>
#include <mutex>
#include <string>

#include "llm/keystore.hpp"

namespace tolvanmere::testing {

class MemoryKeyStore final : public llm::KeyStore {
 public:
  Result<std::string> get(std::string_view entry) const override {
    std::lock_guard lock(mutex_);
    auto found = keys_.find(std::string(entry));
    if (found == keys_.end()) {
      return llm::llm_fail(llm::LlmFailure::auth, "no API key set for " + std::string(entry));
    }
    return found->second;
  }
  Result<void> set(std::string_view entry, std::string_view key) const override {
    std::lock_guard lock(mutex_);
    keys_[std::string(entry)] = std::string(key);
    return {};
  }
  Result<void> remove(std::string_view entry) const override {
    std::lock_guard lock(mutex_);
    // Removing an absent entry also succeeds.
    keys_.erase(std::string(entry));
    return {};
  }
  // Takes no lock itself, since get() locks the same non-recursive mutex; an empty stored key
  // still counts as present.
  bool has(std::string_view entry) const override { return get(entry).has_value(); }

 private:
  // Mutable, like the map, because even set and remove are const.
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> keys_;
};

}  // namespace tolvanmere::testing
