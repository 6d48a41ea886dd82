#pragma once
// File choosers and message boxes. None of them blocks the main loop: the answer arrives later.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/web_bridge.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string title;
  std::string default_path;
};

// Reads {options: {multiple, directory, filters, title, defaultPath}} of "plugin:dialog|open" or
// {options: {title, defaultPath, filters}} of "plugin:dialog|save"; absent or null keys take
// their defaults.
Result<FileDialogRequest> read_dialog_request(std::string_view service, const nlohmann::json& args,
                                              bool save);

// A file name pattern that matches the extension in any letter case: "wav" -> "*.[wW][aA][vV]".
std::string extension_pattern(std::string_view extension);

// "plugin:dialog|open" and "plugin:dialog|save", answered when the user closes the chooser: a
// path, a list of paths (multiple) or null when cancelled.
void register_dialog_services(Router& router);

// An information box with one OK button; returns at once.
void show_message(const std::string& title, const std::string& text);

}  // namespace tolvanmere::platform
