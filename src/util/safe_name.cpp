#include "util/safe_name.hpp"

#include <unicode/utf8.h>

#include "util/text.hpp"

namespace tolvanmere::util {
namespace {

bool forbidden(UChar32 c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  std::string out;
  out.reserve(trimmed.size());
  const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto length = static_cast<int32_t>(trimmed.size());
  for (int32_t i = 0; i < length;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && forbidden(c)) {
      out += '_';
    } else {
      out.append(
          trimmed.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "transcript" : out;
}

}  // namespace tolvanmere::util
