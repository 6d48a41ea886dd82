#pragma once
// The packaged configuration: one document written beside the sources, compiled into the
// executable as text and read into these values once at start.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::config {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  std::string title_bar_style;
  bool hidden_title = false;
};

struct AssetProtocolConfig {
  bool enable = false;
  std::vector<std::string> scope;  // path patterns: "$VAR/**", "/abs/**", exact paths
  bool library_media = false;      // media files of library jobs are also in scope
};

struct SecurityConfig {
  std::string csp;  // sent with every page of the interface
  AssetProtocolConfig asset_protocol;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS addresses of the update manifest
  std::string pubkey;  // Base64 of a minisign public-key file (comment line, key line)
};

struct FileAssociation {
  std::string ext;
  std::string name;
  std::string description;
  std::string role;
  std::string mime_type;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;  // with a trailing "/"
  std::vector<WindowConfig> windows = {};
  SecurityConfig security;
  UpdaterConfig updater;
  std::vector<std::string> external_bin;
  std::vector<std::string> icons;
  std::vector<FileAssociation> file_associations = {};
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The document as stored in the executable; the MCP mode reads its "version" from it.
std::string_view config_document();

Result<AppConfig> parse_app_config(std::string_view document);

// The embedded document's values, read once. The document is checked by the tests, so a
// failure here means a broken build; it ends the process through an exception.
const AppConfig& app_config();

PackageInfo package_info(const AppConfig& config);

}  // namespace tolvanmere::config
