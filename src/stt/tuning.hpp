#pragma once
// Tuning variables of the speech engines, read afresh where they are used. A value that is not
// valid UTF-8 counts as unset; one that does not parse leaves the caller's default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanmere::stt {

std::optional<std::string> env_text(std::string_view name);

// "false" in any letter case or "0" is off, any other value on.
std::optional<bool> env_flag(std::string_view name);

// A decimal float exactly as written (an optional leading "+", no white space); values that are
// not finite are refused, since no threshold compares sensibly with them.
std::optional<float> env_float(std::string_view name);

// Decimal digits with an optional leading "+".
std::optional<std::uint32_t> env_unsigned(std::string_view name);

}  // namespace tolvanmere::stt
