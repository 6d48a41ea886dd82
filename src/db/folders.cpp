/*
 * Reads folders from the database and works out in memory which folders and jobs an assistant may
 * see. assistant_folder_scope turns the sharing settings into a list of folders with their
 * descendants, and assistant_may_see_job tests one job against that list. The scope holds copies,
 * so a later folder change needs a new one.
 */
#include "db/folders.hpp"

#include <algorithm>
#include <unordered_set>

#include "db/columns.hpp"

namespace tolvanmere::db {

namespace {

constexpr std::string_view LIST_FOLDERS_SQL =
    "SELECT id, name, parent_id, created_at, updated_at FROM folders "
    "ORDER BY name COLLATE NOCASE ASC";

// Whether the job's metadata is an object holding the assistant mark as a string.
bool made_by_assistant(const std::string& metadata_json) {
  auto metadata = parse_stored_json(metadata_json);
  // Text that does not parse comes back discarded, which is not an object either, so the job
  // counts as unmarked.
  if (!metadata.is_object()) return false;
  auto mark = metadata.find("made_by_assistant");
  return mark != metadata.end() && mark->is_string();
}

}  // namespace

Result<std::vector<Folder>> list_folder_rows(Connection& conn) {
  auto stmt = conn.prepare(LIST_FOLDERS_SQL);
  if (!stmt) return fail(stmt.error().within("prepare list_folders"));
  std::vector<Folder> folders;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error().within("decode folder row"));
    if (!*has_row) return folders;
    Folder folder;
    auto read = read_columns(*stmt, folder.id, folder.name, folder.parent_id, folder.created_at,
                             folder.updated_at);
    if (!read) return fail(read.error().within("decode folder row"));
    folders.push_back(std::move(folder));
  }
}

std::vector<Folder> expand_folder_descendants(const std::vector<Folder>& folders,
                                              const std::vector<std::string>& seed_ids) {
  std::unordered_set<std::string> reached(seed_ids.begin(), seed_ids.end());
  // The set only grows and is bounded by the seeds plus the list, so this ends.
  size_t before = 0;
  // A child can stand before its parent in the list, so one pass may not be enough. With A under B
  // and B under C, listed in that order and C the seed, pass one adds B, pass two A, and pass
  // three nothing.
  do {
    before = reached.size();
    for (const auto& folder : folders) {
      if (folder.parent_id && reached.contains(*folder.parent_id)) reached.insert(folder.id);
    }
  } while (reached.size() != before);

  std::vector<Folder> result;
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(result),
               [&](const Folder& folder) { return reached.contains(folder.id); });
  return result;
}

AssistantFolderScope assistant_folder_scope(const std::vector<Folder>& folders,
                                            const FolderSharing& sharing) {
  // Sharing all folders includes unfiled jobs too, whatever sharing.unfiled says.
  if (sharing.all_folders) return {folders, true};
  std::unordered_set<std::string> shared(sharing.folder_ids.begin(), sharing.folder_ids.end());
  std::vector<std::string> seeds;
  for (const auto& folder : folders) {
    // Shared ids without a listed folder are left out, so they cannot pull in a folder that still
    // names one as its parent.
    if (shared.erase(folder.id) > 0) seeds.push_back(folder.id);
  }
  return {expand_folder_descendants(folders, seeds), sharing.unfiled};
}

bool assistant_may_see_job(const AssistantFolderScope& scope, const JobRow& job) {
  // For a filed job the folder alone decides; the assistant mark is not looked at.
  if (job.folder_id) {
    return std::any_of(scope.folders.begin(), scope.folders.end(),
                       [&](const Folder& folder) { return folder.id == *job.folder_id; });
  }
  // A job an assistant queued stays visible to every assistant, whichever queued it.
  return scope.include_unfiled || made_by_assistant(job.metadata_json);
}

Result<std::optional<std::string>> folder_name(Connection& conn, std::string_view folder_id) {
  auto stmt = TRY(conn.prepare("SELECT name FROM folders WHERE id = ?1"));
  stmt.bind(1, folder_id);
  auto row = TRY(stmt.step());
  // An unknown folder gives an empty optional, which keeps it apart from a database failure.
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.get_text(0));
}

}  // namespace tolvanmere::db
