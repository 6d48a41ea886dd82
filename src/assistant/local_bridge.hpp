#pragma once
// The bridge exists only while the user lets outside assistants in: LocalBridge owns the running
// listener, and sync_local_bridge makes it match the `enabled` switch of the access settings.
// It runs once at start-up and after every successful change of the access settings.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>

#include "assistant/tool_call_entry.hpp"
#include "bridge/listener.hpp"
#include "util/async_rwlock.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::assistant {

inline constexpr std::string_view kBridgeLogTarget = "tolvanmere_offline_lib::bridge";

class LocalBridge {
 public:
  // `dir` gives the socket folder (the per-user runtime folder, or a test's own).
  LocalBridge(util::Runtime& runtime, std::function<AssistantServices()> services,
              std::function<Result<std::filesystem::path>()> dir = bridge::bridge_dir,
              bridge::ListenerOptions options = bridge::default_listener_options());
  ~LocalBridge();

  // Starts the listener when `enabled` and none runs; stops it when not. Blocking; callers on
  // the runtime use sync_local_bridge, which reads the switch first.
  void sync_to(bool enabled);
  // The settings the switch is read from (none in some tests).
  std::shared_ptr<settings::SettingsState> settings() { return services_().settings; }
  bool listening();
  util::Runtime& runtime() { return runtime_; }
  // Whole runs of sync_local_bridge take turns on it, the switch read inside the turn.
  util::AsyncRwLock& sync_turns() { return sync_turns_; }

 private:
  util::Runtime& runtime_;
  std::function<AssistantServices()> services_;
  std::function<Result<std::filesystem::path>()> dir_;
  bridge::ListenerOptions options_;
  util::AsyncRwLock sync_turns_;
  std::mutex sync_lock_;
  std::shared_ptr<bridge::BridgeListener> listener_;
};

asio::awaitable<void> sync_local_bridge(std::shared_ptr<LocalBridge> bridge);

}  // namespace tolvanmere::assistant
