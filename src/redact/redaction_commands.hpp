#pragma once
// Bodies of the redaction commands: detection of one job or many under the compute gate, the
// review of single spans, the redacted copy of one job or of many into one folder, and the export
// defaults kept in the settings. The command table's rows call these with the states and the
// read request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "export/privacy.hpp"
#include "llm/dispatch.hpp"
#include "redact/export_steps.hpp"
#include "runtime/compute_gate.hpp"
#include "settings/settings_state.hpp"
#include "util/json_record.hpp"
#include "util/row_failure.hpp"

namespace tolvanmere::redact {

TOLVANMERE_JSON_RECORD(ExportWarning, redaction_id, kind, detail)

struct DetectionCounts {
  std::uint64_t inserted = 0;
  std::uint64_t total = 0;
  // Only a language model on this machine finds names; the patterns find addresses, numbers
  // and the like.
  bool names_searched = false;
};
TOLVANMERE_JSON_RECORD(DetectionCounts, inserted, total, names_searched)

struct BulkDetection {
  std::uint64_t total_inserted = 0;
  std::vector<util::RowFailure> errors;
  bool names_searched = true;
};
TOLVANMERE_JSON_RECORD(BulkDetection, total_inserted, errors, names_searched)

// The job's segments, the pattern detectors, the language model when the active provider keeps
// prompts on this machine, the new rows and the scan marker, under the compute permit.
asio::awaitable<Result<DetectionCounts>> detect_redactions(
    std::shared_ptr<db::DbState> db, std::shared_ptr<llm::LlmDispatchState> dispatch,
    std::shared_ptr<runtime::ComputeGate> gate, std::string job_id);

// One permit for all the jobs; a job that fails is listed and the others go on.
asio::awaitable<BulkDetection> bulk_detect_redactions(
    std::shared_ptr<db::DbState> db, std::shared_ptr<llm::LlmDispatchState> dispatch,
    std::shared_ptr<runtime::ComputeGate> gate, std::shared_ptr<events::EventEmitter> events,
    std::vector<std::string> job_ids);

enum class Review { confirm, reject };
asio::awaitable<Status> review_redaction(std::shared_ptr<db::DbState> db,
                                         RedactionIdRequest request, Review review);

struct RedactedCopy {
  std::string output_path;
  std::uint64_t applied_count = 0;
  std::vector<ExportWarning> warnings;
  bool partial = false;
};
TOLVANMERE_JSON_RECORD(RedactedCopy, output_path, applied_count, warnings, partial)

// The writer is chosen by the output's extension; a source no writer reads (a PDF) gives a copy
// of the project's own text. Beside the stored spans, every sure mention of a name coded in the
// job's registry is left out (none without `registry`).
asio::awaitable<Result<RedactedCopy>> export_redacted_job(
    std::shared_ptr<db::DbState> db, std::shared_ptr<exports::PrivacyRegistry> registry,
    ExportRedactedRequest request);

// One job's line of a bulk copy: "ok", "partial", "skipped_audio", "skipped_no_confirmed" or
// "error".
struct JobCopy {
  std::string job_id;
  std::string job_name;
  std::string status;
  std::uint64_t applied_count = 0;
  std::vector<ExportWarning> warnings;
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  std::optional<std::string> code;  // beside `error`
};
TOLVANMERE_JSON_RECORD(JobCopy, job_id, job_name, status, applied_count, warnings,
                       (output_path, util::json_omit_empty), (error, util::json_omit_empty),
                       (code, util::json_omit_empty))

struct BulkCopies {
  std::vector<JobCopy> results;
};
TOLVANMERE_JSON_RECORD(BulkCopies, results)

// Each copy leaves out the names coded through `registry` as a single copy does, and is named
// after its source with those names coded (none: the spans' literals still leave the name).
asio::awaitable<Result<BulkCopies>> bulk_export_redacted_jobs(
    std::shared_ptr<db::DbState> db, std::shared_ptr<events::EventEmitter> events,
    std::shared_ptr<exports::PrivacyRegistry> registry, BulkExportRedactedRequest request);

struct ExportDefaults {
  std::string marker_style;
  std::string suffix;
};
TOLVANMERE_JSON_RECORD(ExportDefaults, marker_style, suffix)

asio::awaitable<Status> set_export_defaults(std::shared_ptr<settings::SettingsState> state,
                                            SetRedactExportDefaultsRequest request);
asio::awaitable<ExportDefaults> export_defaults(std::shared_ptr<settings::SettingsState> state);

}  // namespace tolvanmere::redact
