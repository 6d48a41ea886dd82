#pragma once
// Reading tuning switches and numbers from the environment. A value that is not valid UTF-8 counts
// as unset; one that does not parse gives none, so the caller keeps its default.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvanmere::util {

std::optional<std::string> env_text(const char* name);

// Exactly "0" or "false" in any letter case (no trimming) is off; every other set value is on.
std::optional<bool> env_flag(const char* name);
// The same rule, with `default_on` when unset.
bool env_flag(const char* name, bool default_on);

// A decimal floating-point number written exactly (an optional "+", no white space); "nan" and
// "inf" count as numbers.
std::optional<double> env_decimal(const char* name);

// As env_decimal, refusing values that are not finite, since no threshold compares sensibly with
// them.
std::optional<float> env_float(const char* name);

// Decimal digits with an optional leading "+".
std::optional<std::uint32_t> env_unsigned(const char* name);

}  // namespace tolvanmere::util
