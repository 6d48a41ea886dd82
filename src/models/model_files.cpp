#include "models/model_files.hpp"

#include <system_error>

namespace tolvanmere::models {

namespace fs = std::filesystem;

std::optional<std::uintmax_t> complete_model_file_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0) return std::nullopt;
  return size;
}

ModelFileState model_file_state(const fs::path& path, std::optional<std::uint64_t> known_size) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return ModelFileState::missing;
  if (!fs::is_regular_file(status)) return ModelFileState::unusable;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0) return ModelFileState::missing;
  if (known_size && size != *known_size) return ModelFileState::incomplete;
  return ModelFileState::ready;
}

}  // namespace tolvanmere::models
