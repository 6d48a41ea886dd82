#include "models/install_state.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "models/catalogue.hpp"
#include "models/model_files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace tolvanmere::models {

namespace fs = std::filesystem;

Result<fs::path> models_dir() {
  fs::path dir;
  const char* override_dir = std::getenv("TOLVANMERE_MODELS_DIR");
  std::string_view trimmed = override_dir ? util::trim_unicode_space(override_dir) : "";
  if (!trimmed.empty()) {
    dir = fs::path(std::string(trimmed));
  } else {
    fs::path data = util::app_data_dir();
    if (!data.is_absolute()) {
      return fail("app_data_dir: " + data.string() + " is not an absolute path");
    }
    dir = data / "models";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create models dir: " + ec.message());
  // create_directories answers success when a file of that name is in the way.
  if (!fs::is_directory(dir, ec)) {
    return fail("create models dir: " + std::make_error_code(std::errc::not_a_directory).message());
  }
  return dir;
}

Result<bool> model_is_downloaded(std::string_view id) {
  auto bundle = model_bundle(id);
  if (bundle.empty()) return false;
  for (const ModelSpec& spec : bundle) {
    auto dir = TRY(models_dir());
    if (!is_complete_model_file(dir / spec.filename)) return false;
  }
  return true;
}

std::optional<fs::path> installed_model_path(std::string_view id) {
  auto spec = find_model_spec(id);
  if (!spec) return std::nullopt;
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / spec->get().filename;
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  return path;
}

Result<std::filesystem::path> model_file_for(std::string_view model_id) {
  auto spec = models::find_model_spec(model_id);
  if (!spec) return fail(fmt::format("unknown model {}", model_id));
  auto dir = TRY(models::models_dir());
  std::filesystem::path path = dir / spec->get().filename;
  auto downloaded = TRY(models::model_is_downloaded(model_id));
  if (!downloaded) {
    return fail(fmt::format("{} not downloaded (expected at {})", model_id, path.string()));
  }
  return path;
}

}  // namespace tolvanmere::models
