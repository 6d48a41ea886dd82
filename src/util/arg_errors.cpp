/*
 * Builds the texts for bad command arguments; the longer form starts with the shorter one, then
 * adds a colon and the message.
 */
#include "util/arg_errors.hpp"

#include <fmt/format.h>

namespace tolvanmere::util {

std::string invalid_args_step(std::string_view key, std::string_view command) {
  return fmt::format("invalid args `{}` for command `{}`", key, command);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("{}: {}", invalid_args_step(key, command), message);
}

}  // namespace tolvanmere::util
