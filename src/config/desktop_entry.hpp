#pragma once
// How the desktop learns about the application and its bundle files: a desktop entry that
// accepts files, and a shared-mime-info package that maps the bundle extensions to types.
#include <string>

#include "config/app_config.hpp"

namespace tolvanmere::config {

// "<identifier>.desktop" for share/applications.
std::string desktop_entry(const AppConfig& config);
// "<identifier>.xml" for share/mime/packages.
std::string shared_mime_info(const AppConfig& config);

}  // namespace tolvanmere::config
