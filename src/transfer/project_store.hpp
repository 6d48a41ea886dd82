#pragma once
// Reading one job with everything that travels with it into a project document, and the folder
// paths by which a project keeps its place in the folder tree across libraries.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "transfer/records.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

// Every folder name of the chain above a job is read, but at most this many.
inline constexpr std::size_t kMaxFolderDepth = 32;

// The job, its folder path and its sections in the orders the document keeps. The caller holds
// the library connection. Texts: "job not found: {id}", "read job {id}: ", "read folder_id for
// {id}: ", "prepare {section}: ", "query {section}: ", "decode {row} row: ", "read meeting notes
// for {id}: ".
Result<ProjectBundle> load_project_for_bundle(db::Connection& conn, std::string_view job_id);

// The names of a folder and its ancestors, outermost first; at most kMaxFolderDepth, the nearest
// ones. A folder row that is gone ends the walk. Text: "read folder {id}: {cause}".
Result<std::vector<std::string>> read_folder_path(db::Connection& conn,
                                                  const std::optional<std::string>& folder_id);

// Finds each name (trimmed, case-insensitive for A-Z) below the previous one from the root,
// creating the ones that are missing; none when no name is left after trimming. Texts: "look up
// folder {name}: {cause}" and those of db::insert_folder.
Result<std::optional<std::string>> resolve_folder_path(db::Connection& conn,
                                                       const std::vector<std::string>& names);

// Where an imported project lands: its own folder path (when kept) below the target folder (when
// given), found again from the root by names.
Result<std::optional<std::string>> resolve_import_folder(
    db::Connection& conn, bool keep_folder_structure,
    const std::optional<std::string>& target_folder_id,
    const std::vector<std::string>& folder_path);

}  // namespace tolvanmere::transfer
