#include "settings/settings_state.hpp"

#include "settings/settings_file.hpp"

namespace tolvanmere::settings {

SettingsState::SettingsState(AppSettings record, std::filesystem::path dir)
    : locked_(std::make_shared<Locked>(std::move(record))),
      dir_(std::make_shared<const std::filesystem::path>(std::move(dir))) {}

asio::awaitable<AppSettings> settings_snapshot(SettingsState state) {
  auto permit = co_await state.locked_->lock.lock_shared();
  co_return clone_app_settings(state.locked_->record);
}

asio::awaitable<Result<AppSettings>> update_settings(SettingsState state,
                                                     std::function<void(AppSettings&)> change) {
  auto permit = co_await state.locked_->lock.lock();
  // The change is made on a copy so that a failed save leaves memory as the file has it.
  AppSettings next = clone_app_settings(state.locked_->record);
  change(next);
  CO_TRY(save_settings(state.dir(), next));
  state.locked_->record = std::move(next);
  co_return clone_app_settings(state.locked_->record);
}

}  // namespace tolvanmere::settings
