#pragma once
// The export side of bundles: the preview, the plan, the writing of one bundle or one bundle per
// project with progress and cancel, and the inspection of a bundle before an import.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/jobs.hpp"
#include "transfer/bundle_records.hpp"
#include "transfer/progress.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

// ---- Requests ----

struct PreviewVnkExportRequest {
  std::vector<std::string> job_ids;
  bool include_media = false;
};
struct ExportVnkRequest {
  std::vector<std::string> job_ids;
  std::string destination;
  bool include_media = false;
  bool separate_files = false;
};
struct InspectVnkRequest {
  std::string path;
};

js::Decoded<PreviewVnkExportRequest> read_preview_request(const js::Value& value);
js::Decoded<ExportVnkRequest> read_export_request(const js::Value& value);
js::Decoded<InspectVnkRequest> read_inspect_request(const js::Value& value);

// ---- Preview ----

struct ExportPreview {
  std::uint64_t project_count = 0;
  std::uint64_t media_count = 0;
  std::uint64_t media_bytes = 0;
  std::vector<std::string> missing_media;
  std::string suggested_file_name;
};
TOLVANMERE_JSON_RECORD(ExportPreview, project_count, media_count, media_bytes, missing_media,
                       suggested_file_name)

// The local copy when it is a regular file, else the original path when it is one, else none.
std::optional<std::filesystem::path> resolve_job_media_path(const db::JobRow& job);

// Holds the library connection for the whole preview. Texts: "job not found: {id}" and those of
// db::get_job_row.
Result<ExportPreview> compute_export_preview(db::Connection& conn,
                                             const std::vector<std::string>& job_ids,
                                             bool include_media);

// ---- Export ----

struct ExportPlanEntry {
  std::string job_id;
  std::string name;
  std::optional<std::filesystem::path> media_path;
};
struct ExportPlan {
  std::vector<ExportPlanEntry> entries;
  std::vector<std::string> skipped;  // names of jobs without a transcript
};

// Texts: "job not found: {id}", "count segments for {id}: ".
Result<ExportPlan> plan_bundle_export(db::Connection& conn, const std::vector<std::string>& job_ids,
                                      bool include_media);

// "8.4 MB": decimal units, one decimal below 10.
std::string format_byte_size(std::uint64_t bytes);
// Free bytes on the volume of the path's nearest existing ancestor; none when unknown.
std::optional<std::uint64_t> available_space_at(const std::filesystem::path& path);
// Media total + a twentieth + 8 MiB, or the refusal text when the destination lacks it.
Status check_free_space(const ExportPlan& plan, const std::string& destination);

// The bundle file of a one-bundle export: the destination, with ".tolvanmere" added unless it
// already ends in ".tolvanmere" or ".vornik" (any case).
std::filesystem::path one_bundle_path(const std::string& destination);

struct ExportedBundle {
  std::string path;  // as the page holds it: a name that is no UTF-8 as its file address
  std::uint64_t bytes = 0;
  std::uint64_t project_count = 0;
};

struct BundleExportInput {
  std::vector<ExportPlanEntry> entries;
  std::string destination;
  std::string app_version;
  std::int64_t exported_at_epoch_ms = 0;
  bool separate_files = false;
  std::uint64_t media_total = 0;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<CancelToken> cancel;
  std::shared_ptr<events::EventEmitter> events;
};

// What was written. A cancel ends the writing with `cancelled` set: one bundle leaves no file;
// separate files keep the bundles finished before it, and they are listed.
struct BundleExportOutcome {
  std::vector<ExportedBundle> bundles;
  bool cancelled = false;
};

Result<BundleExportOutcome> run_bundle_export(BundleExportInput input);

// The media total of a plan: the files' sizes now, 0 for a size that cannot be read.
std::uint64_t plan_media_total(const ExportPlan& plan);

// ---- Inspection ----

struct InspectedProject {
  ManifestEntry entry;
  bool conflicts = false;
  std::optional<std::string> existing_name;
};
struct BundleInspection {
  std::string path;
  std::string file_name;
  std::uint32_t format_version = 0;
  std::string app_version;
  std::int64_t exported_at_epoch_ms = 0;
  std::uint64_t bytes = 0;
  std::vector<InspectedProject> projects;
};
nlohmann::ordered_json to_json(const BundleInspection& inspection);

// Reads the manifest first, then takes the library lock for the name look-ups alone.
Result<BundleInspection> inspect_bundle_task(db::DbState& db, const std::string& path);

}  // namespace tolvanmere::transfer
