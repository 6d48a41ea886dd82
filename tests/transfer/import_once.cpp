// One bundle import in a process of its own, for tests that kill it part-way:
// import_once LIBRARY_FILE IMPORTED_DIR BUNDLE. Prints "started" before the import begins.
#include <cstdio>
#include <memory>

#include "db/library.hpp"
#include "transfer/bundle_import.hpp"

int main(int argc, char** argv) {
  using namespace tolvanmere;
  if (argc != 4) return 2;
  auto opened = db::open_library(argv[1]);
  if (!opened) return 1;
  auto db = std::make_shared<db::DbState>(std::move(*opened));
  transfer::ImportVnkRequest request;
  request.path = argv[3];
  std::printf("started\n");
  std::fflush(stdout);
  auto done = transfer::run_bundle_import(
      {request, db, std::make_shared<transfer::CancelToken>(), nullptr, argv[2]});
  return done ? 0 : 1;
}
