#pragma once
// The live settings record, once per process, behind a fair asynchronous read-write lock, with
// the directory its file lives in. Readers get whole copies; every change goes through
// `update_settings`, so memory and settings.json change together, one change at a time.
#include <filesystem>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "settings/app_settings.hpp"
#include "util/async_rwlock.hpp"
#include "util/result.hpp"

namespace tolvanmere::settings {

// Copies share the one record, lock and directory.
class SettingsState {
 public:
  SettingsState(AppSettings record, std::filesystem::path dir);

  const std::filesystem::path& dir() const { return *dir_; }

 private:
  struct Locked {
    explicit Locked(AppSettings initial) : record(std::move(initial)) {}
    util::AsyncRwLock lock;
    AppSettings record;
  };

  friend asio::awaitable<AppSettings> settings_snapshot(SettingsState state);
  friend asio::awaitable<Result<AppSettings>> update_settings(
      SettingsState state, std::function<void(AppSettings&)> change);

  std::shared_ptr<Locked> locked_;
  std::shared_ptr<const std::filesystem::path> dir_;
};

// A whole copy of the record, taken under a read permit; queued behind any writer that asked
// first. Never fails.
asio::awaitable<AppSettings> settings_snapshot(SettingsState state);

// Takes the write permit, applies `change` to a copy of the record, saves that copy and only
// then puts it in place. Returns a copy of the record after the change, or the save's error text
// with the record left as it was. The permit is held until the record is in place and is never
// held across a suspension once granted; side effects belong to the caller, after this returns.
asio::awaitable<Result<AppSettings>> update_settings(SettingsState state,
                                                     std::function<void(AppSettings&)> change);

}  // namespace tolvanmere::settings
