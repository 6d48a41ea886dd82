#pragma once
// How the program names an HTTP status in its error texts.
#include <string>

namespace tolvanmere::util {

// "401 Unauthorized", "429 Too Many Requests", "599 <unknown status code>".
std::string http_status_text(long status);

}  // namespace tolvanmere::util
