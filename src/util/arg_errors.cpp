#include "util/arg_errors.hpp"

#include <fmt/format.h>

namespace tolvanmere::util {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

}  // namespace tolvanmere::util
