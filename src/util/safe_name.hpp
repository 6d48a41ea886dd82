#pragma once
// One rule that turns a job's or a media file's name into a single file-name component.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// Trims Unicode white space, writes "_" for each of " * / : < > ? \ | and each control character
// (U+0000-U+001F, U+007F-U+009F), then drops trailing dots and spaces; "transcript" when nothing
// is left. Never empty, never a path separator, "." or "..".
std::string sanitize_file_name(std::string_view name);

}  // namespace tolvanmere::util
