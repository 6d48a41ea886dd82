#pragma once
// The switch rule of the pipeline's environment variables, and their decimal numbers.
#include <optional>
#include <string_view>

namespace tolvanmere::util {

// Unset or not valid UTF-8 gives `default_on`; exactly "0" or "false" in any letter case (no
// trimming) gives off; every other value gives on.
bool env_flag(const char* name, bool default_on);

// The variable as a decimal floating-point number written exactly (an optional "+", no white
// space; "nan" and "inf" count as numbers); none when unset, not valid UTF-8 or not a number.
std::optional<double> env_decimal(const char* name);

}  // namespace tolvanmere::util
