// Word documents: the package reader with its bounds, and the walk over the main part.
#include <gtest/gtest.h>

#include "ingest/parsers.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::ingest {
namespace {

// Checks how Word documents become text blocks, at two levels. The DocxWalk tests build small XML
// fragments with run() and paragraph(), wrap them in a main part with body() and pass them to the
// walker, mostly through blocks_of(). The DocxFiles tests read whole packages, generated once by a
// Python script, through parse_document(). Both compare exact text, since short paragraphs may be
// merged into one block with a blank line between them. Byte offsets count the text as the walk
// produces it, not the XML.
std::string body(const std::string& inner) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + inner +
         "</w:body></w:document>";
}

// The text goes in unescaped, so callers can pass markup such as "a<w:br/>b" or entities, and must
// escape a literal "&" themselves. `props` holds run properties such as "<w:b/>", and the space
// attribute protects blanks at the ends of the text.
std::string run(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") +
         "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// `props` holds paragraph properties, such as the style that makes a heading or the numbering that
// makes a list item. Left empty, it writes no properties element at all.
std::string paragraph(const std::string& runs, const std::string& props = "") {
  return "<w:p>" + (props.empty() ? "" : "<w:pPr>" + props + "</w:pPr>") + runs + "</w:p>";
}

std::vector<DocBlock> blocks_of(const std::string& inner) {
  // A parse failure is recorded but the caller still gets an empty list and carries on, so each
  // test asserts the number of blocks before it indexes them.
  auto blocks = docx_xml_to_blocks(body(inner));
  EXPECT_TRUE(blocks) << (blocks ? "" : blocks.error().text());
  return blocks ? *blocks : std::vector<DocBlock>{};
}

TEST(DocxWalk, RunsGetEmphasisMarkersOutsideTheirSpaces) {
  auto blocks =
      blocks_of(paragraph(run("plain ") + run(" bold ", "<w:b/>") + run("both", "<w:b/><w:i/>") +
                          run("it", "<w:i/>") + run("a<w:br/>b")));
  ASSERT_EQ(blocks.size(), 1u);
  // Each run closes its own markers, and its outer spaces stay outside them: " bold " becomes "
  // **bold** ", which after "plain " gives two spaces. Neighbouring runs are not merged, so
  // "***both***" and "*it*" meet as four asterisks in a row.
  EXPECT_EQ(blocks[0].text, "plain  **bold** ***both****it*a\nb");
}

TEST(DocxWalk, HeadingsCarryForwardAndLoseAsterisks) {
  std::string title = paragraph(run("Big", "<w:b/>"), "<w:pStyle w:val=\"Heading2\"/>");
  // The heading stands as a block of its own, while the two short paragraphs under it are joined
  // into one, hence two blocks from three paragraphs.
  auto blocks = blocks_of(title + paragraph(run("body text")) + paragraph(run("more")));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "## Big");
  EXPECT_EQ(blocks[0].heading, "Big");
  EXPECT_EQ(blocks[1].text, "body text\n\nmore");
  EXPECT_EQ(blocks[1].heading, "Big");
  EXPECT_EQ(blocks[1].byte_start, 8u);  // "**Big**" and its line break
}

TEST(DocxWalk, HeadingStylesAndLevels) {
  struct Case {
    std::optional<std::string> style;
    bool heading;
    int level;
  };
  // The digits set the level, held to 1 to 6: 9 becomes 6 and 0 becomes 1. No digits, or a number
  // too large to read, gives 2. The level is also 2 for styles that are no heading, and the match
  // is case-sensitive, so "title" is body text; the level means something only once the style
  // counts as a heading.
  std::vector<Case> cases{{"Title", true, 1},
                          {"Heading", true, 2},
                          {"Heading 2", true, 2},
                          {"Heading9", true, 6},
                          {"Heading0", true, 1},
                          {"title", false, 2},
                          {"Headin", false, 2},
                          {std::nullopt, false, 2},
                          {"HeadingHeading3", true, 3},
                          {"Heading+4", true, 4},
                          {"Heading99999999999999999999", true, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_docx_heading_style(c.style), c.heading) << c.style.value_or("(none)");
    EXPECT_EQ(docx_heading_level(c.style), c.level) << c.style.value_or("(none)");
  }
}

TEST(DocxWalk, ListsTablesAndOffsets) {
  std::string list = paragraph(run("item"), "<w:numPr><w:ilvl w:val=\"0\"/></w:numPr>");
  std::string empty_list = paragraph("", "<w:numPr/>");
  // A cell has to fit on one line of the table: its two paragraphs are joined by a space, the line
  // break in the next cell becomes a space, and the pipe is escaped so that it does not open a new
  // column.
  std::string cell1 = "<w:tc>" + paragraph(run("a|b")) + paragraph(run("second")) + "</w:tc>";
  std::string cell2 = "<w:tc>" + paragraph(run("x<w:br/>y")) + "</w:tc>";
  std::string cell3 = "<w:tc>" + list + "</w:tc>";
  std::string table =
      "<w:tbl><w:tr>" + cell1 + cell2 + "</w:tr><w:tr>" + cell1 + cell2 + cell3 + "</w:tr></w:tbl>";
  auto blocks = blocks_of(list + "<w:p/>" + "<w:p></w:p>" + empty_list + table);
  ASSERT_EQ(blocks.size(), 2u);
  // The list item, the empty element that moves nothing, the empty paragraph that moves the
  // offset by one, and the empty list item whose bullet still counts as text.
  EXPECT_EQ(blocks[0].text, "- item\n\n- ");
  EXPECT_EQ(blocks[0].byte_end, 6u);
  // The widest row sets the number of columns. The first row has two cells and the second has
  // three, so the header is filled up with an empty cell. A list item keeps its bullet inside a
  // cell.
  EXPECT_EQ(blocks[1].text,
            "| a\\|b second | x y |   |\n| --- | --- | --- |\n| a\\|b second | x y | - item |");
  EXPECT_EQ(blocks[1].byte_start, 7u);
}

TEST(DocxWalk, ATableWithoutParagraphsHasAnEmptyRangeNotAReversedOne) {
  auto blocks = blocks_of(paragraph(run("before")) + "<w:tbl><w:tr><w:tc></w:tc></w:tr></w:tbl>");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].text, "|   |\n| --- |");
  // "before" is 6 bytes and its line break makes 7. The table has no paragraph to move the offset,
  // so it starts and ends there, yet its empty cell is still written out.
  EXPECT_EQ(blocks[1].byte_start, 7u);
  EXPECT_EQ(blocks[1].byte_end, 7u);
}

TEST(DocxWalk, ReferencesAndNestedParagraphs) {
  // A text box inside a paragraph: the paragraph keeps its own text, the box's follows it.
  auto blocks = blocks_of(paragraph(run("&amp;&#65;&#x41;&nbsp;&#0;")) + "<w:p>" + run("kept ") +
                          paragraph(run("inner")) + run("and kept too") + "</w:p>");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "&AA&nbsp;&#0;\n\nkept and kept too\n\ninner");
}

TEST(DocxWalk, TextNoReaderSeesAsRunningTextFollowsItsParagraph) {
  // The box sits in the middle of a run, yet "Before " and "after" must stay together, with the
  // box's text after them. The PAGEREF instruction names only a hidden "_Toc" bookmark and leaves
  // nothing behind.
  const std::string box =
      "<w:r><w:t xml:space=\"preserve\">Before </w:t><w:pict><v:textbox><w:txbxContent>" +
      paragraph(run("in the box")) + "</w:txbxContent></v:textbox></w:pict>" +
      "<w:t>after</w:t></w:r><w:r><w:instrText> PAGEREF _Toc12 \\h \\* MERGEFORMAT "
      "</w:instrText></w:r>";
  // Both branches describe the same content, so only the Choice is read; taking the Fallback as
  // well would store the text twice.
  const std::string alternative = "<w:r><mc:AlternateContent><mc:Choice>" +
                                  paragraph(run("chosen")) + "</mc:Choice><mc:Fallback>" +
                                  paragraph(run("fallback")) +
                                  "</mc:Fallback></mc:AlternateContent></w:r>";
  // The deleted pieces "Ann" and "a Berg" must join into one name. The picture gives its
  // description but not its name "Picture 1", the PAGE field gives nothing, and of the bookmarks
  // "Bo_Lind" is kept with a space for the underscore while "_Toc1" is dropped.
  const std::string hidden =
      "<w:r><w:t>Shown</w:t></w:r><w:del><w:r><w:delText>Ann</w:delText></w:r><w:r>"
      "<w:delText>a Berg</w:delText></w:r></w:del><w:r><w:instrText> HYPERLINK "
      "\"mailto:a@b.se\" </w:instrText></w:r><w:fldSimple w:instr=\"PAGE\"/>"
      "<w:r><w:drawing><wp:docPr id=\"1\" name=\"Picture 1\" descr=\"Photo of Bo\"/>"
      "</w:drawing></w:r><w:bookmarkStart w:name=\"Bo_Lind\"/><w:bookmarkStart w:name=\"_Toc1\"/>";
  auto blocks =
      docx_xml_to_blocks(body(paragraph(box) + paragraph(alternative) + paragraph(hidden)));
  ASSERT_TRUE(blocks) << blocks.error().text();
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ((*blocks)[0].text,
            "Before after\n\nin the box\n\nchosen\n\nShown\n\nAnna Berg\nHYPERLINK "
            "\"mailto:a@b.se\"\nPhoto of Bo\nBo Lind");
}

// Ruby text set over a name is a reading of its own, never joined to the name: the base stays in
// the running text, the reading follows the paragraph.
TEST(DocxWalk, RubyTextIsApartFromItsBase) {
  auto ruby = [](const std::string& base, const std::string& reading) {
    // The reading comes before its base in the XML, so copying text in file order would put it in
    // front of the name.
    return "<w:r><w:ruby><w:rubyPr><w:hps w:val=\"10\"/></w:rubyPr><w:rt>" + run(reading) +
           "</w:rt><w:rubyBase>" + run(base) + "</w:rubyBase></w:ruby></w:r>";
  };
  auto blocks = blocks_of(
      paragraph(run("Med ") + ruby("\u00C5se Lund", "\u30AA\u30FC\u30BB\u30FB\u30EB\u30F3") +
                run(" og ") + ruby("\u6771\u4EAC", "\u3068\u3046\u304D\u3087\u3046") + run(".")));
  ASSERT_EQ(blocks.size(), 1u);
  // Both bases stay in the sentence, and the two readings are gathered after it, separated by a
  // space.
  EXPECT_EQ(blocks[0].text,
            "Med \u00C5se Lund og \u6771\u4EAC.\n\n\u30AA\u30FC\u30BB\u30FB\u30EB\u30F3 "
            "\u3068\u3046\u304D\u3087\u3046");
}

// What the blocks hold is what detection reads and what coded exports are made from: a name
// there stands as a reader sees it, whatever hides it in the file.
TEST(DocxWalk, NamesStandAsAReaderSeesThemWhateverHidesThemInTheFile) {
  struct Case {
    const char* where;
    std::string xml;
    std::string text;
  };
  // Left open on purpose: each case that uses it adds its own field instruction and the closing
  // tags.
  const std::string instruction = "<w:r><w:t>Se</w:t></w:r><w:r><w:instrText>";
  const std::vector<Case> cases = {
      {"zero-width space and soft hyphen", run("\u00C5\u200Bse Lu\u00ADnd"), "\u00C5se Lund"},
      {"character reference in a run", run("&#197;se Lund"), "\u00C5se Lund"},
      {"decomposed letter, kept as written", run("A\u030Ase Lund"), "A\u030Ase Lund"},
      {"character reference in alternative text",
       "<w:r><w:t>Bilde</w:t><w:drawing><wp:docPr id=\"1\" descr=\"&#197;se&#x20;Lund\"/>"
       "</w:drawing></w:r>",
       "Bilde\n\n\u00C5se Lund"},
      {"address behind escapes in a link field",
       instruction + " HYPERLINK \"mailto:ase.lund%40example.org\" </w:instrText></w:r>",
       "Se\n\nHYPERLINK \"mailto:ase.lund@example.org\""},
      {"bookmark a reference field names",
       instruction + " REF \u00C5se_Lund \\h </w:instrText></w:r>", "Se\n\nREF \u00C5se Lund \\h"},
      {"bookmark a simple field names", "<w:fldSimple w:instr=\" REF \u00C5se_Lund \"/>",
       "REF \u00C5se Lund"},
      {"hidden bookmark of the program's own",
       instruction + " REF _Ref12345 \\h </w:instrText></w:r>", "Se"},
      {"hidden bookmark that holds a name",
       instruction + " PAGEREF _\u00C5se \\h </w:instrText></w:r>", "Se\n\nPAGEREF _\u00C5se \\h"},
  };
  for (const Case& c : cases) {
    auto blocks = blocks_of(paragraph(c.xml));
    ASSERT_EQ(blocks.size(), 1u) << c.where;
    EXPECT_EQ(blocks[0].text, c.text) << c.where;
  }
}

TEST(DocxWalk, MismatchedEndTagFailsWithNoBlocks) {
  // The run is still open when the paragraph ends. The whole parse fails, with no partial list of
  // blocks, so a caller never takes a broken document for a short one.
  auto blocks = docx_xml_to_blocks(body("<w:p><w:r></w:p>"));
  ASSERT_FALSE(blocks);
  EXPECT_TRUE(blocks.error().text().starts_with("parser failed: docx xml: "));
}

// Shares one directory of generated packages among its tests, so the Python script runs once for
// the suite. The tests must leave the files unchanged, since another test may read them
// afterwards.
class DocxFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned by the suite: created before its first test and deleted after its last, so file() may
    // be used only in between, as it dereferences the pointer.
    dir_ = new testing::TempDir;
    ASSERT_EQ(testing::run_python(TOLVANMERE_SOURCE_DIR "/scripts/fixtures/docx_test_files.py",
                                  {dir_->path().string()}),
              0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string file(const std::string& name) { return (*dir_ / name).string(); }
  static testing::TempDir* dir_;
};
testing::TempDir* DocxFiles::dir_ = nullptr;

TEST_F(DocxFiles, AWordDocumentBecomesHeadingsParagraphsListsAndTables) {
  auto doc = parse_document(file("styled.docx"));
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->speaker_label, "Author");
  EXPECT_EQ(doc->source_format,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  std::vector<std::string> texts;
  for (const auto& b : doc->blocks) texts.push_back(b.text);
  // Asserted before the indexing below, which reaches texts[6] and blocks[3].
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[0], "# Report title");
  EXPECT_EQ(texts[1], "Plain start **bold part** and ***both***");
  EXPECT_EQ(texts[2], "## Second section");
  EXPECT_EQ(texts[3], "First bullet");
  EXPECT_EQ(texts[4], "| Name | Value \\| bar |\n| --- | --- |\n| alpha |   |");
  EXPECT_EQ(texts[5], "After the table");
  // The properties come last; the author's name is left out of every copy anyway.
  EXPECT_EQ(texts[6], "generated by python-docx");
  // The bullet takes the heading above it, without the "## " that the heading's own block carries.
  EXPECT_EQ(doc->blocks[3].heading, "Second section");
}

TEST_F(DocxFiles, LinkTargetsAndDocumentVariablesAreReadAsText) {
  auto doc = parse_document(file("linked.docx"));
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_EQ(doc->blocks.size(), 1u);
  // A link's target follows its paragraph, %-escapes written out and composed ("\u00c5", not
  // "A" and a combining ring); the settings' document variable comes with the other parts,
  // and the template they link to last.
  EXPECT_EQ(doc->blocks[0].text,
            "Questions: write\n\nmailto:sbakke84@example.org\n\nrecording\n\n"
            "file:///Users/x/\xC3\x85se Lund.m4a\n\nOdd Myhre\n\n"
            "file:///C:/Users/tove.sund/Maler/Brev.dotm");
}

TEST_F(DocxFiles, BrokenPackagesFailWithTheirStep) {
  struct Case {
    std::string name;
    std::string prefix;
  };
  // Each prefix names the step that failed: opening the archive, finding the main part or reading
  // its XML. Only the prefix is compared, so the detail after it may change freely.
  for (const Case& c : std::vector<Case>{
           {"no_document.docx", "parser failed: docx missing document.xml: "},
           {"not_a_zip.docx", "parser failed: docx zip: "},
           {"mismatched.docx", "parser failed: docx xml: "},
       }) {
    auto doc = parse_document(file(c.name));
    ASSERT_FALSE(doc) << c.name;
    EXPECT_TRUE(doc.error().text().starts_with(c.prefix)) << doc.error().text();
  }
}

// A part beyond its bound is a limit, not a fault: said in megabytes with what to do.
TEST_F(DocxFiles, APartBeyondTheLimitIsRefusedInPlainWords) {
  auto doc = parse_document(file("inflates.docx"));
  ASSERT_FALSE(doc);
  // The error has its own code and lacks the "parser failed: " prefix of the broken packages, so a
  // caller can tell a document that is too big from a damaged one.
  EXPECT_EQ(doc.error().code, ErrorCode::too_large);
  EXPECT_EQ(doc.error().text(),
            "A part of this Word document (word/document.xml) is larger than 64 MB, the most one "
            "part can be. Split it into smaller documents and import those.");
}

}  // namespace
}  // namespace tolvanmere::ingest
