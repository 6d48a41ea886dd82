#pragma once
// The database step of the project timecode command: range checks, the choice of the offset's
// provenance, and the one write of the job's timecode columns.
#include <string>

#include "db/sqlite.hpp"
#include "edit/edit_requests.hpp"
#include "util/result.hpp"

namespace tolvanmere::edit {

// The shortest decimal that reads back as `value`, without exponent and without a fraction when
// whole: 86400 prints "86400", 1000.5 prints "1000.5".
std::string plain_number(double value);

// Texts: "timecode offset out of range: {offset}", "frame rate out of range: {rate}",
// "job not found: {job}", "read timecode {job}: {cause}", "update timecode offset {job}: {cause}".
Status update_project_timecode_row(db::Connection& conn, const UpdateProjectTimecodeRequest& r);

}  // namespace tolvanmere::edit
