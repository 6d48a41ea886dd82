#pragma once
// File names are bytes; the page, JSON and the library's text columns hold only UTF-8 text. A
// name that is not valid UTF-8 (a Latin-1 name from an older machine or archive) is held there
// as a "file://" address with its other bytes percent-escaped, which reads back as the same
// bytes, and is shown with each of those bytes read as Latin-1.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// `path` unchanged when it is valid UTF-8; else "file://" followed by `path` with every byte
// outside ASCII letters, digits, "/", "-", "_", ".", "~" percent-escaped.
std::string path_as_text(std::string_view path);

// The bytes `text` stands for: a "file://" address (as path_as_text writes it, or any local
// one a launcher hands over) decoded, anything else unchanged. Such paths are absolute, so no
// plain path starts with "file://". An address with a bad escape or a host stays as given.
std::string path_from_text(std::string_view text);

// `name` to be shown: valid UTF-8 stays; each byte outside well-formed UTF-8 is read as the
// Latin-1 character of that value, so "m\xf8te" reads "møte".
std::string readable_name(std::string_view name);

}  // namespace tolvanmere::util
