#pragma once
// The import side of bundles: the request, one transaction per project with its conflict policy
// and folder placement, and the media restored into the library with its digest checked.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.hpp"
#include "db/project_store.hpp"
#include "transfer/bundle_records.hpp"
#include "transfer/progress.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

enum class ConflictPolicy { copy, replace, skip };

struct ImportVnkRequest {
  std::string path;
  std::optional<std::vector<std::string>> job_ids{};
  ConflictPolicy conflict_policy = ConflictPolicy::copy;
  std::optional<std::string> target_folder_id{};
  bool keep_folder_structure = true;
  bool include_media = true;
};
js::Decoded<ImportVnkRequest> read_import_request(const js::Value& value);

// What became of one project of a bundle; the reply writes it by its name.
enum class ImportStatus { imported, replaced, skipped, error };
// "imported", "replaced", "skipped" or "error".
std::string_view import_status_name(ImportStatus status);
// Whether the project is in the library after the import (imported or replaced).
constexpr bool arrived(ImportStatus status) {
  return status == ImportStatus::imported || status == ImportStatus::replaced;
}

struct BundleImportResult {
  std::string source_job_id;
  std::optional<std::string> job_id;
  std::string name;
  ImportStatus status = ImportStatus::error;
  bool media_restored = false;
  std::optional<std::string> error;
  // Codes of the personal-data registry that came in under another number.
  std::vector<db::RenumberedCode> renumbered_codes{};
  // The failure's code beside `error`, for the window to word it ("disk_full").
  std::optional<std::string> code{};
};
TOLVANMERE_JSON_RECORD(BundleImportResult, source_job_id, job_id, name,
                       (status, import_status_name), media_restored, error, renumbered_codes, code)

nlohmann::ordered_json to_json(const std::vector<BundleImportResult>& results);

struct BundleImportInput {
  ImportVnkRequest request;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<CancelToken> cancel;
  std::shared_ptr<events::EventEmitter> events;
  // Where restored media go: one folder per job id below it.
  std::filesystem::path imported_dir;
};

// The projects chosen from the bundle's manifest, one after another; a failing project becomes
// an "error" record and the others go on; a cancel ends the run with the records made so far.
// Fails as a whole only when the bundle cannot be opened.
Result<std::vector<BundleImportResult>> run_bundle_import(const BundleImportInput& input);

// ---- Shared with media relinking ----

using db::job_exists;
// Removes every other file (and link to a file) in the folder of `keep`; folders stay.
void remove_sibling_files(const std::filesystem::path& keep);

// At start-up: a folder of `imported_dir` whose job the library does not hold (an import that
// ended before its rows were committed) is removed, and in the others every ".partial" file (a
// copy that ended half-way). Nothing outside `imported_dir` is touched.
void sweep_interrupted_imports(db::DbState& db, const std::filesystem::path& imported_dir);
// "clip.mp4" → "clip.partial"; "clip" and ".hidden" get ".partial" appended.
std::filesystem::path partial_path_for(const std::filesystem::path& destination);

}  // namespace tolvanmere::transfer
