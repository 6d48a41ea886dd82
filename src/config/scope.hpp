#pragma once
// Allow lists that limit what a shell service may reach for the page: addresses for the
// opener, files for file reading, opening and the media scheme.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace tolvanmere::config {

struct Scope {
  std::vector<std::string> urls = {};  // "*" matches any run of characters
  // "$VAR/**": the folder and everything below it; "$VAR/**/*": everything below it;
  // anything else: that one path. Variables: $APPDATA, $RESOURCE.
  std::vector<std::string> paths = {};
  bool library_media = false;  // the media files of library jobs
};

struct ScopeContext {
  std::filesystem::path app_data;  // $APPDATA
  std::filesystem::path resource;  // $RESOURCE: the packaged resources' folder
  // Given a path (the real one, or one as it was asked for), whether a library job stores it as
  // its media file.
  std::function<bool(const std::filesystem::path&)> is_library_media;
};

// This installation's folders: the application data folder and the executable's folder.
ScopeContext default_scope_context(
    std::function<bool(const std::filesystem::path&)> is_library_media = {});

bool url_allowed(const Scope& scope, std::string_view url);

// Decided on the file's real path (it must exist), so neither ".." nor a symbolic link can
// lead out of an allowed folder.
bool path_allowed(const Scope& scope, const std::filesystem::path& file,
                  const ScopeContext& context);

// The files the media scheme may serve.
Scope asset_protocol_scope(const AssetProtocolConfig& config);

}  // namespace tolvanmere::config
