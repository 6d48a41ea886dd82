#pragma once
// render_export: prepares one job's transcript (redaction markers, privacy, shown speaker names)
// and writes it in the chosen format through the atomic writer. Each format's renderer builds
// the whole file in memory from the prepared inputs.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/annotations.hpp"
#include "db/jobs.hpp"
#include "db/segments.hpp"
#include "export/atomic_write.hpp"
#include "export/options.hpp"
#include "export/privacy.hpp"
#include "util/result.hpp"

namespace tolvanmere::exports {

// What every renderer receives: segments with markers and privacy applied, the mapped speakers
// and each segment's shown name.
struct PreparedExport {
  std::string job_id;
  std::string job_name;  // coded like the texts when the privacy mode asks for it
  std::vector<db::SegmentRow> segments;
  std::vector<db::SpeakerRow> speakers;
  std::vector<std::string> shown_names;  // per segment
  std::vector<db::HighlightRow> highlights;
  ExportOptions options;
  PrivacyOutcome privacy;
  bool timed = true;  // see ExportSource
};

struct ExportSource {
  std::string job_id;
  std::string job_name;
  std::vector<db::SegmentRow> segments;
  std::vector<db::SpeakerRow> speakers;
  std::vector<db::HighlightRow> highlights;
  std::vector<db::RedactionRow> redactions;
  PrivacyInputs privacy;
  // A document's passages have no times: its exports write none, and it has no subtitles.
  bool timed = true;
};

using db::has_timeline;

// Why a subtitle export of a transcript without times is refused.
inline constexpr std::string_view kSubtitlesNeedTimes =
    "This project is a document, and a document's passages have no times, so it cannot be "
    "exported as subtitles (SRT or WebVTT). Export it as plain text, Word, PDF, CSV or JSON "
    "instead.";

// Writes "[REDACTED {type}]" for every confirmed redaction into the segments' texts and words.
void apply_redaction_markers(std::vector<db::SegmentRow>& segments,
                             const std::vector<db::RedactionRow>& redactions);

// The preparation steps shared by every format.
PreparedExport prepare_export(ExportSource source, const ExportOptions& options,
                              const PrivacyRegistry* registry);

// The file's bytes in the given format; the PDF and Word renderers may fail.
Result<std::string> render_bytes(ExportFormat format, const PreparedExport& prepared);

// What a rendered export leaves: its file written beside the target, not yet in place, and what
// the privacy step left as written.
struct StagedRender {
  StagedFile file;
  PrivacyOutcome privacy;
};

// Renders the file and stages it beside `dest`.
Result<StagedRender> stage_render_export(ExportFormat format, const std::filesystem::path& dest,
                                         ExportSource source, const ExportOptions& options,
                                         const PrivacyRegistry* registry);

// Renders and writes the file; returns what the privacy step left as written.
Result<PrivacyOutcome> render_export(ExportFormat format, const std::filesystem::path& dest,
                                     ExportSource source, const ExportOptions& options,
                                     const PrivacyRegistry* registry);

// ---- The renderers (text_formats.cpp, json_export.cpp, docx_export.cpp, pdf_export.cpp) ----

struct SubtitleCue {
  std::string text;
  std::string speaker;
  double start = 0;
  double end = 0;
};

std::vector<SubtitleCue> split_segment_into_cues(const db::SegmentRow& segment,
                                                 const std::string& shown_name);
std::string csv_quote(std::string_view text);
// One text cell of a CSV file, quoted as needed; a text a spreadsheet would run as a formula
// gets a leading apostrophe. Every text cell of every CSV written goes through it; numbers and
// times are written as they are.
std::string csv_text_cell(std::string_view text);

// The plain-text layout, shared with export_job_text; without a timeline, blocks have no stamp.
std::string render_txt(const std::vector<db::SegmentRow>& segments,
                       const std::vector<std::string>& shown_names, const ExportOptions& options,
                       bool timed = true);
std::string render_srt(const PreparedExport& p);
std::string render_vtt(const PreparedExport& p);
std::string render_csv(const PreparedExport& p);
std::string render_nvivo_csv(const PreparedExport& p);
std::string render_json(const PreparedExport& p, std::uint64_t exported_at_epoch_ms);
Result<std::string> render_docx(const PreparedExport& p);
Result<std::string> render_maxqda_docx(const PreparedExport& p);
Result<std::string> render_pdf(const PreparedExport& p);
// The same with the fallback faces looked up below `system_fonts` instead of the system's folder.
inline constexpr std::string_view kSystemFontFolder = "/usr/share/fonts";
Result<std::string> render_pdf(const PreparedExport& p, const std::filesystem::path& system_fonts);

// The code table beside an export: one row per coded entity.
std::string render_code_table(const std::vector<PiiEntity>& entities,
                              const std::map<std::string, std::uint64_t>& mention_counts,
                              CodeTableMode mode);

// Shown names per segment: the mapped display name of the speaker with the segment's key, else
// the key itself.
std::vector<std::string> shown_names(const std::vector<db::SegmentRow>& segments,
                                     const std::vector<db::SpeakerRow>& speakers);

// Shared by the Word and PDF exports.
inline constexpr std::string_view kFallbackSpeakerColor = "374151";
using SpeakerColorIndex = std::unordered_map<std::string, std::size_t>;
// Speaker key -> position in the list; a key given twice keeps its later position.
SpeakerColorIndex build_speaker_color_index(const std::vector<db::SpeakerRow>& speakers);
// The palette colour (six upper-case hex digits) at position mod 6, else the fallback.
std::string_view speaker_color(const SpeakerColorIndex& index, const std::string& speaker_key);
std::string format_time_range(double start, double end, const ExportOptions& options);

}  // namespace tolvanmere::exports
