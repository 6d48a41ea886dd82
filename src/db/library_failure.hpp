#pragma once
// Why the library cannot be opened or written, as kinds of errors that callers tell the user:
// SQLite's own result code kept on the errors of the SQLite layer, and the user's words for a
// failing disk under the library.
#include <string>

#include "util/result.hpp"

namespace tolvanmere::db {

// Why a library cannot be opened (kind of the error): made by a newer program; damaged (not a
// database, pages that do not read, no version recorded); not readable or writable by this user;
// open in another copy of the program (library_lock.hpp); on a disk that fails.
enum class LibraryFailure { newer_schema, damaged, unreadable, held, disk };

// SQLite's own (extended) result code, kept as the kind of the errors the SQLite layer makes,
// for the callers that tell a damaged file from a failing disk.
enum class SqliteResult : int {};

// The error of a failed SQLite call: sqlite_error_code's code, `rc` as its kind, and `text`.
Error sqlite_error(int rc, std::string text);

// Whether a failure came from the disk under the library: a read or write the system failed, no
// room left, a file that may no longer be written or opened.
bool disk_failure(const Error& error);

// The first line of a told disk failure: the library's disk cannot be written and nothing after
// the failure was saved, with what to do, by the failure's code (disk_full: free space).
std::string disk_failure_words(ErrorCode code);

// `cause` told in those words: its code kept (io for a file that no longer opens), the kind
// LibraryFailure::disk, and its own text after the words, in brackets, for the details and the
// log. A failure told already is returned as it is.
Error told_disk_failure(Error cause);

}  // namespace tolvanmere::db
