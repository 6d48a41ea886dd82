#pragma once
// Text helpers for UTF-8 strings.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// `text` without the characters of the Unicode White_Space property at either end (tab, line
// breaks, space, next line, no-break space, the U+2000 spaces, ideographic space and the rest).
// Bytes that are not well-formed UTF-8 are kept.
std::string_view trim_unicode_space(std::string_view text);
// The same trimming at one end only.
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// The full Unicode lower-case mapping of `text` (root locale), so "Ä" and "ẞ" lower as they
// should; ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// Appends code point `cp` to `out` as UTF-8; a value that is no scalar value becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// `text` with each byte that is not part of well-formed UTF-8 replaced by U+FFFD, as a path
// from the file system is shown when it is not valid text.
std::string to_valid_utf8(std::string_view text);

}  // namespace tolvanmere::util
