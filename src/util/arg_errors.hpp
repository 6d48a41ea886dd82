#pragma once
// The text of a refused command argument, one form for the command table's own checks and for
// the modules whose command bodies refuse an argument after reading it.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
// The step of that text, "invalid args `{key}` for command `{command}`", for a failure passed on.
std::string invalid_args_step(std::string_view key, std::string_view command);

}  // namespace tolvanmere::util
