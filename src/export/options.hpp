#pragma once
// The export formats and the options both export commands take: how times are shifted and
// shown, speaker names and colours, how personal data is written, and the code table.
#include <optional>
#include <string_view>

#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "util/json_strict.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::exports {

enum class ExportFormat { Txt, Srt, Vtt, Docx, Csv, Json, Pdf, MaxqdaDocx, NvivoCsv };

// "txt", "srt", ... "maxqda_docx", "nvivo_csv": the request's and the reply's form.
std::string_view format_name(ExportFormat format);
// "Txt", "MaxqdaDocx": the log's form.
std::string_view format_member(ExportFormat format);
std::string_view format_extension(ExportFormat format);
// How the job row remembers the last export in this format, if it does.
std::optional<db::RememberedExport> remembered_export(ExportFormat format);

util::json_strict::Decoded<ExportFormat> read_export_format(const util::json_strict::Value& value);

enum class PrivacyMode { Original, Coded, Blocked };
enum class CodeTableMode { None, Codes, Full };
// "original", "coded" or "blocked".
util::json_strict::Decoded<PrivacyMode> read_privacy_mode(const util::json_strict::Value& value);

struct ExportOptions {
  double offsetSeconds = 0;
  bool includeSpeakerNames = true;
  bool colorSpeakers = true;
  bool includeEndTimecode = false;
  PrivacyMode privacy = PrivacyMode::Coded;
  CodeTableMode codeTable = CodeTableMode::None;
  // Never read from JSON: set from the job's own timecode by the export commands.
  std::optional<util::TimecodeFormat> timecode;
};

// An object (unknown keys skipped, a repeated key refused) or an array by position; any other
// value, null included, is refused as "struct ExportOptions".
util::json_strict::Decoded<ExportOptions> read_export_options(
    const util::json_strict::Value& value);

// When the job's timecode offset is switched on and is a finite, non-negative number, adds it to
// the offset and sets the timecode format (the job's rate when above zero, else 25); otherwise
// the options stay as received.
ExportOptions apply_project_timecode(ExportOptions options, const db::JobRow& job);

}  // namespace tolvanmere::exports
