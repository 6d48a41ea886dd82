#pragma once
// Fresh identifiers and the wall clock in the unit every stored timestamp uses.
#include <cstdint>
#include <string>

namespace tolvanmere::util {

// The current UTC time in Unix milliseconds.
std::int64_t now_unix_ms();

// A version-4 UUID from the system's random source, in lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace tolvanmere::util
