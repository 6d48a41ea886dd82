#include "assistant/access_commands.hpp"

#include "util/runtime.hpp"

namespace tolvanmere::assistant {

asio::awaitable<Result<nlohmann::ordered_json>> get_assistant_access(
    settings::SettingsState settings) {
  auto snapshot = co_await settings::settings_snapshot(settings);
  co_return settings::serialize_assistant_access(snapshot.assistant_access);
}

asio::awaitable<Result<nlohmann::ordered_json>> set_assistant_access(
    settings::SettingsState settings, std::shared_ptr<LocalBridge> bridge,
    settings::AssistantAccess access) {
  auto change = [access = std::move(access)](settings::AppSettings& record) {
    record.assistant_access = access;
  };
  CO_TRY_INTO(auto saved, co_await settings::update_settings(settings, std::move(change)));
  if (bridge) co_await sync_local_bridge(bridge);
  co_return settings::serialize_assistant_access(saved.assistant_access);
}

asio::awaitable<Result<std::string>> list_assistant_activity(std::shared_ptr<ActivityLogState> log,
                                                             std::optional<std::uint64_t> limit) {
  std::size_t count =
      limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kActivityMaxCount))
            : kActivityDefaultCount;
  auto read = [log, count] { return read_activity_log(*log, count); };
  CO_TRY_INTO(auto entries, co_await util::run_blocking(util::Runtime::global(), std::move(read)));
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    write_activity_entry(entries[i], out);
  }
  out += ']';
  co_return out;
}

}  // namespace tolvanmere::assistant
