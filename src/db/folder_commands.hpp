#pragma once
// The database steps of the folder commands: create, rename, delete and move folders, and file
// jobs into a folder. Each runs on a connection whose mutex the caller already holds.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/folders.hpp"
#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/row_failure.hpp"

namespace tolvanmere::db {

// The most parent look-ups past the first that the ancestor walk of a folder move may make.
inline constexpr int MAX_FOLDER_DEPTH = 256;

// "folder_exists: {cause}" on a database failure.
Result<bool> folder_exists(Connection& conn, std::string_view id);

// A new folder with a random id, the trimmed name and `parent_id` as sent. Texts: "folder name
// cannot be empty", "parent folder not found: {id}", "insert folder: {cause}".
Result<Folder> insert_folder(Connection& conn, std::string_view name,
                             const std::optional<std::string>& parent_id);

// Texts: "folder name cannot be empty", "rename folder {id}: {cause}", "folder not found: {id}".
Status rename_folder_row(Connection& conn, std::string_view id, std::string_view name);

// Deletes the folder and, by the schema's cascade, its whole subtree; their jobs become Unfiled.
// Texts: "delete folder {id}: {cause}", "folder not found: {id}".
Status delete_folder_row(Connection& conn, std::string_view id);

struct MoveJobsResult {
  int64_t moved = 0;
  std::vector<util::RowFailure> errors;

  bool operator==(const MoveJobsResult&) const = default;
};
TOLVANMERE_JSON_RECORD(MoveJobsResult, moved, errors)

// Files every listed job into `folder_id` (absent: Unfiled) in one transaction. Jobs that match
// no row or whose update fails are listed in `errors`; the others are committed together.
Result<MoveJobsResult> update_jobs_folder(Connection& conn, const std::vector<std::string>& job_ids,
                                          const std::optional<std::string>& folder_id);

// Hangs the folder under `new_parent_id` (absent: the root), refusing every move that would
// close a loop in the tree.
Status update_folder_parent(Connection& conn, std::string_view folder_id,
                            const std::optional<std::string>& new_parent_id);

// The job's name set to the trimmed `name`. Texts: "name cannot be empty", "rename job {id}:
// {cause}", "job not found: {id}".
Status rename_job_row(Connection& conn, std::string_view job_id, std::string_view name);

// The job renamed to prefix + current name + suffix. Also "get job {id}: {cause}".
Status add_to_job_name(Connection& conn, std::string_view job_id, std::string_view prefix,
                       std::string_view suffix);

}  // namespace tolvanmere::db
