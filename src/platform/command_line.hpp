#pragma once
// A user's command line as an argument vector: words split at blanks with the usual quoting
// (single and double quotes, backslash escapes) and nothing expanded, substituted or run. The
// splitting is GLib's; the result goes to the process layer, never to a shell.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::platform {

// "cannot read the command line: {cause}" for unbalanced quotes or an empty line.
Result<std::vector<std::string>> split_command_line(std::string_view line);

// A program name with a slash is used as given; a bare name is looked up on PATH.
Result<std::filesystem::path> find_program(std::string_view name);

}  // namespace tolvanmere::platform
