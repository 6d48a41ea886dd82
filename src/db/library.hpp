#pragma once
// Opening the library database: the sqlite-vec extension, the connection with its settings and
// the schema steps (Parts 4.201, 1.111).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/library_lock.hpp"
#include "db/sqlite.hpp"

namespace tolvanmere::db {

inline constexpr const char* kLibraryFileName = "library.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;

// Loads vec0.so (util::executable_dir()/vec0.so, else the file named by TOLVANMERE_VEC0_PATH)
// and registers its `vec0` module as an automatic extension, with the words index's tokenizer
// (words_tokenizer.hpp), so that every connection opened afterwards has both. Works once per
// process; later calls return the first outcome. Error: "register sqlite-vec: " followed by what
// failed.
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

// Why the library in `app_data_dir` cannot be opened, seen without writing to it: an error in
// the user's words (what is wrong, that nothing was changed, what to do; the failing step after
// them, in brackets), of a LibraryFailure kind: a file that is not readable and writable by this
// user, damaged (not a database, or no version recorded) or made by a newer program. None when
// it is missing (a start makes it) or when none of these stops it.
std::optional<Error> library_refusal(const std::filesystem::path& app_data_dir);

// As library_refusal, also when a live process on another machine holds the library's lock
// (held_library_text), for a process that would start the program for it.
std::optional<Error> library_refusal_for_launch(const std::filesystem::path& app_data_dir);

// The refusal text (newer_library_text) when the library in `app_data_dir` was made by a newer
// program; none when it was not, or when it is missing or unreadable.
std::optional<std::string> newer_library_refusal(const std::filesystem::path& app_data_dir);

// The start-up entry: creates `app_data_dir` with its parents, private to the user ("create app
// data dir {}: {}"), refuses what library_refusal refuses, and opens
// `app_data_dir/library.sqlite3` with open_library, the file (and with it the journal files
// SQLite makes beside it) readable by the user only. A failure of the opening itself is told
// like library_refusal's (damaged, unreadable, on a failing disk).
Result<Connection> open_library_database(const std::filesystem::path& app_data_dir);

// What every change to a library opened read-only is refused with.
inline constexpr std::string_view kReadOnlyRefusal =
    "The library is open read-only, because its folder cannot keep a second copy of Tolvanmere "
    "out, so nothing can be changed or added and nothing was changed. To work in the library, "
    "move its folder to a disk of this computer and start Tolvanmere again.";

// Opens the library in `app_data_dir` without writing to it, for a folder where the library's
// lock cannot keep a second opener out: refuses what library_refusal refuses, a missing library
// and one that would need schema steps (both LibraryFailure::unreadable, in the user's words);
// runs no schema step and changes no setting of the file. Every change through the connection
// fails (SQLITE_READONLY); from then on refused_read_only tells those failures.
Result<Connection> open_library_read_only(const std::filesystem::path& app_data_dir);

// Whether this process opened its library with open_library_read_only.
bool library_read_only();
// Whether `error` is a change refused because this process opened its library read-only.
bool refused_read_only(const Error& error);
// The refusal in the user's words (kReadOnlyRefusal), code unavailable.
Error read_only_refusal();

}  // namespace tolvanmere::db
