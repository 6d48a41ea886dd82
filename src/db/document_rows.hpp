#pragma once
// The rows a document import leaves when it does not finish, and the library file's log, for the
// import's own steps: its batches taken away again, the jobs that still hold such rows, and the
// copy of the log back into the file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Deletes up to `max_rows` of the job's segments, the last positions first (their chunk rows go
// with them); the number deleted.
Result<std::int64_t> delete_last_segments(Connection& conn, std::string_view job_id,
                                          std::int64_t max_rows);

// Deletes the job's speakers rows.
Status delete_job_speakers(Connection& conn, std::string_view job_id);

// The document and subtitle jobs that failed or were stopped and still hold segments, oldest
// first.
Result<std::vector<std::string>> failed_document_jobs_with_segments(Connection& conn);

// The library file of `conn`; empty for a library in memory.
std::filesystem::path library_file(Connection& conn);

// Copies the log back into the library file; `empty` also empties the log, giving its room
// back to the disk. A checkpoint that cannot finish (busy, or no room for the file to grow)
// leaves the log as it is.
void copy_log_back(Connection& conn, bool empty);

}  // namespace tolvanmere::db
