/*
 * Turns the embedded JSON document into an AppConfig. Small readers each convert one part and
 * report a missing or mistyped member by throwing; parse_app_config is the one place that turns
 * those exceptions into a Result. app_config then keeps a single parsed copy for the whole
 * process, and package_info derives its values from a config passed in.
 */
#include "config/app_config.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace tolvanmere::config {

// Generated at build time from app_config.json.
std::string_view config_document_bytes();

namespace {

using nlohmann::json;

// Members read with at are required. Those read with value fall back to the given default when
// absent, but one that is present with the wrong type still throws.
WindowConfig window_from_json(const json& j) {
  return WindowConfig{
      .label = j.at("label").get<std::string>(),
      .title = j.at("title").get<std::string>(),
      .width = j.at("width").get<int>(),
      .height = j.at("height").get<int>(),
      .min_width = j.at("minWidth").get<int>(),
      .min_height = j.at("minHeight").get<int>(),
      .resizable = j.value("resizable", true),
      .title_bar_style = j.value("titleBarStyle", std::string("Visible")),
      .hidden_title = j.value("hiddenTitle", false),
  };
}

// Only libraryMedia may be left out, and it then stays off.
SecurityConfig security_from_json(const json& j) {
  const json& asset = j.at("assetProtocol");
  return SecurityConfig{
      .csp = j.at("csp").get<std::string>(),
      .asset_protocol = {.enable = asset.at("enable").get<bool>(),
                         .scope = asset.at("scope").get<std::vector<std::string>>(),
                         .library_media = asset.value("libraryMedia", false)},
  };
}

FileAssociation association_from_json(const json& j) {
  return FileAssociation{
      .ext = j.at("ext").get<std::string>(),
      .name = j.at("name").get<std::string>(),
      .description = j.at("description").get<std::string>(),
      .role = j.at("role").get<std::string>(),
      .mime_type = j.at("mimeType").get<std::string>(),
  };
}

// Adds a slash only where none ends the text: "x" becomes "x/", while "x/" is unchanged.
std::string with_trailing_slash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

// The initializers must follow the declaration order of AppConfig. The windows and file
// associations are skipped here, start empty and are filled by the loops below, in document order.
AppConfig config_from_json(const json& doc) {
  const json& updater = doc.at("plugins").at("updater");
  AppConfig config{
      .product_name = doc.at("productName").get<std::string>(),
      .version = doc.at("version").get<std::string>(),
      .identifier = doc.at("identifier").get<std::string>(),
      .dev_url = with_trailing_slash(doc.at("build").at("devUrl").get<std::string>()),
      .security = security_from_json(doc.at("app").at("security")),
      .updater = {.endpoints = updater.at("endpoints").get<std::vector<std::string>>(),
                  .pubkey = updater.at("pubkey").get<std::string>()},
      .external_bin = doc.at("bundle").at("externalBin").get<std::vector<std::string>>(),
      .icons = doc.at("bundle").at("icon").get<std::vector<std::string>>(),
  };
  for (const json& window : doc.at("app").at("windows")) {
    config.windows.push_back(window_from_json(window));
  }
  for (const json& association : doc.at("bundle").at("fileAssociations")) {
    config.file_associations.push_back(association_from_json(association));
  }
  return config;
}

}  // namespace

std::string_view config_document() {
  return config_document_bytes();
}

Result<AppConfig> parse_app_config(std::string_view document) {
  try {
    // The parsed document is a temporary that lives until this statement ends, long enough because
    // the config returned holds copies.
    return config_from_json(json::parse(document));
  } catch (const json::exception& e) {
    return fail(std::string("read configuration document: ") + e.what());
  }
}

const AppConfig& app_config() {
  // Initialized on the first call, with concurrent callers waiting for it. If the parse fails the
  // exception leaves the variable uninitialized, so a later call would try again.
  static const AppConfig config = [] {
    auto parsed = parse_app_config(config_document());
    if (!parsed) throw std::runtime_error(parsed.error().text());
    return std::move(*parsed);
  }();
  return config;
}

// Only the name and version follow the configuration; the other values are fixed here.
PackageInfo package_info(const AppConfig& config) {
  return PackageInfo{
      .name = config.product_name,
      .version = config.version,
      .authors = "",
      .description = "Tolvanmere — offline-first transcription studio",
      .package_name = "tolvanmere-offline",
  };
}

}  // namespace tolvanmere::config
