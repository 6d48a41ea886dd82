#pragma once
// Bodies of the library's folder and rename commands: each is one database task on the blocking
// pool, and the bulk rename one task per job. The database steps live in db/folder_commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "db/folder_commands.hpp"
#include "db/folders.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/row_failure.hpp"

namespace tolvanmere::jobs {

using Db = std::shared_ptr<db::DbState>;

struct CreateFolderRequest {
  std::string name;
  std::optional<std::string> parent_id;
};

struct RenameFolderRequest {
  std::string folder_id;
  std::string name;
};

struct MoveJobsToFolderRequest {
  std::vector<std::string> job_ids;
  std::optional<std::string> folder_id;
};

struct MoveFolderRequest {
  std::string folder_id;
  std::optional<std::string> new_parent_id;
};

struct BulkRenameRequest {
  std::vector<std::string> job_ids;
  std::string prefix;
  std::string suffix;
};

struct BulkRenameResult {
  std::uint64_t renamed = 0;
  std::vector<util::RowFailure> errors;  // in request order
};
TOLVANMERE_JSON_RECORD(BulkRenameResult, renamed, errors)

asio::awaitable<Result<db::Folder>> create_folder(CreateFolderRequest request, Db db);
asio::awaitable<Result<std::vector<db::Folder>>> list_folders(Db db);
asio::awaitable<Status> rename_folder(RenameFolderRequest request, Db db);
asio::awaitable<Status> delete_folder(std::string folder_id, Db db);
asio::awaitable<Status> move_folder(MoveFolderRequest request, Db db);
asio::awaitable<Result<db::MoveJobsResult>> move_jobs_to_folder(MoveJobsToFolderRequest request,
                                                                Db db);
asio::awaitable<Status> rename_job(std::string job_id, std::string name, Db db);
// One database task per job, awaited in turn, so other work may run between two jobs; a failed
// job is listed and the next one goes ahead.
asio::awaitable<Result<BulkRenameResult>> bulk_rename_jobs(BulkRenameRequest request, Db db);

}  // namespace tolvanmere::jobs
