#include "models/model_files.hpp"

#include <system_error>

namespace tolvanmere::models {

std::optional<std::uintmax_t> complete_model_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return std::nullopt;
  return size;
}

}  // namespace tolvanmere::models
