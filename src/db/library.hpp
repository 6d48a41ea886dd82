#pragma once
// Opening the library database: the sqlite-vec extension, the connection with its settings and
// the schema steps (Parts 4.201, 1.111).
#include <filesystem>

#include "db/sqlite.hpp"

namespace tolvanmere::db {

inline constexpr const char* kLibraryFileName = "library.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;

// Loads vec0.so (util::executable_dir()/vec0.so, else the file named by TOLVANMERE_VEC0_PATH)
// and registers its `vec0` module as an automatic extension, so that every connection opened
// afterwards has it. Works once per process; later calls return the first outcome.
// Error: "register sqlite-vec: " followed by what failed.
Status register_sqlite_extensions();

// Opens (creating when missing) one connection with the library's settings: read-write, URI
// names, SQLite's multi-thread mode (no connection mutex: DbState serialises every use),
// extended result codes, busy timeout 5000 ms, then the pragma batch (WAL, synchronous NORMAL,
// foreign keys on). Runs no schema step. Errors: "register sqlite-vec: ...",
// "open sqlite {path}: ...", "set pragmas: ...".
Result<Connection> open_connection(const std::filesystem::path& file);

// open_connection, then the schema steps (run_migrations), then the info record "sqlite ready"
// with the field `db`. On failure the connection is closed and the step's text returned.
Result<Connection> open_library(const std::filesystem::path& file);

// The start-up entry: creates `app_data_dir` with its parents ("create app data dir {}: {}")
// and opens `app_data_dir/library.sqlite3` with open_library.
Result<Connection> open_library_database(const std::filesystem::path& app_data_dir);

}  // namespace tolvanmere::db
