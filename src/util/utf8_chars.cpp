/*
 * Splits text with ICU's U8_NEXT, which moves the index past each character or ill-formed run and
 * so supplies the end offset.
 */
#include "util/utf8_chars.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace tolvanmere::util {

std::vector<Utf8Char> utf8_chars(std::string_view text) {
  std::vector<Utf8Char> out;
  // Each entry takes at least one byte, so this is enough for any text.
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(begin),
                   static_cast<std::size_t>(i), c >= 0});
  }
  return out;
}

}  // namespace tolvanmere::util
