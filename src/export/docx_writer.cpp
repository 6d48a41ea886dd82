/*
 * Turns paragraphs and tables held in memory into the XML of a Word document and packs it with
 * fixed companion parts into a ZIP in memory. Text is filtered when it is added to a run, so the
 * later steps can hand it to pugixml as it is. Packing walks the blocks in the order they were
 * added, and each table cell goes through the same paragraph and run writers as body text.
 * Direction is settled twice, once for the paragraph and once for each run by its own text. The
 * element order inside properties follows the WordprocessingML schema and has to be kept.
 */
#include "export/docx_writer.hpp"

#include <memory>
#include <sstream>

#include <unicode/utf8.h>
#include <zip.h>
#include <pugixml.hpp>

#include "util/text.hpp"
#include "util/text_direction.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::exports::docx {
namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Declares the content type of each part. The part names here must match the entry names in
// Document::pack, or Word cannot tell what the parts are.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

// The entry point of the package: it leads from the root to the main document and the core
// properties. Targets are relative to the package root.
constexpr std::string_view kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

// Links the main document to its styles. The target is relative to the word folder, hence no
// folder in the path.
constexpr std::string_view kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Defaults for text that sets nothing itself: Calibri at 22 half-points (11 pt), 120 twentieths of
// a point (6 pt) after a paragraph, and a line spacing of 264/240, or 1.1 lines. The style id
// TableNormal is the one write_table refers to.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>)"
    R"(<w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar><w:left w:w="108" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(</w:styles>)";

// Core properties with no entries, so the file names no author; the part itself has to exist
// because the root relationships point to it.
constexpr std::string_view kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/"></cp:coreProperties>)";

bool xml_allowed(UChar32 c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// Attribute names carry the w: prefix literally; the root element binds it to the namespace.
// pugixml copies the value, so the temporary string may go at the end of the statement.
void set_val(pugi::xml_node node, std::string_view value) {
  node.append_attribute("w:val") = std::string(value).c_str();
}

// The text of a run, its tabs and breaks left out.
std::string run_text(const Run& run) {
  std::string text;
  for (const auto& part : run.content)
    if (const std::string* piece = std::get_if<std::string>(&part)) text += *piece;
  return text;
}

// Writes nothing when no property is set and the run is left to right, which avoids an empty
// element on plain runs. The children must stay in the schema's sequence, with the direction mark
// last.
void write_run_properties(pugi::xml_node run, const RunProperties& p, bool right_to_left) {
  const bool any = p.font || p.bold || p.italic || p.color || p.size || p.highlight;
  if (!any && !right_to_left) return;
  pugi::xml_node rpr = run.append_child("w:rPr");
  if (p.font) {
    pugi::xml_node fonts = rpr.append_child("w:rFonts");
    fonts.append_attribute("w:ascii") = p.font->c_str();
    fonts.append_attribute("w:hAnsi") = p.font->c_str();
  }
  if (p.bold) {
    rpr.append_child("w:b");
    // Word formats complex scripts such as Arabic and Hebrew by separate properties. Without the
    // Cs twins, bold, italic and size would not show on such text.
    rpr.append_child("w:bCs");
  }
  if (p.italic) {
    rpr.append_child("w:i");
    rpr.append_child("w:iCs");
  }
  if (p.color) set_val(rpr.append_child("w:color"), *p.color);
  if (p.size) {
    set_val(rpr.append_child("w:sz"), std::to_string(*p.size));
    set_val(rpr.append_child("w:szCs"), std::to_string(*p.size));
  }
  if (p.highlight) set_val(rpr.append_child("w:highlight"), *p.highlight);
  if (right_to_left) rpr.append_child("w:rtl");
}

void write_run(pugi::xml_node paragraph, const Run& run) {
  pugi::xml_node r = paragraph.append_child("w:r");
  // The run is judged by its own text whatever the paragraph's direction, so a Hebrew quotation in
  // an English paragraph is still marked. The properties must be the first child of the run.
  write_run_properties(r, run.properties, util::is_right_to_left(run_text(run)));
  for (const auto& part : run.content) {
    if (const std::string* text = std::get_if<std::string>(&part)) {
      pugi::xml_node t = r.append_child("w:t");
      // Without this, Word drops spaces at the edges of a text element, and words would run
      // together where a sentence is split into several runs, as around a highlight.
      t.append_attribute("xml:space") = "preserve";
      t.text().set(text->c_str());
    } else if (std::holds_alternative<Tab>(part)) {
      r.append_child("w:tab");
    } else {
      r.append_child("w:br").append_attribute("w:type") = "textWrapping";
    }
  }
}

// Appends a paragraph element even when there are no runs, which table cells depend on.
void write_paragraph(pugi::xml_node parent, const Paragraph& paragraph) {
  pugi::xml_node p = parent.append_child("w:p");
  bool right_to_left = false;
  if (paragraph.right_to_left) {
    right_to_left = *paragraph.right_to_left;
  } else {
    // The runs are joined before the test because the first ones may hold nothing that shows a
    // direction, such as digits or punctuation.
    std::string text;
    for (const Run& run : paragraph.runs) text += run_text(run);
    right_to_left = util::is_right_to_left(text);
  }
  if (right_to_left || paragraph.indent) {
    // Paragraph properties must come before the runs, and the direction before the indent.
    pugi::xml_node ppr = p.append_child("w:pPr");
    if (right_to_left) ppr.append_child("w:bidi");
    if (paragraph.indent)
      ppr.append_child("w:ind").append_attribute("w:left") =
          std::to_string(*paragraph.indent).c_str();
  }
  for (const Run& run : paragraph.runs) write_run(p, run);
}

// Needs at least one row, since the grid reads the first one; Document::pack skips tables without
// rows.
void write_table(pugi::xml_node body, const Table& table) {
  pugi::xml_node tbl = body.append_child("w:tbl");
  pugi::xml_node props = tbl.append_child("w:tblPr");
  set_val(props.append_child("w:tblStyle"), "TableNormal");
  pugi::xml_node width = props.append_child("w:tblW");
  width.append_attribute("w:w") = "0";
  width.append_attribute("w:type") = "auto";
  std::size_t columns = 0;
  // Rows may differ in length, so the grid takes its column count from the longest.
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  pugi::xml_node grid = tbl.append_child("w:tblGrid");
  for (std::size_t i = 0; i < columns; ++i) {
    // The first row sets the column widths. If it has two cells and a later row three, the third
    // column gets 2400 twentieths of a point, or 120 pt.
    const int w = table.rows.front().size() > i ? table.rows.front()[i].width : 2400;
    grid.append_child("w:gridCol").append_attribute("w:w") = std::to_string(w).c_str();
  }
  for (const auto& row : table.rows) {
    pugi::xml_node tr = tbl.append_child("w:tr");
    for (const Cell& cell : row) {
      pugi::xml_node tc = tr.append_child("w:tc");
      pugi::xml_node tcw = tc.append_child("w:tcPr").append_child("w:tcW");
      tcw.append_attribute("w:w") = std::to_string(cell.width).c_str();
      tcw.append_attribute("w:type") = "dxa";
      // The format requires a cell to end with a paragraph, so an empty cell still gets one.
      write_paragraph(tc, cell.paragraph);
    }
  }
}

// The package with every part deflated; a failure is libzip's own text.
Result<std::string> zip_to_memory(std::span<const util::ZipPart> parts) {
  auto packed = util::pack_zip_in_memory(parts);
  if (packed) return std::move(*packed);
  // A failure while reading the finished archive back gets a fixed text here; errors from the
  // other steps are passed on.
  if (packed.error().kind<util::ZipPackStep>() == util::ZipPackStep::read_back) {
    return fail("read back the packed document");
  }
  return fail(packed.error());
}

}  // namespace

Run& Run::text(std::string_view text) {
  // Filtering here means that text added through this method holds no NUL, at which write_run's C
  // string would end early.
  content.emplace_back(xml_safe(text));
  return *this;
}
Run& Run::tab() {
  content.emplace_back(Tab{});
  return *this;
}
Run& Run::line_break() {
  content.emplace_back(Break{});
  return *this;
}

std::string xml_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t from = i;
    UChar32 c;
    // U8_NEXT moves `i` past the whole sequence, so the bytes from `from` to `i` are exactly the
    // character just read. It gives a negative value for malformed input.
    U8_NEXT(s, i, length, c);
    // Tested before xml_allowed, which does not look for negative values. A stray byte 0xFF
    // becomes U+FFFD, while a valid but forbidden U+0001 vanishes: "a\x01b" gives "ab".
    if (c < 0) {
      out += "\uFFFD";
    } else if (xml_allowed(c)) {
      out.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  return out;
}

// Builds the XML afresh on each call and leaves the blocks unchanged. A document without blocks
// still gets its page settings.
Result<std::string> Document::pack() const {
  pugi::xml_document xml;
  pugi::xml_node decl = xml.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  pugi::xml_node root = xml.append_child("w:document");
  root.append_attribute("xmlns:w") = std::string(kMainNs).c_str();
  pugi::xml_node body = root.append_child("w:body");
  for (const auto& block : blocks_) {
    if (const Paragraph* p = std::get_if<Paragraph>(&block)) {
      write_paragraph(body, *p);
    } else if (const Table& t = std::get<Table>(block); !t.rows.empty()) {
      write_table(body, t);
    }
  }
  // The section properties must be the last child of the body, so they follow the blocks. The page
  // is A4 in twentieths of a point, and the margins of 1134 are about 2 cm.
  pugi::xml_node section = body.append_child("w:sectPr");
  pugi::xml_node size = section.append_child("w:pgSz");
  size.append_attribute("w:w") = "11906";
  size.append_attribute("w:h") = "16838";
  pugi::xml_node margins = section.append_child("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) {
    margins.append_attribute(side) = "1134";
  }
  std::ostringstream stream;
  // Raw format adds no indentation or line breaks between elements. The declaration node appended
  // above is written in place of pugixml's default one.
  xml.save(stream, "", pugi::format_raw, pugi::encoding_utf8);
  const std::string document = stream.str();
  const util::ZipPart parts[] = {
      {"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRootRels},
      {"word/document.xml", document},        {"word/_rels/document.xml.rels", kDocumentRels},
      {"word/styles.xml", kStyles},           {"docProps/core.xml", kCore}};
  return zip_to_memory(parts);
}

}  // namespace tolvanmere::exports::docx
