#pragma once
// The bridge's request handler: `assistant.call_tool` runs one tool through the dispatcher with
// a fresh copy of the access settings, logs the call in the activity log, and answers with the
// tool's reply text and an error flag.
#include <functional>
#include <memory>

#include "assistant/activity_log.hpp"
#include "assistant/host.hpp"
#include "bridge/wire.hpp"
#include "settings/settings_state.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::assistant {

inline constexpr std::string_view kAssistantLogTarget = "tolvanmere_offline_lib::assistant";

// What a handler reaches; each may be absent while the program starts. `host` builds the host
// for one call.
struct AssistantServices {
  std::shared_ptr<settings::SettingsState> settings;
  std::function<std::shared_ptr<AssistantHost>()> host;
  std::shared_ptr<ActivityLogState> activity_log;

  // What the running program has once start-up is over.
  Status validate() const {
    return util::hooks_status("assistant services",
                              util::unset_hooks({{"settings", bool(settings)},
                                                 {"host", bool(host)},
                                                 {"activity_log", bool(activity_log)}}));
  }
};

// Runs `append` (the call's activity line; the entry runs this as its task on the blocking
// pool). A write that fails ("assistant activity log write failed") and an append that ends
// abnormally ("assistant activity log task failed") are logged as warnings; neither reaches the
// caller.
void record_activity(const std::function<Status()>& append);

class ToolCallEntry final : public bridge::BridgeHandler {
 public:
  ToolCallEntry(util::Runtime& runtime, std::function<AssistantServices()> services)
      : runtime_(runtime), services_(std::move(services)) {}

  asio::awaitable<bridge::HandlerOutcome> handle(std::string client, std::string method,
                                                 nlohmann::ordered_json params) override;

 private:
  util::Runtime& runtime_;
  std::function<AssistantServices()> services_;
};

}  // namespace tolvanmere::assistant
