#pragma once
// Opening the library database: the sqlite-vec extension, the connection with its settings and
// the schema steps (Parts 4.201, 1.111).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/sqlite.hpp"

namespace tolvanmere::db {

inline constexpr const char* kLibraryFileName = "library.sqlite3";
inline constexpr const char* kLibraryLockName = "library.sqlite3.lock";
inline constexpr int kBusyTimeoutMs = 5000;

// The library belongs to one process at a time: an exclusive lock on a file beside it, held for
// the holder's life and let go by the kernel when the holder ends, however it ends. Start-up
// recovery and every write run under it, so a second copy of the program can never mark the
// first one's running job as interrupted.
class LibraryLock {
 public:
  explicit LibraryLock(int fd) : fd_(fd) {}
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  int fd_;
};

// Creates `app_data_dir` (private) and takes the lock on its kLibraryLockName without waiting.
// Null when another process holds it. Errors: "create app data dir {}: {}", "lock {file}: {}".
Result<std::shared_ptr<LibraryLock>> lock_library(const std::filesystem::path& app_data_dir);

// Loads vec0.so (util::executable_dir()/vec0.so, else the file named by TOLVANMERE_VEC0_PATH)
// and registers its `vec0` module as an automatic extension, so that every connection opened
// afterwards has it. Works once per process; later calls return the first outcome.
// Error: "register sqlite-vec: " followed by what failed.
Status register_sqlite_extensions();

// Opens (creating when missing) one connection with the library's settings: read-write, URI
// names, SQLite's multi-thread mode (no connection mutex: DbState serialises every use),
// extended result codes, busy timeout 5000 ms, then the pragma batch (WAL, synchronous NORMAL,
// foreign keys on, secure delete on). Runs no schema step. Errors: "register sqlite-vec: ...",
// "open sqlite {path}: ...", "set pragmas: ...".
Result<Connection> open_connection(const std::filesystem::path& file);

// open_connection, then the schema steps (run_migrations), then the info record "sqlite ready"
// with the field `db`. On failure the connection is closed and the step's text returned.
Result<Connection> open_library(const std::filesystem::path& file);

// The refusal text (newer_library_text) when the library in `app_data_dir` was made by a newer
// program; none when it was not, or when it is missing or unreadable (opening it then says
// why). Reads the file without writing to it, for a process that does not open the library.
std::optional<std::string> newer_library_refusal(const std::filesystem::path& app_data_dir);

// The start-up entry: creates `app_data_dir` with its parents, private to the user ("create app
// data dir {}: {}"), and opens `app_data_dir/library.sqlite3` with open_library, the file (and
// with it the journal files SQLite makes beside it) readable by the user only.
Result<Connection> open_library_database(const std::filesystem::path& app_data_dir);

}  // namespace tolvanmere::db
