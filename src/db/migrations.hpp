#pragma once
// The schema runner: the thirty-two numbered steps that bring any earlier library up to the current
// schema (Parts 4.201, 4.214, 1.111). Each step commits together with its version row.
#include <cstdint>
#include <vector>

#include "db/library_failure.hpp"
#include "db/sqlite.hpp"

namespace tolvanmere::db {

inline constexpr int kSchemaVersion = 37;

// The name of step `step` as its error text uses it ("init", "editor", ..., "failure_code");
// "redacted export" for the code-side step 9.
std::string_view step_name(int step);

// The sentence for a library whose schema `version` is newer than this program's.
std::string newer_library_text(int64_t version);

// Brings the library to kSchemaVersion. Returns the numbers of the steps that changed the
// library, in order (empty when nothing was written). A library newer than this program is
// refused untouched (no step runs, nothing is written): an older program would write rows the
// newer one reads wrongly. Its error has the kind LibraryFailure::newer_schema and the text of
// newer_library_text.
Result<std::vector<int>> run_migrations(Connection& conn);

// As run_migrations, but stops after step `target` (1 to kSchemaVersion); step 9 belongs to
// every run whose target reaches it. Tests build libraries of older versions with it.
Result<std::vector<int>> migrate_to(Connection& conn, int target);

// Whether the library has its version table (a new, empty file has none). False also when the
// table list cannot be read.
bool version_table_exists(Connection& conn);

// MAX(version) of schema_version. Error "read schema version: ..." (also for an empty table,
// then of the kind LibraryFailure::damaged).
Result<int64_t> read_schema_version(Connection& conn);

// The code-side steps. They run without a transaction of their own; the runner brackets each
// with its version row.
Status add_redacted_export_columns(Connection& conn, int64_t version_read);  // step 9
Status add_meeting_follow_up_columns(Connection& conn);                      // step 29, code part
Status add_prep_made_by_column(Connection& conn);                            // step 30, code part

}  // namespace tolvanmere::db
