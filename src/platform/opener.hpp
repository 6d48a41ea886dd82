#pragma once
// Opening web and mail addresses, files and folders with the user's default programs.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_bridge.hpp"
#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

// Whether the calling window may reach an address or a file through a service (the command's
// scopes). Called on the main thread.
struct ServiceScopes {
  std::function<bool(const std::string& command, const std::string& window_label,
                     std::string_view url)>
      url;
  std::function<bool(const std::string& command, const std::string& window_label,
                     const std::filesystem::path& file)>
      path;
};

// Only well-formed http, https and mailto addresses leave the application.
Status check_outside_url(std::string_view url);

// Hands an address to the desktop's default program without waiting for it.
void open_with_default_program(const std::string& uri);
// The same for an absolute file path; fails when the path cannot be written as a file address.
Status open_file_with_default_program(const std::filesystem::path& path);

// "plugin:opener|open_url" {url}, "|open_path" {path} and "|reveal_item_in_dir" {paths}. The
// page cannot choose the program ("with" must be absent or null). Revealing asks the file
// manager to select the items and otherwise opens their folders.
void register_opener_services(Router& router, ServiceScopes scopes, Opener open_uri);

}  // namespace tolvanmere::platform
