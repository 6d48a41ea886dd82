/*
 * Finds the folder that holds the model files and tells from the files in it whether a model can
 * be used. An override in the environment takes the place of the application's data folder and
 * also relaxes the size check. model_install_state folds the states of a bundle's files into one,
 * and model_is_downloaded and model_file_for build on that answer, while installed_model_path
 * looks at a single file without it.
 */
#include "models/install_state.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "models/catalogue.hpp"
#include "models/model_files.hpp"
#include "util/fd_io.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace tolvanmere::models {

namespace fs = std::filesystem;

namespace {

// Unset and blank both give an empty view. The view points into the environment's own storage, so
// it must be used before the variable is changed.
std::string_view models_dir_override() {
  const char* override_dir = std::getenv("TOLVANMERE_MODELS_DIR");
  return override_dir ? util::trim_unicode_space(override_dir) : "";
}

}  // namespace

Result<fs::path> models_dir() {
  fs::path dir;
  std::string_view trimmed = models_dir_override();
  if (!trimmed.empty()) {
    dir = fs::path(std::string(trimmed));
  } else {
    fs::path data = util::app_data_dir();
    // A relative path would depend on the folder the program was started in, so it is refused; the
    // override is taken as given.
    if (!data.is_absolute()) {
      return fail("app_data_dir: " + data.string() + " is not an absolute path");
    }
    dir = data / "models";
  }
  std::error_code ec;
  // Asking for the folder also creates it, so even a plain state query can write to the disk and
  // can fail here.
  fs::create_directories(dir, ec);
  if (ec) return fail(util::write_failure("create models dir", ec.value()));
  // create_directories answers success when a file of that name is in the way.
  if (!fs::is_directory(dir, ec)) {
    return fail("create models dir: " + std::make_error_code(std::errc::not_a_directory).message());
  }
  return dir;
}

// None means that no size is demanded. The order matters: a size declared by the deployment comes
// first and so holds even with an override folder, where the other models go unchecked.
std::optional<std::uint64_t> required_file_size(const ModelSpec& spec) {
  if (declared_by_deployment(spec)) return spec.size_bytes;
  if (!models_dir_override().empty()) return std::nullopt;
  // A model with a file that has no published digest is put together by hand, from whatever
  // export its owner has: none of its files is held to a size.
  for (const ModelSpec& file : model_bundle(bundle_owner(spec.id))) {
    if (file.sha256.empty()) return std::nullopt;
  }
  return known_file_size(spec);
}

// The worst file decides: unusable returns at once, then incomplete, then missing. A bundle with
// one file incomplete and another missing is incomplete. An id without a bundle counts as missing,
// not as an error.
Result<ModelFileState> model_install_state(std::string_view id) {
  auto bundle = model_bundle(id);
  if (bundle.empty()) return ModelFileState::missing;
  bool incomplete = false, missing = false;
  for (const ModelSpec& spec : bundle) {
    auto dir = TRY(models_dir());
    switch (model_file_state(dir / spec.filename, required_file_size(spec))) {
      case ModelFileState::unusable:
        return ModelFileState::unusable;
      case ModelFileState::incomplete:
        incomplete = true;
        break;
      case ModelFileState::missing:
        missing = true;
        break;
      case ModelFileState::ready:
        break;
    }
  }
  if (incomplete) return ModelFileState::incomplete;
  return missing ? ModelFileState::missing : ModelFileState::ready;
}

// A failure to get the models folder is passed on as an error, so false means only that the model
// is not ready.
Result<bool> model_is_downloaded(std::string_view id) {
  return TRY(model_install_state(id)) == ModelFileState::ready;
}

std::optional<fs::path> installed_model_path(std::string_view id) {
  auto spec = find_model_spec(id);
  if (!spec) return std::nullopt;
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / spec->get().filename;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  // Existence is enough here: no size is compared, so a partly written file is returned too. A
  // link is followed, and one with no target counts as absent. Errors end as none.
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  return path;
}

Result<std::filesystem::path> model_file_for(std::string_view model_id) {
  auto spec = models::find_model_spec(model_id);
  if (!spec) return fail(fmt::format("unknown model {}", model_id));
  auto dir = TRY(models::models_dir());
  std::filesystem::path path = dir / spec->get().filename;
  // The state covers the whole bundle although only the path of this model's own file is returned,
  // so a missing companion file makes the call fail as well.
  switch (TRY(models::model_install_state(model_id))) {
    case ModelFileState::ready:
      return path;
    case ModelFileState::incomplete:
    case ModelFileState::unusable:
      return fail(ErrorCode::unavailable, std::string(kDamagedModelText));
    case ModelFileState::missing:
      break;
  }
  return fail(fmt::format("{} not downloaded (expected at {})", model_id, path.string()));
}

}  // namespace tolvanmere::models
