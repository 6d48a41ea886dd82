#pragma once
// The one test of whether a model file is in place, shared by the install state and the
// download: a regular file of non-zero length, symbolic links followed, and of its known size
// when one is known.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvanmere::models {

// The file's length when `path` (links followed) is a regular file of non-zero length.
std::optional<std::uintmax_t> complete_model_file_size(const std::filesystem::path& path);

inline bool is_complete_model_file(const std::filesystem::path& path) {
  return complete_model_file_size(path).has_value();
}

enum class ModelFileState {
  missing,     // nothing there, an empty file or a folder
  ready,       // a regular file, of its known size when one is known
  incomplete,  // a regular file of another size than the known one (cut short or damaged)
  unusable,    // something that is no file: a pipe, a device, a socket
};

// The state of `path` (links followed) against `known_size`. Never opens the file, so a pipe
// cannot block the caller.
ModelFileState model_file_state(const std::filesystem::path& path,
                                std::optional<std::uint64_t> known_size);

// The words for a file in the incomplete or unusable state, the same wherever it is found.
inline constexpr std::string_view kDamagedModelText =
    "The model file is incomplete or damaged. Download it again.";

}  // namespace tolvanmere::models
