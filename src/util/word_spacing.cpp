/*
 * Decides on the space between two pieces of text from just the last character of one and the
 * first of the other. needs_space_between also weighs white space and punctuation;
 * push_word_with_space looks only at whether both sides are ideographic.
 */
#include "util/word_spacing.hpp"

#include <cstdint>
#include <string_view>

#include <unicode/utf8.h>

namespace tolvanmere::util {
namespace {

bool is_ideographic(UChar32 c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// `text` must not be empty, as U8_NEXT reads a byte before it checks the length; the callers test
// for that first. Ill-formed bytes give a negative value.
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

bool is_space(UChar32 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000;
}

bool closes(UChar32 c) {
  return std::u32string_view(U".,;:!?)]}\u2019\u201D\u3001\u3002\uFF0C\uFF0E")
             .find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

bool opens(UChar32 c) {
  return std::u32string_view(U"([{\u2018\u201C\u00BF\u00A1").find(static_cast<char32_t>(c)) !=
         std::u32string_view::npos;
}

}  // namespace

bool needs_space_between(std::string_view before, std::string_view after) {
  if (before.empty() || after.empty()) return false;
  const UChar32 last = last_char(before);
  const UChar32 next = first_char(after);
  // Ill-formed bytes at the join count as needing no space.
  if (last < 0 || next < 0 || is_space(last) || is_space(next)) return false;
  if (closes(next) || opens(last)) return false;
  // One ideographic side is not enough to drop the space: "日" and "本" join directly, "日" and "A"
  // do not.
  return !(is_ideographic(last) && is_ideographic(next));
}

void push_word_with_space(std::string& text, std::string_view word) {
  if (word.empty()) return;
  // Punctuation is spaced like a word here, so "Hello" and "," become "Hello ,". An ill-formed end
  // is not ideographic and gets a space too.
  if (!text.empty() && !(is_ideographic(last_char(text)) && is_ideographic(first_char(word)))) {
    text += ' ';
  }
  text += word;
}

}  // namespace tolvanmere::util
