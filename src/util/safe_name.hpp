#pragma once
// One rule that turns a job's or a media file's name into a single file-name component.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvanmere::util {

// Trims Unicode white space, writes "_" for each of " * / : < > ? \ | and each control character
// (U+0000-U+001F, U+007F-U+009F), then drops trailing dots and spaces; "transcript" when nothing
// is left. Never empty, never a path separator, "." or "..".
std::string sanitize_file_name(std::string_view name);

// The longest name, in bytes, that the file system of `folder` takes for one component
// (kUsualFileNameLimit where it does not say).
inline constexpr std::size_t kUsualFileNameLimit = 255;
std::size_t file_name_limit(const std::filesystem::path& folder);

// `stem` followed by `suffix` (an extension, say), the stem cut at the end of a user-perceived
// character so that the whole fits in `limit` bytes; trailing dots and spaces of a cut stem are
// dropped.
std::string fit_file_name(std::string_view stem, std::string_view suffix, std::size_t limit);

}  // namespace tolvanmere::util
