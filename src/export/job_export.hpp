#pragma once
// The steps of the export commands: reading their requests, loading a job's transcript under the
// database lock, writing the files without it, and recording the path of the last export.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/annotations.hpp"
#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "export/atomic_write.hpp"
#include "export/options.hpp"
#include "export/privacy.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::exports {

struct ExportJobRequest {
  std::string job_id;
  ExportFormat format = ExportFormat::Txt;
  std::optional<std::string> dest_dir;
  ExportOptions options;
  // The file the user chose in the save dialog; it takes the place of dest_dir and the name.
  std::optional<std::string> dest_path;
};
util::json_strict::Decoded<ExportJobRequest> read_export_job_request(
    const util::json_strict::Value& value);

struct ExportJobTextRequest {
  std::string job_id;
  ExportOptions options;
};
util::json_strict::Decoded<ExportJobTextRequest> read_export_job_text_request(
    const util::json_strict::Value& value);

struct ExportChatToDocxRequest {
  std::string job_id;
  std::string job_name;
  std::string question;
  std::string answer_markdown;
  std::optional<std::string> dest_dir;
  PrivacyMode privacy = PrivacyMode::Coded;  // as for a transcript export
};
util::json_strict::Decoded<ExportChatToDocxRequest> read_export_chat_request(
    const util::json_strict::Value& value);

struct ExportInputs {
  db::JobRow job;
  std::vector<db::SegmentRow> segments;
  std::vector<db::SpeakerRow> speakers;
  std::vector<db::HighlightRow> highlights;
  std::vector<db::RedactionRow> redactions;
  PrivacyInputs privacy;
};

// Everything an export reads, in one hold of the lock. "job not found: {id}" or the loader's text.
Result<ExportInputs> load_export_inputs(db::Connection& conn, std::string_view job_id,
                                        const PrivacyRegistry* registry);

struct ExportPaths {
  std::filesystem::path folder;
  std::filesystem::path main;
  std::filesystem::path code_table;
};

// The folder (dest_dir as given, else {app data}/exports/{job id}) and the two file names, made
// from the job's name with its coded names replaced when the privacy mode codes them. A chosen
// dest_path is the main file itself, with the code table beside it named after its stem. Creates
// the folder with its parents: "mkdir {folder}: {cause}".
Result<ExportPaths> prepare_export_paths(const ExportInputs& inputs,
                                         const ExportJobRequest& request,
                                         const std::filesystem::path& app_data_dir,
                                         const PrivacyRegistry* registry);

// The main file and, when due, the code table, written beside their targets but not in place, and
// the forms of coded entities that stayed as written.
struct StagedExport {
  std::vector<StagedFile> files;
  std::vector<std::string> unreplaced;
};

// Renders and stages the main file, then the code table when it is due.
Result<StagedExport> stage_export_files(const ExportPaths& paths, ExportInputs inputs,
                                        const ExportOptions& options, ExportFormat format,
                                        const PrivacyRegistry* registry);

// Moves the staged files into place in order; the first failure's text.
Status commit_staged_files(std::vector<StagedFile>& files);

// Under the lock, so that a deletion of the job comes wholly before or after: runs `record` (which
// fails when the job is gone) and moves the files into place, in one savepoint that undoes the
// record when a move fails. A failure leaves the files out of their folder.
Status place_staged_files(db::Connection& conn, std::vector<StagedFile>& files,
                          const std::function<Status(db::Connection&)>& record);

// place_staged_files for a transcript export: records `path` as the job's last export in
// `remembered`'s format (when the format is remembered) or checks that the job is still there, then
// moves the files into place; the record is undone when a move fails. "job not found: {id}"
// (not_found) when the job is gone, and the files then stay out of the folder.
Status place_export_files(db::Connection& conn, std::vector<StagedFile>& files,
                          std::optional<db::RememberedExport> remembered, std::string_view job_id,
                          std::string_view path);

// Renders and writes the main file, then the code table when it is due. Returns the forms of
// coded entities that stayed as written.
Result<std::vector<std::string>> write_export_files(const ExportPaths& paths, ExportInputs inputs,
                                                    const ExportOptions& options,
                                                    ExportFormat format,
                                                    const PrivacyRegistry* registry);

// The export path columns are written by the database layer.
using db::set_export_path;

// The job's transcript in the plain-text layout with the confirmed redactions and the privacy
// mode applied, as the txt export writes it, read under one hold of the lock. "job has no segments
// to copy" for an empty transcript.
Result<std::string> export_job_text(db::Connection& conn, const ExportJobTextRequest& request,
                                    const PrivacyRegistry* registry);

// "{safe name}-chat-{local %Y%m%d-%H%M%S}.docx" in dest_dir or {app data}/exports/{job id},
// created with its parents ("create export dir {folder}: {cause}").
// The job's name, the question and the answer as the document carries them under the request's
// privacy mode: every sure mention of a coded entity of the job's registry replaced as in a
// transcript export. Runs on a connection whose mutex the caller holds.
struct ChatDocxTexts {
  std::string job_name;
  std::string question;
  std::string answer_markdown;
};
Result<ChatDocxTexts> chat_docx_texts(db::Connection& conn, const ExportChatToDocxRequest& request,
                                      const PrivacyRegistry* registry);

Result<std::filesystem::path> chat_export_path(const ExportChatToDocxRequest& request,
                                               const std::filesystem::path& app_data_dir);

}  // namespace tolvanmere::exports
