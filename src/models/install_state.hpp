#pragma once
// The models directory and whether a model's files are installed in it. No other code builds a
// model path.
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::models {

// TOLVANMERE_MODELS_DIR (trimmed) when it is set and not blank, else "models" in the application
// data directory. Created with its parents when missing. Errors: "app_data_dir: {}",
// "create models dir: {}".
Result<std::filesystem::path> models_dir();

// True when every file of the model's bundle is a regular file of non-zero length in the models
// directory (links followed). An id the catalogue lacks is not installed (false). Errors only
// when the models directory cannot be resolved or created.
Result<bool> model_is_downloaded(std::string_view id);

// The full path of the entry's file when it exists and is not a directory (its length is not
// looked at); none for an unknown id, an unusable models directory or a missing file.
std::optional<std::filesystem::path> installed_model_path(std::string_view id);

// The catalogue file of the model in the models directory. Texts: "unknown model {}", the
// models directory's, "{} not downloaded (expected at {})".
Result<std::filesystem::path> model_file_for(std::string_view model_id);

}  // namespace tolvanmere::models
