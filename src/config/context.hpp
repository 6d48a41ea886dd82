#pragma once
// Everything the shell needs from the build, put together once at start: the configuration
// values, the package information, the default window icon and the interface's files. The
// permission table (permissions.hpp) is fixed data and needs no construction.
#include <optional>

#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/window_icon.hpp"
#include "util/result.hpp"

namespace tolvanmere::config {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  const AssetTable* assets = nullptr;
};

// Fails only when the embedded configuration document does not read.
Result<AppContext> build_context();

}  // namespace tolvanmere::config
