#pragma once
// Stand-ins for catalogue model files, for tests whose models are never loaded: where the program
// requires a file of a known size, the stand-in has that size (a sparse file, so no disk is spent),
// so that it is not taken for a damaged copy; elsewhere it holds the given bytes.
#include <filesystem>
#include <string>

#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

inline void place_model_stand_in(const std::filesystem::path& dir, const models::ModelSpec& spec,
                                 const std::string& content = "weights") {
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / spec.filename;
  write_file(path, content);
  if (auto size = models::required_file_size(spec)) std::filesystem::resize_file(path, *size);
}

}  // namespace tolvanmere::testing
