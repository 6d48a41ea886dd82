/*
 * Parses the configuration first, returning early on failure.
 */
#include "config/context.hpp"

namespace tolvanmere::config {

Result<AppContext> build_context() {
  auto config = TRY(parse_app_config(config_document()));
  // Must run before config is moved from.
  PackageInfo package = package_info(config);
  return AppContext{std::move(config), std::move(package), load_default_window_icon(),
                    &embedded_assets()};
}

}  // namespace tolvanmere::config
