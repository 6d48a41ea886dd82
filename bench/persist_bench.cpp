// Storing a long transcript: 20,000 segments of ten words each, written with the full-text
// triggers in place, first into an empty job and then over the job's earlier segments.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "persist_figures.hpp"

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "persist-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(pattern.data());
  tolvanmere::bench::print_persist_figures(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
