// The chat answer document: the head paragraphs and the Markdown answer as Word paragraphs, runs
// and tables, read back from the packed document.
#include <gtest/gtest.h>
#include <zip.h>

#include <pugixml.hpp>

#include "export/chat_docx.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {
namespace {

// Unpacks the main part of the packed document in memory. The zip source only borrows the buffer
// (free flag 0), so bytes must stay alive until zip_close. EXPECT with an early return is used
// because ASSERT cannot appear in a function that returns a value.
std::string document_xml(const std::string& bytes) {
  zip_error_t error;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (!archive) return "";
  zip_stat_t st;
  zip_stat(archive, "word/document.xml", 0, &st);
  zip_file_t* file = zip_fopen(archive, "word/document.xml", 0);
  std::string xml(static_cast<std::size_t>(st.size), '\0');
  zip_fread(file, xml.data(), st.size);
  zip_fclose(file);
  zip_close(archive);
  return xml;
}

// One line per body paragraph: "[indent]" when indented, then each run's text with "*" around
// bold, "_" around italic, "`" around Menlo runs, "\n" for a break. Tables give "|a|b|" rows.
std::string outline(const pugi::xml_node& p) {
  std::string line;
  if (auto ind = p.child("w:pPr").child("w:ind"))
    line += "[" + std::string(ind.attribute("w:left").value()) + "]";
  for (pugi::xml_node r : p.children("w:r")) {
    std::string text;
    for (pugi::xml_node part : r.children()) {
      if (std::string(part.name()) == "w:t") text += part.text().get();
      if (std::string(part.name()) == "w:br") text += "\\n";
    }
    // A run without properties gives a null node whose lookups are null too, so its text stays
    // unmarked. The marks nest in a fixed order, code innermost and bold outermost: a bold Menlo x
    // reads "*`x`*".
    const pugi::xml_node props = r.child("w:rPr");
    if (props.child("w:rFonts")) text = "`" + text + "`";
    if (props.child("w:i")) text = "_" + text + "_";
    if (props.child("w:b")) text = "*" + text + "*";
    line += text;
  }
  return line;
}

std::vector<std::string> answer_outline(const std::string& markdown) {
  auto bytes = exports::chat_docx_bytes("Job", "What?", markdown);
  EXPECT_TRUE(bytes) << bytes.error();
  pugi::xml_document doc;
  const std::string xml = document_xml(bytes ? *bytes : "");
  // By default pugixml drops text that is only whitespace. The flag keeps runs such as the single
  // space between `code` and **now**, which would otherwise vanish from the outline.
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<std::string> lines;
  for (pugi::xml_node block : doc.child("w:document").child("w:body").children()) {
    const std::string name = block.name();
    if (name == "w:p") lines.push_back(outline(block));
    if (name == "w:tbl") {
      for (pugi::xml_node row : block.children("w:tr")) {
        std::string line = "|";
        for (pugi::xml_node cell : row.children("w:tc")) {
          // The width is checked here because the outline does not show it, so a new table case
          // must also produce cells of 2400.
          EXPECT_STREQ(cell.child("w:tcPr").child("w:tcW").attribute("w:w").value(), "2400");
          line += outline(cell.child("w:p")) + "|";
        }
        lines.push_back(line);
      }
    }
  }
  // Skips the five head paragraphs that HeadHasTitleQuestionAndLabels pins, leaving the answer.
  // The min keeps the start iterator in range when the document came out shorter.
  return std::vector<std::string>(lines.begin() + std::min<std::size_t>(5, lines.size()),
                                  lines.end());
}

// The question loses its outer spaces and the \x01 control character, and an empty answer adds
// nothing after its label. A hex escape swallows following hex digits; "W" is not one, so the
// escape ends where intended.
TEST(ChatDocx, HeadHasTitleQuestionAndLabels) {
  auto bytes = exports::chat_docx_bytes("Weekly", "  \x01Why now?  ", "");
  ASSERT_TRUE(bytes);
  pugi::xml_document doc;
  ASSERT_TRUE(
      doc.load_string(document_xml(*bytes).c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<std::string> lines;
  for (pugi::xml_node p : doc.child("w:document").child("w:body").children("w:p")) {
    lines.push_back(outline(p));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"*Chat \u2014 Weekly*", "*Question*", "Why now?", "",
                                             "*Answer*"}));
}

TEST(ChatDocx, MarkdownBecomesParagraphsRunsAndTables) {
  struct Case {
    const char* markdown;
    std::vector<std::string> expected;
  };
  // Some cases pin less obvious results: a list keeps its starting number (3, 4), nesting adds 360
  // to the indent, a fenced block keeps inner blank lines but drops trailing ones, and a table is
  // followed by an empty paragraph.
  const Case cases[] = {
      {"1. a\n2. b", {"[360]1. a", "[360]2. b"}},
      {"3. x\n4. y", {"[360]3. x", "[360]4. y"}},
      {"1. a\n   - n\n2. b", {"[360]1. a", "[720]\u2022 n", "[360]2. b"}},
      {"- x\n\n- y", {"[360]\u2022 ", "x", "[360]\u2022 ", "y"}},
      {"- [x] done", {"[360]\u2022 [x] done"}},
      {"## Head", {"*Head*"}},
      {"```py\nx\n\ny\n\n\n```", {"[360]`x`", "[360]``", "[360]`y`"}},
      {"| a | b |\n|---|---|\n| 1 | 2 |", {"|*a*|*b*|", "|1|2|", ""}},
      {"<b>w</b> z", {"w z"}},
      {"> *e* plain", {"[360]_e_ plain"}},
      {"one\ntwo", {"one\\ntwo"}},
      {"~~gone~~ [link](http://x) ![alt](i.png)", {"gone link alt"}},
      {"---", {"\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014"}},
      {"Use `code` **now**", {"Use `code` *now*"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_outline(c.markdown), c.expected) << c.markdown;
  }
}

TEST(ChatDocx, WritesTheDocumentOrReportsWhereItFailed) {
  TempDir dir;
  ASSERT_TRUE(exports::build_chat_docx(dir / "a.docx", "J", "q", "**a**"));
  EXPECT_FALSE(read_file(dir / "a.docx").empty());
  // The "missing" folder is never created, so the write fails at its temp file. Only the start of
  // the message is compared.
  const auto failed = exports::build_chat_docx(dir / "missing" / "a.docx", "J", "q", "a");
  EXPECT_TRUE(failed.error().text().starts_with("create temp file in ")) << failed.error();
}

}  // namespace
}  // namespace tolvanmere::testing
