#pragma once
// The steps the redaction commands share: request records, the writer chosen by extension, the
// same-file test, the output name of a bulk copy, and the record of an export on the job.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/job_writes.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "export/privacy.hpp"
#include "redact/writers.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::redact {

struct DetectRedactionsRequest {
  std::string job_id;
};
struct BulkDetectRedactionsRequest {
  std::vector<std::string> job_ids;
};
struct RedactionIdRequest {
  std::int64_t redaction_id = 0;
  std::string job_id;
};
struct ExportRedactedRequest {
  std::string job_id;
  std::string output_path;
  MarkerStyle marker_style = MarkerStyle::black_box;
  bool include_suggested = false;
};
struct BulkExportRedactedRequest {
  std::vector<std::string> job_ids;
  std::string output_folder;
  std::string suffix;
  MarkerStyle marker_style = MarkerStyle::black_box;
  bool include_suggested = false;
  bool skip_clean = true;
};
struct SetRedactExportDefaultsRequest {
  std::string marker_style;
  std::string suffix;
};

namespace js = util::json_strict;
js::Decoded<MarkerStyle> read_marker_style(const js::Value& value);
js::Decoded<DetectRedactionsRequest> read_detect_redactions_request(const js::Value& value);
js::Decoded<BulkDetectRedactionsRequest> read_bulk_detect_redactions_request(
    const js::Value& value);
js::Decoded<RedactionIdRequest> read_redaction_id_request(const js::Value& value);
js::Decoded<ExportRedactedRequest> read_export_redacted_request(const js::Value& value);
js::Decoded<BulkExportRedactedRequest> read_bulk_export_redacted_request(const js::Value& value);
js::Decoded<SetRedactExportDefaultsRequest> read_set_redact_export_defaults_request(
    const js::Value& value);

// The lower-cased extension of a path's last component: empty without a dot, for a name whose
// only dot leads it, and for "..".
std::string extension_of(std::string_view path);

// The writer of a redacted copy: the text writer in one of its formats, the Word writer, or the
// project's own text for a source that no writer reads (a PDF).
enum class CopyWriter { text, docx, extracted };
struct WriterChoice {
  CopyWriter writer = CopyWriter::text;
  TextFormat format = TextFormat::txt;
};

// The extensions a redacted copy is written as, each with its writer: the one table that both
// the choice and the refusal's list of extensions are read from.
struct CopyExtension {
  std::string_view extension;
  WriterChoice choice;
  // Named in the refusal's list; "markdown" is taken but not offered.
  bool listed = true;
};
inline constexpr std::array<CopyExtension, 6> kCopyExtensions = {{
    {"txt", {CopyWriter::text, TextFormat::txt}},
    {"md", {CopyWriter::text, TextFormat::markdown}},
    {"markdown", {CopyWriter::text, TextFormat::markdown}, false},
    {"srt", {CopyWriter::text, TextFormat::srt}},
    {"vtt", {CopyWriter::text, TextFormat::vtt}},
    {"docx", {CopyWriter::docx, TextFormat::txt}},
}};

// The writer for an extension of the table (any letter case); nothing for any other.
std::optional<WriterChoice> writer_for_extension(std::string_view extension);
// The listed extensions, as "txt, md, srt, vtt, docx".
std::string copy_extensions_text();
// The text writer's format for "txt", "md"/"markdown", "srt", "vtt"; nothing for anything else.
std::optional<TextFormat> text_format_for_extension(std::string_view extension);

// True when writing `output` would overwrite `source`: their canonical forms are equal when
// both exist, else the texts are equal.
bool paths_collide(const std::filesystem::path& source, const std::filesystem::path& output);

// The suffix of a bulk copy: the given one unless blank, else "_redacted". A suffix holding a
// path separator or ".." is refused: it would lead the copy out of the chosen folder.
Result<std::string> effective_suffix(std::string_view suffix);

// "{folder}/{stem}{suffix}.{ext}"; when that name was already given out in this run (two sources
// with the same name), " (2)", " (3)", ... goes before the extension.
std::filesystem::path bulk_output_path(const std::filesystem::path& folder,
                                       std::string_view original_path, std::string_view suffix,
                                       std::set<std::string>& taken);

// Records the copy on the job: redacted_export_path, redacted_export_at and updated_at.
using db::mark_redacted_export;

// A span for every sure mention of the job's coded personal-data entities in its segments (one
// per written form), searched for throughout the copy: a coded name does not survive in a
// redacted copy beside the stored spans. None without a registry or a coded entity.
std::vector<ExportSpan> coded_name_spans(const std::vector<db::SegmentRow>& segments,
                                         const exports::PrivacyInputs& privacy,
                                         const exports::PrivacyRegistry* registry,
                                         std::uint64_t file_len);

// True when the writer left a span (or part of one) unredacted.
bool is_partial(const std::vector<ExportWarning>& warnings);

// The warning of a copy that leaves the job's unconfirmed suggestions as written: how many, and
// whether anything at all was redacted. First among the warnings, since it says most. True when
// nothing was redacted though suggestions wait: such a copy is not reported as redacted.
inline constexpr std::string_view kUnreviewedWarning = "unreviewed_suggestions";
bool warn_unreviewed(const std::vector<ExportJoinRow>& rows, bool include_suggested,
                     std::uint64_t applied, std::vector<ExportWarning>& warnings);

}  // namespace tolvanmere::redact
