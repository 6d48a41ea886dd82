#pragma once
// The shared state through which the rest of the system reaches language models: the one slot
// holding the active provider, and the one compute permit (runtime::ComputeGate) that
// serialises model-heavy work. Chat, library answers, the search judge and the provider test
// take no permit.
#include <atomic>
#include <memory>

#include <asio/awaitable.hpp>

#include "export/privacy.hpp"

#include "llm/provider.hpp"
#include "runtime/compute_gate.hpp"
#include "util/async_rwlock.hpp"

namespace tolvanmere::llm {

using ComputeGate = runtime::ComputeGate;

// Always holds a provider. Readers hold the lock only to copy the handle, so a long generation
// never holds up a replacement; calls in progress finish on the provider they took.
class LlmDispatchState {
 public:
  explicit LlmDispatchState(ProviderHandle provider) : provider_(std::move(provider)) {}

  asio::awaitable<ProviderHandle> current();
  // Waits for earlier readers, then swaps; the old provider is dropped here when this was its
  // last handle.
  asio::awaitable<void> replace(ProviderHandle provider);

  // Held for a whole settings change, so that the stored configuration and the active provider
  // always come from the same call.
  util::AsyncRwLock& settings_change() { return settings_change_; }

  // The personal-data registry whose coded names never reach a provider off this machine in
  // clear; none in a setup without the registry module.
  void set_privacy(std::shared_ptr<const exports::PrivacyRegistry> registry) {
    privacy_.store(std::move(registry));
  }
  std::shared_ptr<const exports::PrivacyRegistry> privacy() const { return privacy_.load(); }

 private:
  std::atomic<std::shared_ptr<const exports::PrivacyRegistry>> privacy_;
  util::AsyncRwLock settings_change_;
  util::AsyncRwLock lock_;
  ProviderHandle provider_;
};

// Reply of `test_llm_provider`: {"provider_id", "model", "latency_ms"} of the active provider,
// or the error text of `llm_error_to_message`.
asio::awaitable<Result<nlohmann::ordered_json>> test_llm_provider(LlmDispatchState& dispatch);

}  // namespace tolvanmere::llm
