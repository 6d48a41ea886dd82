#pragma once
// Redacted copies of imported files: the span list assembled from a job's redactions (a literal
// and a byte window of the source for each), the text writer for plain text, Markdown, SRT and
// VTT, and the Word writer. Writers are pure functions on memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/jobs.hpp"
#include "db/redaction_rows.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::redact {

enum class MarkerStyle { black_box, labeled_bracket };
enum class TextFormat { txt, markdown, srt, vtt };

std::string_view marker_style_name(MarkerStyle style);
std::optional<MarkerStyle> marker_style_from_name(std::string_view name);

struct ExportSpan {
  std::string literal;
  std::string entity_type;
  std::int64_t redaction_id = 0;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
};

struct ExportWarning {
  std::int64_t redaction_id = 0;
  // "empty_literal", "not_found", "spans_tab_or_break"; "removed_part" for a part of a Word
  // file that cannot be searched (an embedded object or font, a macro project, a vector picture
  // that draws text) or lies in a folder of no closed name, and is left out; "picture_not_cleaned"
  // for a damaged picture copied with whatever metadata it holds; "unread_values" for values of a
  // Word part (or part names) that the import does not read, so detection never saw them, given
  // neutral ones in the copy; "removed_text" (redaction_id 0, one a kind of place) for what the
  // import of a text, Markdown or subtitle file does not read (a comment, a NOTE or STYLE block,
  // a cue identifier, a voice name, a cue setting, a data: URI), left out of the copy;
  // "unreviewed_suggestions" (redaction_id 0) for the suggestions a copy of confirmed spans only
  // left as written
  std::string kind;
  std::string detail;
};

struct RedactedOutput {
  std::string bytes;
  std::vector<ExportWarning> warnings;
  std::uint64_t applied_count = 0;
};

// ---- Span assembly ----

using db::ExportJoinRow;

struct ExportJoin {
  db::JobRow job;
  std::vector<ExportJoinRow> rows;
};

// The job and its redactions joined with segment texts and chunk ranges, ordered by segment
// position then start. With `refuse_audio`, an audio job fails before anything is read. `label`
// names the operation in the error texts ("prepare {label} join: ", "decode {label} row: ").
Result<ExportJoin> load_export_join(db::Connection& conn, std::string_view job_id,
                                    std::string_view label, bool refuse_audio);

// The stretch between two UTF-16 offsets of `text` (as the offsets are stored); nothing for a
// reversed range, a range outside the text, or an offset inside a character.
std::optional<std::string> char_range_slice(std::string_view text, std::int64_t start_char,
                                            std::int64_t end_char);

std::vector<ExportSpan> build_export_spans(const std::vector<ExportJoinRow>& rows,
                                           bool include_suggested, std::uint64_t file_len);

// ---- Writers ----

std::string render_marker(MarkerStyle style, std::string_view matched, std::string_view entity);
// The literal for a warning: at most 80 characters then "…", quoted with backslash escapes.
std::string quote_preview(std::string_view literal);

// Fails with "redacted export: file is not valid UTF-8: {}", or when the file cannot be read as
// its import reads it. The copy holds the file's places as the import lists them
// (ingest/text_places.hpp): structure as it stands (SRT and VTT timing lines and cue numbers,
// blank lines, tag names), the read text with every span replaced wherever it stands in it (a
// match standing on whole words), and nothing of what the import does not read.
Result<RedactedOutput> redact_text_file(std::string_view bytes, TextFormat format,
                                        const std::vector<ExportSpan>& spans, MarkerStyle style);

// A file name with every span's literal replaced by its marker, found wherever it stands in the
// name as the text writer finds it (any case, across "_" and "."); a path separator in a marker
// becomes "-".
std::string redact_name(std::string_view name, const std::vector<ExportSpan>& spans,
                        MarkerStyle style);

// The text of a project whose source file no writer reads (a PDF): its segments' texts in
// order, a blank line between them.
std::string extracted_text(const std::vector<db::SegmentRow>& segments);

// Every XML part of the package is redacted, embedded documents, workbooks and presentations
// too, and author names in the properties, comments and tracked changes are removed; XML
// comments, processing instructions and encoded copies of shapes are dropped, and pictures are
// written without their metadata. Only the places the import reads (ingest/docx_places.hpp)
// keep their text; any other value of no closed form becomes a neutral one, with an
// "unread_values" warning. A part that is neither XML nor a picture, and a picture that cannot
// be cleaned, is left out with a "removed_part" warning. Fails, naming the part, on a part that
// cannot be read whole or is not readable XML.
Result<RedactedOutput> redact_docx_file(std::string_view bytes,
                                        const std::vector<ExportSpan>& spans, MarkerStyle style);

}  // namespace tolvanmere::redact
