#pragma once
// The parser of each document kind, and `parse_document`, the one entry that classifies a path,
// reads the file and runs the parser of its kind. Parsers are plain functions of their input and
// may run on several threads at once; callers run them on the blocking pool.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/document.hpp"

namespace tolvanmere::ingest {

// Paragraphs: text between blank lines (two line feeds with only spaces and tabs between them).
struct Paragraph {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;
};
std::vector<Paragraph> split_paragraphs(std::string_view text);

// U+FB00..U+FB06 written out as plain letters.
std::string expand_ligatures(std::string_view text);

// One block per paragraph of the line-ending-normalised text; unchunked. Never fails.
std::vector<DocBlock> parse_plain_text(std::string_view text);

// One block per paragraph of every page, numbered by page; unchunked. Parser when the bytes are
// no loadable PDF or no page yields text; ScannedPdf when too few pages carry text.
Result<std::vector<DocBlock>> parse_pdf(std::string_view bytes);

// Subtitle cues; malformed cue blocks are skipped. A cue's speaker is its WebVTT voice, or, when
// every cue of the file starts with "Name: " as our own export writes it, that name. A cue whose
// time is not a number, infinite, negative or past 100 hours fails the file (Parser, naming the
// line). A cue longer than kMaxPieceBytes becomes several blocks that share its time span and tile
// its bytes.
Result<std::vector<DocBlock>> parse_srt(std::string_view text);
Result<std::vector<DocBlock>> parse_vtt(std::string_view text);
// WebVTT cue text as a reader shows it: every tag dropped (ruby text with its tag), character
// references decoded; the name of the first voice tag (<v Name>) beside it.
struct VttCueText {
  std::string text;
  std::optional<std::string> voice;
};
VttCueText parse_vtt_cue_text(std::string_view raw);

// `separator` is ',' for SRT and '.' for VTT; both are accepted before the fraction, which is
// read as a decimal fraction of a second (01:02.5 is 62.5 s).
std::optional<double> parse_timestamp(std::string_view text, char separator);
std::optional<std::pair<double, double>> parse_timing_line(std::string_view line, char separator);

// The text of "word/document.xml" of a Word package, read with bounded sizes.
Result<std::string> read_docx_document_xml(const std::string& path);
Result<std::string> docx_xml_from_zip_bytes(std::string_view bytes);
// Blocks of the main part's paragraphs and tables, chunked.
Result<std::vector<DocBlock>> docx_xml_to_blocks(std::string_view xml);
// A part of a Word package whose text the import takes in: WordprocessingML walked as
// paragraphs, any other XML part read as lines, or text of the import's own (the words of
// pictures' and embedded files' names).
struct DocxPart {
  enum class Kind { paragraphs, lines, text };
  std::string name;
  std::string xml;
  Kind kind = Kind::paragraphs;
  // The part's links to outside the package by relationship id, their %-escapes written out
  // and composed (NFC): read as text of the paragraph that holds the link.
  std::map<std::string, std::string> links;
};
// Everything a redacted copy is searched for, so that detection sees it all: the body (with its
// deleted text, field instructions, alternative texts, link targets and text boxes), then the
// headers, footers, footnotes, endnotes, comments and glossary the relationships name (or the
// usual names give), then every other part that holds text (charts, data stores, properties,
// the settings' document variables, the parts of embedded documents, workbooks and
// presentations), then the words of pictures' and embedded files' names and the other parts'
// links. Each part and all of them together are bounded; a part that cannot be read whole fails
// the import.
Result<std::vector<DocxPart>> docx_parts_from_zip_bytes(std::string_view bytes);
Result<std::vector<DocBlock>> docx_parts_to_blocks(const std::vector<DocxPart>& parts);
Result<std::vector<DocBlock>> read_docx_blocks(const std::string& path);
bool is_docx_heading_style(const std::optional<std::string>& style);
int docx_heading_level(const std::optional<std::string>& style);

// Wider than any table a person writes or reads, and more cells than any real document holds.
inline constexpr std::size_t kMaxMarkdownTableColumns = 1000;
inline constexpr std::size_t kMaxMarkdownTableCells = 250'000;

// One block per top-level Markdown block (CommonMark with pipe tables and strikethrough),
// holding its source, chunked. Parser, naming the bound, when a line holds more than
// kMaxMarkdownTableColumns "|" or the text more than kMaxMarkdownTableCells.
Result<std::vector<DocBlock>> parse_markdown_document(std::string_view text);

// Classifies `path` by its extension before touching the file, then reads and parses it.
Result<ParsedDocument> parse_document(const std::string& path);

}  // namespace tolvanmere::ingest
