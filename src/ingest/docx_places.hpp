#pragma once
// The places a Word file holds text in, as one list: the import reads them (so detection sees
// them) and the writer of redacted copies keeps only them, giving every other value a neutral
// one. A part is read as paragraphs (the body, headers, footers, notes, comments, glossary), read
// as lines (any other XML part: charts, data stores, properties, settings, the parts of embedded
// packages), kept as layout the file needs to open (relationships, content types, styles,
// numbering, fonts, web settings, themes).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::ingest::docx_places {

enum class PartRole { paragraphs, lines, layout };

// The rank of a part besides the body whose paragraphs are read, by the type of the relationship
// that names it (headers 0, footers 1, footnotes 2, endnotes 3, comments 4, glossary 5); -1 for
// any other type.
int side_part_rank(std::string_view relationship_type);
// The same by the part's usual name, for a package whose relationships do not name it.
int side_part_rank_by_name(std::string_view name);

bool is_xml_name(std::string_view name);
bool is_package_name(std::string_view name);

// The role of an XML part that is neither the body nor a side part.
PartRole part_role(std::string_view name);

// Attribute values that hold text shown or read out instead of an element: alternative text,
// a watermark's words, a simple field's instruction, a document variable.
bool is_text_attribute(std::string_view element, std::string_view attribute);
// A bookmark's name, read as text with its "_" as blanks; hidden ones ("_Toc12") are the
// program's own.
bool is_bookmark_name(std::string_view element, std::string_view attribute);

// Whether a field instruction holds nothing but the field's own vocabulary ("PAGE \* MERGEFORMAT",
// "PAGEREF _Toc12 \h", "TOC \o "1-3""): keywords, switches, hidden bookmarks, numbers. Such an
// instruction is no text of the document's own; a quoted argument with letters always is.
bool is_field_vocabulary(std::string_view instruction);

// The properties whose values are dates or author names: not read as lines.
bool is_unsearched_property(std::string_view element);

// Characters a reader does not see (zero-width spaces and joiners, soft hyphens, direction
// marks, the byte-order mark) that can split a word without showing.
bool is_invisible(char32_t c);
// The text without them, but for those that are part of what a reader sees (keeps_invisible).
std::string without_invisibles(std::string_view text);
// Combining marks ("A" and a ring above, as macOS writes "Å").
bool is_combining(char32_t c);
// The text as a reader sees it, without them and each character composed with its marks, and
// for each of its bytes (and, last, for its end) the offset in `text`; nothing when it holds
// neither.
struct VisibleText {
  std::string text;
  std::vector<std::size_t> offsets;
};
std::optional<VisibleText> visible_text(std::string_view text);

// Whether a value outside every read place is of a closed structural form and may stay as it
// is: a number or measurement, a hex colour or id, a boolean, a date, an identifier of the
// schema's vocabulary, a content type or schema address, a list of prefixes, a shape's style,
// or one of the fonts and built-in style names programs write by themselves. `attribute` is the
// attribute's local name, or the element's for its text.
bool is_closed_value(std::string_view attribute, std::string_view value);

}  // namespace tolvanmere::ingest::docx_places
