#pragma once
// The one test of whether a model file is in place, shared by the install state and the
// download: a regular file of non-zero length, symbolic links followed.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvanmere::models {

// The file's length when `path` (links followed) is a regular file of non-zero length.
std::optional<std::uintmax_t> complete_model_file_size(const std::filesystem::path& path);

inline bool is_complete_model_file(const std::filesystem::path& path) {
  return complete_model_file_size(path).has_value();
}

}  // namespace tolvanmere::models
