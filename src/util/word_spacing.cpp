#include "util/word_spacing.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace tolvanmere::util {
namespace {

bool is_ideographic(UChar32 c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

UChar32 first_char(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  return c;
}

UChar32 last_char(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  return c;
}

}  // namespace

void push_word_with_space(std::string& text, std::string_view word) {
  if (word.empty()) return;
  if (!text.empty() && !(is_ideographic(last_char(text)) && is_ideographic(first_char(word)))) {
    text += ' ';
  }
  text += word;
}

}  // namespace tolvanmere::util
