/*
 * Reads the system clock and libuuid's random generator to give millisecond timestamps and UUID
 * text.
 */
#include "util/ids.hpp"

#include <uuid/uuid.h>

#include <chrono>

namespace tolvanmere::util {

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string new_uuid_v4() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // Holds 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

}  // namespace tolvanmere::util
