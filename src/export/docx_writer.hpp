#pragma once
// A small Word document writer: paragraphs of runs (text, tabs, line breaks) with the run
// properties the exports use, simple tables, and packing into a DOCX package in memory. Text is
// data: characters that XML forbids are dropped, so the package always opens.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::exports::docx {

struct RunProperties {
  std::optional<std::string> font;  // ASCII and high-ANSI ranges
  bool bold = false;
  bool italic = false;
  std::optional<std::string> color;      // RRGGBB
  std::optional<int> size;               // half-points, also the complex-script size
  std::optional<std::string> highlight;  // "yellow", "green", ...
};

struct Tab {};
struct Break {};  // a line break of the text-wrapping kind

struct Run {
  RunProperties properties;
  std::vector<std::variant<std::string, Tab, Break>> content;

  Run& text(std::string_view text);
  Run& tab();
  Run& line_break();
};

struct Paragraph {
  std::optional<int> indent;  // start indent, twentieths of a point
  // Whether the paragraph runs right to left; unset, its text's first strong letter decides.
  // A run whose own text runs right to left is marked so either way.
  std::optional<bool> right_to_left;
  std::vector<Run> runs;

  bool empty() const { return runs.empty(); }
};

struct Cell {
  Paragraph paragraph;
  int width = 0;  // twentieths of a point ("dxa")
};

struct Table {
  std::vector<std::vector<Cell>> rows;
};

class Document {
 public:
  void add(Paragraph paragraph) { blocks_.emplace_back(std::move(paragraph)); }
  void add(Table table) { blocks_.emplace_back(std::move(table)); }
  std::size_t block_count() const { return blocks_.size(); }

  // The DOCX package: [Content_Types].xml, _rels/.rels, word/document.xml, word/styles.xml and
  // docProps/core.xml (without author). Fails with the ZIP writer's text.
  Result<std::string> pack() const;

 private:
  std::vector<std::variant<Paragraph, Table>> blocks_;
};

// `text` without the characters XML 1.0 forbids (C0 controls other than tab, line feed and
// carriage return, lone surrogates, U+FFFE and U+FFFF); malformed bytes become U+FFFD.
std::string xml_safe(std::string_view text);

}  // namespace tolvanmere::exports::docx
