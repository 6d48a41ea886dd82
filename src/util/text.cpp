/*
 * Trims, lower-cases, repairs and escapes UTF-8 text without keeping any state. The Unicode
 * trimmers step over whole characters from either end with one shared test, space_at, and the
 * functions returning views point into the caller's text, which must outlive them. Ill-formed
 * bytes stop the Unicode trimmers and stay in place, while to_valid_utf8 replaces them with
 * U+FFFD.
 */
#include "util/text.hpp"

#include "util/json_strict.hpp"

#include <cstddef>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvanmere::util {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The length in bytes of the white-space character that starts at `at`, or 0. Every
// White_Space character takes at most three bytes in UTF-8; an overlong form of one is
// ill-formed and no space.
std::size_t space_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  if ((lead & 0xE0) == 0xC0 && continuation(at + 1)) {
    char32_t c = (char32_t(lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    // The bytes C0 A0 decode to 0x20, but two bytes must hold at least 0x80, so they are no space.
    return c >= 0x80 && is_white_space(c) ? 2 : 0;
  }
  if ((lead & 0xF0) == 0xE0 && continuation(at + 1) && continuation(at + 2)) {
    char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(at + 1) & 0x3F) << 6) |
                 (byte(at + 2) & 0x3F);
    return c >= 0x800 && is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// The start of the UTF-8 character that ends just before `end`.
std::size_t char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Three bytes back are enough for a space. In a four-byte character this stops on a continuation
  // byte, for which space_at gives 0, so trimming ends there. end must be above 0.
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return start;
}

}  // namespace

std::string_view trim_unicode_space_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t width = space_at(text, begin);
    if (width == 0) break;
    begin += width;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = char_start_before(text, end);
    // The width must fill the gap exactly: a space followed by a stray 0x80 gives 1 against 2, and
    // nothing is trimmed.
    if (space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

std::string trimmed(std::string_view text) {
  return std::string(trim_unicode_space(text));
}

std::string_view trim_ascii_start(std::string_view text, std::string_view space) {
  const std::size_t first = text.find_first_not_of(space);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_ascii(std::string_view text, std::string_view space) {
  text = trim_ascii_start(text, space);
  // find_last_not_of gives npos for an empty view, and npos + 1 wraps to 0, so the result is
  // empty.
  return text.substr(0, text.find_last_not_of(space) + 1);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // The root locale makes the result independent of the user's language: "I" becomes "i" even
  // under a Turkish locale.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(cp));
  out.append(bytes, length);
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length > 0 && i + length <= text.size() &&
        json_strict::valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // One U+FFFD per bad byte, moving on by a single byte so that a good character right after
      // it is kept: a cut-off E2 82 becomes two of them.
      append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string escape_markup(std::string_view text, MarkupQuotes quotes) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an inserted entity is never escaped again. Bytes of
  // multi-byte characters are 0x80 or above and match no case.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == MarkupQuotes::escape ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tolvanmere::util
