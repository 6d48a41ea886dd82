#pragma once
// The characters of UTF-8 text with the bytes each takes.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvanmere::util {

struct Utf8Char {
  char32_t c = 0;  // U+FFFD where the bytes are not well-formed UTF-8
  std::size_t begin = 0;
  std::size_t end = 0;  // exclusive
  bool valid = true;    // false for bytes that are not well-formed UTF-8
};

// Every character of `text` in order; a run of bytes that is not well-formed counts as one.
std::vector<Utf8Char> utf8_chars(std::string_view text);

}  // namespace tolvanmere::util
