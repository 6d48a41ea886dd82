// Seeds the assistant test library in the application's data folder (from XDG_DATA_HOME):
// assistant_seed_library <segments of the finished job>.
#include <cstdio>
#include <cstdlib>

#include "assistant/seed_library.hpp"
#include "db/library.hpp"
#include "util/paths.hpp"

int main(int argc, char** argv) {
  int segments = argc > 1 ? std::atoi(argv[1]) : 20;
  auto conn = tolvanmere::db::open_library_database(tolvanmere::util::app_data_dir());
  if (!conn) {
    std::fprintf(stderr, "open library: %s\n", conn.error().text().c_str());
    return 1;
  }
  if (auto seeded = tolvanmere::testing::seed_assistant_library(*conn, segments); !seeded) {
    std::fprintf(stderr, "seed library: %s\n", seeded.error().text().c_str());
    return 1;
  }
  return 0;
}
