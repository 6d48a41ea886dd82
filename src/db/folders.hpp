#pragma once
// Folder rows, and which folders and jobs an outside assistant may see.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/jobs.hpp"
#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;  // absent for a root folder
  int64_t created_at = 0;
  int64_t updated_at = 0;

  bool operator==(const Folder&) const = default;
};
TOLVANMERE_JSON_RECORD(Folder, id, name, parent_id, created_at, updated_at)

// Every folder, by name under NOCASE; runs on a connection the caller already holds.
Result<std::vector<Folder>> list_folder_rows(Connection& conn);

// The folders of `folders` that are seeds or lie below one, in list order. Ends also when the
// stored parent links form a cycle.
std::vector<Folder> expand_folder_descendants(const std::vector<Folder>& folders,
                                              const std::vector<std::string>& seed_ids);

// The part of the user's assistant access settings that decides visibility.
struct FolderSharing {
  bool all_folders = false;
  std::vector<std::string> folder_ids;
  bool unfiled = false;
};

struct AssistantFolderScope {
  std::vector<Folder> folders;
  bool include_unfiled = false;
};

// Sharing a folder shares its whole subtree; sharing all folders also shares unfiled jobs.
AssistantFolderScope assistant_folder_scope(const std::vector<Folder>& folders,
                                            const FolderSharing& sharing);

// Takes the assistant access settings record as it is (its all_folders, folder_ids, unfiled).
template <class Access>
requires requires(const Access& a) {
  a.all_folders;
  a.folder_ids;
  a.unfiled;
}
AssistantFolderScope assistant_folder_scope(const std::vector<Folder>& folders,
                                            const Access& access) {
  return assistant_folder_scope(
      folders, FolderSharing{access.all_folders, access.folder_ids, access.unfiled});
}

bool assistant_may_see_job(const AssistantFolderScope& scope, const JobRow& job);

// The folder's name; none when no folder has the id. The error is SQLite's message.
Result<std::optional<std::string>> folder_name(Connection& conn, std::string_view folder_id);

}  // namespace tolvanmere::db
