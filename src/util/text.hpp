#pragma once
// Text helpers for UTF-8 strings.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without the characters of the Unicode White_Space property at either end (tab, line
// breaks, space, next line, no-break space, the U+2000 spaces, ideographic space and the rest).
// Bytes that are not well-formed UTF-8 are kept.
std::string_view trim_unicode_space(std::string_view text);
// The same trimming at one end only.
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);
// A copy of `trim_unicode_space(text)`, for callers that keep the text.
std::string trimmed(std::string_view text);

// The white space of isspace in the "C" locale: space, tab, line feed, vertical tab, form feed and
// carriage return. Machine-written text (reports of tools, files under /proc, header fields)
// trims this set, or the narrower one its format names.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// `text` without the bytes of `space` at either end, or at its start only.
std::string_view trim_ascii(std::string_view text, std::string_view space = kAsciiSpace);
std::string_view trim_ascii_start(std::string_view text, std::string_view space = kAsciiSpace);

// The full Unicode lower-case mapping of `text` (root locale), so "Ä" and "ẞ" lower as they
// should; ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// Appends code point `cp` to `out` as UTF-8; a value that is no scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// `text` with each byte that is not part of well-formed UTF-8 replaced by U+FFFD, as a path
// from the file system is shown when it is not valid text.
std::string to_valid_utf8(std::string_view text);

// `text` with "&", "<" and ">" written as character references, as XML and WebVTT text need;
// `quotes` also writes '"' as "&quot;", for a value inside a double-quoted attribute.
enum class MarkupQuotes { keep, escape };
std::string escape_markup(std::string_view text, MarkupQuotes quotes = MarkupQuotes::keep);

}  // namespace tolvanmere::util
