// Markdown: one block per top-level block with its source, headings carried forward.
#include <gtest/gtest.h>

#include "ingest/parsers.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

// Long enough that the chunker leaves each block alone.
std::string para(char c) {
  return std::string(210, c);
}

TEST(Markdown, HeadingsListsTablesAndQuotes) {
  std::string text = para('p') + "\n\n## Closed title ##\n\n" + para('q') +
                     "\n\n- one\n- two\n  - nested\n\n  more\n\n"
                     "| a | b |\n|---|---|\n| 1 | 2 |\n\n> # quoted\n> " +
                     para('r') + "\n\n```c\ncode\n```\n\n<div></div>\n\n---\n";
  auto blocks = parse_markdown_document(text).value();
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0].text, para('p'));
  EXPECT_FALSE(blocks[0].heading);
  EXPECT_EQ(blocks[1].text, "## Closed title ##");
  EXPECT_EQ(blocks[1].heading, "Closed title ##");
  EXPECT_EQ(blocks[2].heading, "Closed title ##");
  EXPECT_EQ(blocks[3].text, "- one\n- two\n  - nested\n\n  more");
  EXPECT_EQ(blocks[4].text, "| a | b |\n|---|---|\n| 1 | 2 |");
  EXPECT_TRUE(blocks[5].text.starts_with("> # quoted"));
  EXPECT_EQ(blocks[5].heading, "Closed title ##");
  EXPECT_EQ(blocks[6].text, "```c\ncode\n```");
  for (const auto& b : blocks) {
    EXPECT_EQ(text.substr(b.byte_start, b.text.size()), b.text);
    EXPECT_GE(b.byte_end, b.byte_start + b.text.size());
  }
}

TEST(Markdown, FrontMatterIsASetextHeading) {
  // Without a leading "#" the heading is an ordinary short block and absorbs what follows.
  auto blocks = parse_markdown_document("---\ntitle: x\n---\n" + para('b') + "\n").value();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "title: x\n---\n\n" + para('b'));
  EXPECT_EQ(blocks[0].heading, "title: x\n---");
  EXPECT_EQ(blocks[0].byte_start, 4u);
}

TEST(Markdown, ShortBlocksMergeAndIgnoredConstructsYieldNothing) {
  auto merged = parse_markdown_document("# T\n\nshort one\n\nshort two\n").value();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].text, "short one\n\nshort two");
  EXPECT_EQ(merged[1].heading, "T");
  EXPECT_TRUE(parse_markdown_document("<div>\n</div>\n<!-- a note -->\n\n***\n").value().empty());
  EXPECT_TRUE(parse_markdown_document("").value().empty());
  // A reference definition is in no block of the parser's; it is read all the same.
  const auto definition = parse_markdown_document("[ref]: https://example.invalid\n").value();
  ASSERT_EQ(definition.size(), 1u);
  EXPECT_EQ(definition[0].text, "[ref]: https://example.invalid");
}

std::string table(std::size_t columns, std::size_t rows) {
  std::string header = "|", delimiter = "|", row = "|";
  for (std::size_t c = 0; c < columns; ++c) {
    header += " h |";
    delimiter += " - |";
    row += " v |";
  }
  std::string text = header + "\n" + delimiter + "\n";
  for (std::size_t r = 0; r < rows; ++r) text += row + "\n";
  return text;
}

TEST(Markdown, TablesAreBoundedInWidthAndCellsWithAClearError) {
  // Each row of `columns` cells has columns + 1 separators.
  auto wide = parse_markdown_document("# Data\n\n" + table(kMaxMarkdownTableColumns, 1));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "parser failed: Markdown line 3 has more than 1000 table columns");

  auto many = parse_markdown_document(table(99, kMaxMarkdownTableCells / 100));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "parser failed: the Markdown tables hold more than 250000 cells");

  // Just inside both bounds the table is read.
  auto inside = parse_markdown_document(table(kMaxMarkdownTableColumns - 1, 3));
  ASSERT_TRUE(inside) << inside.error().text();
  ASSERT_FALSE(inside->empty());
  EXPECT_TRUE(inside->front().text.starts_with("| h |"));
}

// A paragraph that starts with a tag is an HTML block to the parser: its markup goes (blanked, so
// offsets still point into the file), its words stay.
TEST(Markdown, HtmlBlocksKeepTheirWords) {
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"<script>if (a < b) alert(1);</script> Some ~~struck~~ text and a footnote[^1].\n",
       "Some ~~struck~~ text and a footnote[^1]."},
      {"<div>\nonly html\n</div>\n", "only html"},
      {"<STYLE>p { color: red }</STYLE>\n<p>A <b>bold</b> claim, 1 < 2</p>\n",
       "A    bold     claim, 1 < 2"},
      {"<!-- hidden\nnote -->\n<section>kept words</section>\n", "kept words"},
  };
  for (const Case& c : cases) {
    const std::string text = "# Notes\n\n" + c.text;
    auto blocks = parse_markdown_document(text).value();
    ASSERT_EQ(blocks.size(), 2u) << c.text;
    EXPECT_EQ(blocks[1].text, c.words) << c.text;
    EXPECT_EQ(blocks[1].heading, "Notes") << c.text;
  }
  // On its own, long enough to stand alone: the block's range is the words' own place.
  const std::string text = "<script>x()</script> " + para('w') + "\n";
  auto blocks = parse_markdown_document(text).value();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, para('w'));
  EXPECT_EQ(text.substr(blocks[0].byte_start, blocks[0].byte_end - blocks[0].byte_start),
            para('w'));
}

// Markup that never closes is text: an opening at the start of a block would otherwise run to the
// end of the file and take every later block with it.
TEST(Markdown, UnclosedMarkupKeepsEveryLaterBlock) {
  const std::vector<std::string> openings = {
      "<script> tags are discussed in the chapter on pages.",
      "<style> sheets come later.",
      "<!-- this comment never ends",
      "  <SCRIPT type=\"module\">",
      "<pre> blocks and <textarea> fields",
      "<?php is a prefix",
      "<!DOCTYPE html is named but not closed",
      "<![CDATA[ opens a section that never ends",
  };
  for (const std::string& opening : openings) {
    const std::string text = "# Title\n\n" + opening + "\n\nSecond paragraph about bollards.\n\n" +
                             "## Later heading\n\n" + para('z') + "\n\n- a list item\n";
    auto blocks = parse_markdown_document(text).value();
    std::string all;
    for (const auto& b : blocks) {
      EXPECT_EQ(text.substr(b.byte_start, b.text.size()), b.text) << opening;
      all += b.text + "\n";
    }
    const std::string_view typed = util::trim_unicode_space(opening);
    for (std::string_view words :
         {typed, std::string_view("bollards"), std::string_view("## Later heading"),
          std::string_view("a list item")}) {
      EXPECT_NE(all.find(words), std::string::npos) << opening << " lost: " << words;
    }
    EXPECT_EQ(blocks.back().heading, "Later heading") << opening;
  }
  // Each kind left open at once; a closed script before them is still blanked.
  const std::string mixed =
      "<script>x()</script> kept\n\n<!-- open\n\nafter comment\n\n<style> open\n\nafter style\n\n"
      "<![CDATA[ open\n\nlast words\n";
  std::string all;
  const auto mixed_blocks = parse_markdown_document(mixed).value();
  for (const auto& b : mixed_blocks) all += b.text + "\n";
  for (std::string_view words : {"kept", "after comment", "after style", "last words"}) {
    EXPECT_NE(all.find(words), std::string::npos) << words;
  }
  EXPECT_EQ(all.find("x()"), std::string::npos);
}

TEST(Markdown, UnclosedMarkupInsideAnHtmlBlockStaysText) {
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"<div>before <script>var x = 1; and prose after\n</div>\n",
       "before <script>var x = 1; and prose after"},
      {"<div>one <!-- never closed two\n</div>\n", "one <!-- never closed two"},
      {"<div><![CDATA[inside words]]> outside\n</div>\n", "inside words    outside"},
      {"<![CDATA[cdata words]]>\n", "cdata words"},
      {"<div>a <b unclosed tag and words\n</div>\n", "a <b unclosed tag and words"},
  };
  for (const Case& c : cases) {
    auto blocks = parse_markdown_document("# Notes\n\n" + c.text).value();
    ASSERT_EQ(blocks.size(), 2u) << c.text;
    EXPECT_EQ(blocks[1].text, c.words) << c.text;
  }
}

TEST(Markdown, CrlfSourceKeepsOffsetsIntoTheInput) {
  std::string text = "# A\r\n\r\n" + para('x') + "\r\n";
  auto blocks = parse_markdown_document(text).value();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].byte_start, 7u);
  EXPECT_EQ(blocks[0].text, "# A");
  EXPECT_EQ(blocks[1].text, para('x'));
}

// Nesting as deep as a hostile file makes it: quotes in quotes, lists in lists, emphasis and
// links in one another. The document reads as one block of its source; nothing recurses so deep
// that the program ends.
TEST(Markdown, DeepNestingReadsAsItsSource) {
  const std::size_t depth = 100000;
  std::string quotes(depth, '>');
  quotes += " Anna Berg";
  std::string lists;
  for (std::size_t i = 0; i < 2000; ++i) lists += std::string(i * 2, ' ') + "- item\n";
  const std::string inline_nesting =
      std::string(depth, '[') + std::string(depth, '*') + "Anna" + std::string(depth, ']');
  for (const std::string& text : {quotes, lists, inline_nesting}) {
    auto blocks = parse_markdown_document(text);
    ASSERT_TRUE(blocks) << blocks.error().text();
    ASSERT_FALSE(blocks->empty());
  }
}

}  // namespace
}  // namespace tolvanmere::ingest
