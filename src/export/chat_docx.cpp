/*
 * Builds a Word document from one chat exchange: a title, the question as plain text, and the
 * answer parsed as Markdown by cmark-gfm. convert_markdown walks the parsed tree and feeds a
 * Converter, which gathers runs into the open paragraph, or into the open cell inside a table, and
 * adds each finished block to the document in reading order. The document is packed in memory and
 * then written through the atomic file step.
 */
#include "export/chat_docx.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "export/atomic_write.hpp"
#include "export/docx_writer.hpp"
#include "util/text.hpp"

namespace tolvanmere::exports {
namespace {

constexpr int kTitleSize = 36;
constexpr int kLabelSize = 24;
constexpr int kCodeSize = 20;
constexpr int kIndentStep = 360;
constexpr int kCellWidth = 2400;
constexpr std::string_view kLabelColor = "6B7280";
constexpr std::string_view kCodeFont = "Menlo";
constexpr std::string_view kThematicBreak =
    "\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014";
// Indexed by heading level minus one; levels 5 and 6 share a size.
constexpr int kHeadingSizes[] = {36, 32, 28, 24, 22, 22};

// The size stays unset outside code, which leaves text_run free to set a heading's size.
docx::RunProperties inline_run_property(bool bold, bool italic, bool code) {
  docx::RunProperties p;
  p.bold = bold;
  p.italic = italic;
  if (code) {
    p.font = std::string(kCodeFont);
    p.size = kCodeSize;
  }
  return p;
}

docx::Run run_of(std::string_view text, docx::RunProperties properties = {}) {
  docx::Run run;
  run.properties = std::move(properties);
  run.text(text);
  return run;
}

docx::Paragraph paragraph_of(docx::Run run) {
  docx::Paragraph p;
  p.runs.push_back(std::move(run));
  return p;
}

// Text outside tags: every stretch from "<" to the next ">" removed; an unclosed "<" removes the
// rest of the piece.
std::string outside_tags(std::string_view html) {
  std::string out;
  while (!html.empty()) {
    const std::size_t open = html.find('<');
    // With no opening bracket left, open is npos and substr takes the whole rest before the loop
    // ends.
    out.append(html.substr(0, open));
    if (open == std::string_view::npos) break;
    const std::size_t close = html.find('>', open);
    if (close == std::string_view::npos) break;
    html.remove_prefix(close + 1);
  }
  return out;
}

// One open list. Each nesting level has its own counter, so an outer list goes on with its
// numbering after an inner one ends. The counter is used only when ordered is true.
struct ListEntry {
  bool ordered = false;
  std::uint64_t next = 1;
};

// Keeps the state between tree events. Outside a table, runs collect in current_, and has_content_
// tells whether it must be written. Inside a table they go to cell_, finished cells to cells_,
// finished rows to rows_, and the whole table is added when it ends. The document is held by
// reference and must outlive the converter.
class Converter {
 public:
  explicit Converter(docx::Document& document) : document_(document) {}

  void enter(cmark_node* node);
  void exit(cmark_node* node);
  // Call once after the last event; it writes a paragraph that is still open.
  void finish() {
    if (has_content_) document_.add(std::move(current_));
  }

 private:
  // Does nothing inside a table, where text belongs to cells. Elsewhere a paragraph without runs
  // is dropped, even if an indent was set, and the reset clears the indent for the next one.
  void close_paragraph() {
    if (in_table_) return;
    if (has_content_) document_.add(std::move(current_));
    current_ = {};
    has_content_ = false;
  }

  void push_run(docx::Run run) {
    if (in_table_) {
      // A run that arrives between cells has no place to go and is dropped.
      if (cell_) cell_->runs.push_back(std::move(run));
      return;
    }
    current_.runs.push_back(std::move(run));
    has_content_ = true;
  }

  void text_run(std::string_view text) {
    docx::RunProperties p = inline_run_property(bold_, italic_, false);
    if (heading_ > 0) {
      // The clamp keeps the index inside the table: level 2 reads entry 1, size 32. Heading text
      // is bold whatever the emphasis flags say.
      p.size = kHeadingSizes[std::clamp(heading_, 1, 6) - 1];
      p.bold = true;
    }
    if (in_table_head_) p.bold = true;
    push_run(run_of(text, std::move(p)));
  }

  // Works line by line, so an unclosed tag removes the rest of its own line and leaves the
  // following lines alone.
  void raw_html(std::string_view html) {
    while (!html.empty()) {
      const std::size_t end = html.find('\n');
      const std::size_t length = end == std::string_view::npos ? html.size() : end + 1;
      const std::string text = outside_tags(html.substr(0, length));
      if (!text.empty()) push_run(run_of(text, inline_run_property(bold_, italic_, false)));
      html.remove_prefix(length);
    }
  }

  void list_item() {
    // Writes out the parent item's line first when this item opens a nested list.
    close_paragraph();
    const std::size_t depth = lists_.size();
    docx::Paragraph item;
    // An item at depth 2 is indented by 720.
    item.indent = kIndentStep * static_cast<int>(std::max<std::size_t>(depth, 1));
    std::string prefix;
    if (!lists_.empty()) {
      ListEntry& top = lists_.back();
      // A list that starts at 3 yields "3. ", then "4. ", as the counter moves on after each use.
      prefix = top.ordered ? fmt::format("{}. ", top.next++) : "\u2022 ";
    }
    item.runs.push_back(run_of(prefix));
    current_ = std::move(item);
    // Set although only the marker is there, so an item without text still appears.
    has_content_ = true;
  }

  // Gives each line its own indented paragraph, added directly and not through current_. Trailing
  // newlines are removed first, so they add no blank paragraphs; blank lines inside the block are
  // kept, and an empty block gives one empty paragraph.
  void code_block(std::string code) {
    while (code.ends_with('\n')) code.pop_back();
    std::size_t from = 0;
    while (true) {
      const std::size_t end = code.find('\n', from);
      docx::Paragraph line;
      line.indent = kIndentStep;
      docx::RunProperties p;
      p.font = std::string(kCodeFont);
      p.size = kCodeSize;
      // On the last line end is npos; the length is then huge and substr cuts it to what remains.
      line.runs.push_back(run_of(std::string_view(code).substr(from, end - from), p));
      document_.add(std::move(line));
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }

  void end_row() {
    if (!cells_.empty()) rows_.push_back(std::move(cells_));
    // A moved-from vector has no specified content, so it is cleared before the next row uses it.
    cells_.clear();
  }

  // True for a paragraph directly inside an item of a tight list. Such a paragraph must not close
  // current_, which already holds the item's marker, so the text continues on the marker's line.
  static bool tight_paragraph(cmark_node* node) {
    cmark_node* item = cmark_node_parent(node);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
  }

  static std::string_view type_string(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    // Building a string_view from a null pointer is undefined, hence the empty fallback.
    return name ? name : "";
  }

  docx::Document& document_;
  docx::Paragraph current_;
  bool has_content_ = false;
  bool bold_ = false;
  bool italic_ = false;
  int heading_ = 0;
  int quote_depth_ = 0;
  std::vector<ListEntry> lists_;
  bool in_table_ = false;
  bool in_table_head_ = false;
  std::vector<std::vector<docx::Cell>> rows_;
  std::vector<docx::Cell> cells_;
  std::optional<docx::Paragraph> cell_;
};

void Converter::enter(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      if (tight_paragraph(node)) return;
      close_paragraph();
      // Set after close_paragraph, which resets current_. A paragraph two quotes deep gets 720.
      if (quote_depth_ > 0) current_.indent = kIndentStep * quote_depth_;
      return;
    case CMARK_NODE_HEADING:
      close_paragraph();
      heading_ = cmark_node_get_heading_level(node);
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      ++quote_depth_;
      italic_ = true;
      return;
    case CMARK_NODE_CODE_BLOCK:
      close_paragraph();
      code_block(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
      return;
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
      raw_html(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
      return;
    case CMARK_NODE_LIST: {
      const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      const int start = cmark_node_get_list_start(node);
      // A negative start would wrap to a huge unsigned number, so it is raised to 0.
      lists_.push_back({ordered, static_cast<std::uint64_t>(std::max(start, 0))});
      return;
    }
    case CMARK_NODE_ITEM:
      list_item();
      return;
    case CMARK_NODE_EMPH:
      italic_ = true;
      return;
    case CMARK_NODE_STRONG:
      bold_ = true;
      return;
    case CMARK_NODE_TEXT:
      text_run(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
      return;
    case CMARK_NODE_CODE: {
      docx::RunProperties p = inline_run_property(bold_ || in_table_head_, italic_, true);
      push_run(run_of(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "", p));
      return;
    }
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK: {
      // Soft and hard breaks are treated alike, so the line ends of the Markdown source stay
      // visible in the document.
      docx::Run br;
      br.line_break();
      push_run(std::move(br));
      return;
    }
    case CMARK_NODE_THEMATIC_BREAK:
      close_paragraph();
      document_.add(paragraph_of(run_of(kThematicBreak)));
      return;
    default:
      break;
  }
  // Table nodes come from an extension whose type values are assigned at registration and cannot
  // be case labels, so they are matched by name.
  const std::string_view type = type_string(node);
  if (type == "table") {
    // Must come before in_table_ is set, since close_paragraph does nothing afterwards and the
    // text before the table would end up after it.
    close_paragraph();
    rows_.clear();
    in_table_ = true;
  } else if (type == "table_row" || type == "table_header") {
    cells_.clear();
    in_table_head_ = cmark_gfm_extensions_get_table_row_is_header(node) != 0;
  } else if (type == "table_cell") {
    cell_ = docx::Paragraph{};
    if (in_table_head_) bold_ = true;
  }
}

void Converter::exit(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      if (!tight_paragraph(node)) close_paragraph();
      return;
    case CMARK_NODE_HEADING:
      close_paragraph();
      heading_ = 0;
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      quote_depth_ = std::max(quote_depth_ - 1, 0);
      // Italic lasts until the outermost quote closes.
      if (quote_depth_ == 0) italic_ = false;
      return;
    case CMARK_NODE_LIST:
      if (!lists_.empty()) lists_.pop_back();
      return;
    case CMARK_NODE_ITEM:
      close_paragraph();
      return;
    case CMARK_NODE_EMPH:
      italic_ = false;
      return;
    case CMARK_NODE_STRONG:
      bold_ = false;
      return;
    default:
      break;
  }
  const std::string_view type = type_string(node);
  if (type == "table") {
    // Picks up cells not yet moved into a row; after a normal row end there are none and this adds
    // nothing.
    end_row();
    if (!rows_.empty()) {
      document_.add(docx::Table{std::move(rows_)});
      // The empty paragraph separates this table from a table right after it, which Word would
      // otherwise join to it.
      document_.add(docx::Paragraph{});
    }
    rows_.clear();
    in_table_ = false;
    in_table_head_ = false;
  } else if (type == "table_row" || type == "table_header") {
    end_row();
    in_table_head_ = false;
  } else if (type == "table_cell") {
    if (in_table_head_) bold_ = false;
    cells_.push_back({cell_ ? std::move(*cell_) : docx::Paragraph{}, kCellWidth});
    cell_.reset();
  }
}

void convert_markdown(docx::Document& document, std::string_view markdown) {
  static std::once_flag registered;
  // Registration is global to the process and has to happen before extensions are looked up by
  // name.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
  // Extensions must be attached before any text is fed. Strikethrough has no case in Converter:
  // parsing it removes the tildes, and the words come out in the surrounding style.
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // Declared after the parser and before the iterator, so destruction frees the iterator, then the
  // tree, then the parser.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()),
                                                               cmark_node_free);
  Converter converter(document);
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root.get()),
                                                               cmark_iter_free);
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (node == root.get()) continue;
    if (event == CMARK_EVENT_ENTER) {
      converter.enter(node);
      // Leaf nodes get no exit event; containers do.
    } else if (event == CMARK_EVENT_EXIT) {
      converter.exit(node);
    }
  }
  converter.finish();
}

docx::Run label(std::string_view text) {
  docx::RunProperties p;
  p.bold = true;
  p.size = kLabelSize;
  p.color = std::string(kLabelColor);
  return run_of(text, p);
}

}  // namespace

Result<std::string> chat_docx_bytes(std::string_view job_name, std::string_view question,
                                    std::string_view answer_markdown) {
  docx::Document document;
  docx::RunProperties title;
  title.bold = true;
  title.size = kTitleSize;
  document.add(paragraph_of(run_of(fmt::format("Chat \u2014 {}", job_name), title)));
  document.add(paragraph_of(label("Question")));
  // The question is not parsed, so Markdown signs in it appear as typed; only the space around it
  // is trimmed.
  document.add(paragraph_of(run_of(util::trim_unicode_space(question))));
  document.add(docx::Paragraph{});
  document.add(paragraph_of(label("Answer")));
  convert_markdown(document, answer_markdown);
  return document.pack();
}

Status build_chat_docx(const std::filesystem::path& dest, std::string_view job_name,
                       std::string_view question, std::string_view answer_markdown) {
  // Packing finishes in memory first, so a failure here leaves an existing file at dest untouched.
  auto bytes = chat_docx_bytes(job_name, question, answer_markdown);
  if (!bytes) return fail(bytes.error().within(fmt::format("pack chat docx {}", dest.string())));
  return write_file_atomically(dest, *bytes);
}

}  // namespace tolvanmere::exports
