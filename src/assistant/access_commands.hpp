#pragma once
// The settings screen's commands for outside assistants: the access record, and the newest
// entries of the activity log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "assistant/activity_log.hpp"
#include "assistant/local_bridge.hpp"
#include "settings/settings_state.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

inline constexpr std::size_t kActivityDefaultCount = 100;
inline constexpr std::size_t kActivityMaxCount = 500;

asio::awaitable<Result<nlohmann::ordered_json>> get_assistant_access(
    settings::SettingsState settings);

// Replaces the record whole and saves settings.json; only after a successful save does the new
// record take effect and the bridge follow its `enabled` switch. A failed save leaves the old
// record in memory and in force.
asio::awaitable<Result<nlohmann::ordered_json>> set_assistant_access(
    settings::SettingsState settings, std::shared_ptr<LocalBridge> bridge,
    settings::AssistantAccess access);

// The newest entries, newest first, as the JSON text of an array.
asio::awaitable<Result<std::string>> list_assistant_activity(std::shared_ptr<ActivityLogState> log,
                                                             std::optional<std::uint64_t> limit);

}  // namespace tolvanmere::assistant
