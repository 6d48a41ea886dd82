#pragma once
// The models directory and whether a model's files are installed in it. No other code builds a
// model path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "models/catalogue.hpp"
#include "models/model_files.hpp"
#include "util/result.hpp"

namespace tolvanmere::models {

// TOLVANMERE_MODELS_DIR (trimmed) when it is set and not blank, else "models" in the application
// data directory. Created with its parents when missing. Errors: "app_data_dir: {}",
// "create models dir: {}".
Result<std::filesystem::path> models_dir();

// The size the entry's file must have to count as installed: the size a deployment declared for
// it; else, in the program's own models directory, its known size (catalogue.hpp) when every file
// of its model has a published digest. None otherwise: a directory named by TOLVANMERE_MODELS_DIR
// holds the files of whoever set it up, and a model with an unpublished file is placed by hand.
std::optional<std::uint64_t> required_file_size(const ModelSpec& spec);

// The state of the model's bundle in the models directory: unusable when any file is, else
// incomplete when any file is, else missing when any file is, else ready. An id the catalogue
// lacks is missing. Errors only when the models directory cannot be resolved or created.
Result<ModelFileState> model_install_state(std::string_view id);

// True when the bundle is ready: every file a regular file of non-zero length in the models
// directory (links followed), of its required size when it has one. An id the catalogue lacks is
// not installed (false). Errors only when the models directory cannot be resolved or created.
Result<bool> model_is_downloaded(std::string_view id);

// The full path of the entry's file when it exists and is not a directory (its length is not
// looked at); none for an unknown id, an unusable models directory or a missing file.
std::optional<std::filesystem::path> installed_model_path(std::string_view id);

// The catalogue file of the model in the models directory. Texts: "unknown model {}", the
// models directory's, "{} not downloaded (expected at {})", and kDamagedModelText (code
// unavailable) when a file of the bundle is incomplete or unusable.
Result<std::filesystem::path> model_file_for(std::string_view model_id);

}  // namespace tolvanmere::models
