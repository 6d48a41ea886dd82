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

}  // namespace tolvanmere::db::jobs
