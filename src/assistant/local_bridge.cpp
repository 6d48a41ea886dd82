#include "assistant/local_bridge.hpp"

#include "util/log.hpp"

namespace tolvanmere::assistant {

LocalBridge::LocalBridge(util::Runtime& runtime, std::function<AssistantServices()> services,
                         std::function<Result<std::filesystem::path>()> dir,
                         bridge::ListenerOptions options)
    : runtime_(runtime), services_(std::move(services)), dir_(std::move(dir)), options_(options) {}

LocalBridge::~LocalBridge() {
  std::lock_guard lock(sync_lock_);
  listener_.reset();
}

void LocalBridge::sync_to(bool enabled) {
  std::lock_guard lock(sync_lock_);
  // A listener that stopped on an error is forgotten silently; the table below starts anew.
  if (listener_ && listener_->finished()) listener_.reset();
  if (enabled && !listener_) {
    auto dir = dir_();
    Result<std::shared_ptr<bridge::BridgeListener>> started =
        dir ? bridge::BridgeListener::start(
                  runtime_, *dir, std::make_shared<ToolCallEntry>(runtime_, services_), options_)
            : fail(dir.error());
    if (!started) {
      log::warn(kBridgeLogTarget, "local bridge is not listening",
                {{"error", started.error().text()}});
      return;
    }
    listener_ = std::move(*started);
  } else if (!enabled && listener_) {
    listener_->stop();
    listener_.reset();
    log::info(kBridgeLogTarget, "local bridge stopped listening");
  }
}

bool LocalBridge::listening() {
  std::lock_guard lock(sync_lock_);
  return listener_ && !listener_->finished();
}

asio::awaitable<void> sync_local_bridge(std::shared_ptr<LocalBridge> bridge) {
  auto& runtime = bridge->runtime();
  // The switch is read only once this run holds its turn, so after a burst of changes the last
  // run decides, with the last value. It is read here, on the runtime: a blocking thread that
  // waited for the runtime's workers would never return once they stop at exit.
  auto turn = co_await bridge->sync_turns().lock();
  bool enabled = false;
  if (auto settings = bridge->settings()) {
    const settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
    enabled = snapshot.assistant_access.enabled;
  }
  // This run holds `bridge` until the task is over; the task does not share it, so the bridge is
  // never let go (and its listener stopped) on a pool thread.
  auto run = [raw = bridge.get(), enabled] { raw->sync_to(enabled); };
  co_await util::run_blocking(runtime, std::move(run));
}

}  // namespace tolvanmere::assistant
