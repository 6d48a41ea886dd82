#pragma once
// Reading one job with everything that travels with it into a project document, and the folder
// paths by which a project keeps its place in the folder tree across libraries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/project_rows.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Every folder name of the chain above a job is read, but at most this many.
inline constexpr std::size_t kMaxFolderDepth = 32;

// The job, its folder path and its sections in the orders the document keeps. The caller holds
// the library connection. Texts: "job not found: {id}", "read job {id}: ", "read folder_id for
// {id}: ", "prepare {section}: ", "query {section}: ", "decode {row} row: ", "read meeting notes
// for {id}: ".
Result<ProjectBundle> load_project_for_bundle(Connection& conn, std::string_view job_id);

// The names of a folder and its ancestors, outermost first; at most kMaxFolderDepth, the nearest
// ones. A folder row that is gone ends the walk. Text: "read folder {id}: {cause}".
Result<std::vector<std::string>> read_folder_path(Connection& conn,
                                                  const std::optional<std::string>& folder_id);

// Finds each name (trimmed, case-insensitive for A-Z) below the previous one from the root,
// creating the ones that are missing; none when no name is left after trimming. Texts: "look up
// folder {name}: {cause}" and those of db::insert_folder.
Result<std::optional<std::string>> resolve_folder_path(Connection& conn,
                                                       const std::vector<std::string>& names);

// Where an imported project lands: its own folder path (when kept) below the target folder (when
// given), found again from the root by names.
Result<std::optional<std::string>> resolve_import_folder(
    Connection& conn, bool keep_folder_structure,
    const std::optional<std::string>& target_folder_id,
    const std::vector<std::string>& folder_path);

// Whether a job has the id. "check job {id}: {cause}".
Result<bool> job_exists(Connection& conn, std::string_view job_id);

// The job row of an imported project, status 'done', under its new id. The bundle's original
// path stays out of the row: `media_path` (the restored copy, when there is one) is where the
// library reads media from. "insert job {id}: {cause}".
Status insert_project_job(Connection& conn, const std::string& id, const BundleJob& job,
                          const std::optional<std::string>& media_path,
                          const std::optional<std::string>& folder_id, const std::string& metadata,
                          std::int64_t now);

// The project's speakers, segments (under new ids), the rows that point at segments (those whose
// segment was not imported are passed over), meeting notes, vocabulary and personal-data
// registry; the registry's codes that had to be renumbered. Texts name the row: "prepare {what}
// insert: ", "insert segment {position}: ", "insert highlight: " and so on.
Result<std::vector<RenumberedCode>> insert_project_children(Connection& conn, const std::string& id,
                                                            const ProjectBundle& p,
                                                            std::int64_t now);

}  // namespace tolvanmere::db
