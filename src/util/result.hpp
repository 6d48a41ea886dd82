#pragma once
// Failures are values: a text that starts with the step that failed and ends with the cause.
#include <expected>
#include <string>

namespace tolvanmere {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tolvanmere
