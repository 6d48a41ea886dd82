#pragma once
// The database part of deleting a job: its rows in the dependent tables in a fixed order, then
// the jobs row; the schema's cascades and triggers take the rest.
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db::jobs {

// Runs on the caller's connection and mutex, inside the caller's transaction when one is open.
// A table missing from an older library is skipped; an unknown id deletes nothing and succeeds.
// Texts: "delete job {id} ({table}): {cause}", "delete job {id} (jobs row): {cause}".
Status delete_job(Connection& conn, std::string_view job_id);

// Once a delete has been committed, the deleted text goes from the library's files too: every
// words index is merged into one segment without the deleted terms, and the write-ahead log is
// copied into the file and emptied (the connection's secure_delete zeroes whatever a delete
// frees). Runs outside any transaction; one call covers every delete before it. Texts: "wipe
// deleted text ({index}): {cause}", "wipe deleted text (journal): {cause}".
Status wipe_deleted_text(Connection& conn);

}  // namespace tolvanmere::db::jobs
