#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "ingest/parsers.hpp"
#include "ingest/text_places.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

cmark_parser* new_parser() {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  return parser;
}

// Byte offset of the start of every line, with line ends counted as the parser counts them:
// "\n", "\r\n" and a lone "\r".
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      starts.push_back(i + 1);
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      starts.push_back(i + 1);
    }
  }
  return starts;
}

std::optional<std::size_t> offset_of(const std::vector<std::size_t>& starts, int line, int column,
                                     std::size_t size) {
  if (line < 1 || static_cast<std::size_t>(line) > starts.size() || column < 0) return std::nullopt;
  std::size_t offset =
      starts[static_cast<std::size_t>(line) - 1] + static_cast<std::size_t>(column);
  if (offset > size) return std::nullopt;
  return offset;
}

// Offset just past the content of `line` (1-based), before its line ending.
std::size_t line_content_end(const std::vector<std::size_t>& starts, std::string_view text,
                             std::size_t line) {
  std::size_t end = line < starts.size() ? starts[line] : text.size();
  if (end > starts[line - 1] && text[end - 1] == '\n') --end;
  if (end > starts[line - 1] && text[end - 1] == '\r') --end;
  return end;
}

bool is_setext_underline(std::string_view line) {
  std::string_view trimmed = util::trim_unicode_space(line);
  if (trimmed.empty() || (trimmed.front() != '=' && trimmed.front() != '-')) return false;
  return trimmed.find_first_not_of(trimmed.front()) == std::string_view::npos;
}

// The parser reports a heading's end at the line that closed it and without an ATX closing
// sequence; the heading's source is its own lines, from the first to the underline if any.
std::size_t heading_end(const std::vector<std::size_t>& starts, std::string_view text,
                        int start_line, int end_line) {
  auto first = static_cast<std::size_t>(start_line);
  std::size_t first_end = line_content_end(starts, text, first);
  std::string_view first_line = text.substr(starts[first - 1], first_end - starts[first - 1]);
  if (util::trim_unicode_space(first_line).starts_with('#')) return first_end;
  for (auto line = first + 1; line <= static_cast<std::size_t>(end_line) && line <= starts.size();
       ++line) {
    std::size_t end = line_content_end(starts, text, line);
    if (is_setext_underline(text.substr(starts[line - 1], end - starts[line - 1]))) return end;
  }
  return line_content_end(starts, text,
                          std::min(static_cast<std::size_t>(end_line), starts.size()));
}

std::size_t offset_in(std::string_view text, std::string_view part) {
  return static_cast<std::size_t>(part.data() - text.data());
}

bool on_char_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_tracked(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_LIST:
    case CMARK_NODE_HTML_BLOCK:
      return true;
    default:
      return std::string_view(cmark_node_get_type_string(node)) == "table";
  }
}

bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (ascii_starts_with_nocase(text.substr(at), needle)) return at;
  }
  return std::string_view::npos;
}

// Markup whose close the parser looks for across lines: it runs an HTML block opened by one of
// these to its close, or to the end of the file when there is none.
enum class Opener { none, raw_text, comment, instruction, declaration, cdata };

Opener opener_at(std::string_view rest) {
  if (rest.starts_with("<!--")) return Opener::comment;
  if (rest.starts_with("<![CDATA[")) return Opener::cdata;
  if (rest.starts_with("<?")) return Opener::instruction;
  if (rest.size() > 2 && rest.starts_with("<!") &&
      std::isalpha(static_cast<unsigned char>(rest[2]))) {
    return Opener::declaration;
  }
  for (std::string_view name : {"<script", "<pre", "<style", "<textarea"}) {
    if (!ascii_starts_with_nocase(rest, name)) continue;
    if (rest.size() == name.size()) return Opener::raw_text;
    const char next = rest[name.size()];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '>') {
      return Opener::raw_text;
    }
  }
  return Opener::none;
}

// Where the parser finds the close of an HTML block opened at `at`: the offset just past the
// first closing mark, or npos when the text holds none.
std::size_t block_close(std::string_view text, std::size_t at, Opener kind) {
  auto past = [](std::size_t found, std::size_t size) {
    return found == std::string_view::npos ? found : found + size;
  };
  switch (kind) {
    case Opener::raw_text: {
      std::size_t first = std::string_view::npos;
      for (std::string_view close : {"</script>", "</pre>", "</style>", "</textarea>"}) {
        first = std::min(first, past(find_nocase(text, close, at), close.size()));
      }
      return first;
    }
    case Opener::comment:
      return past(text.find("-->", at), 3);
    case Opener::instruction:
      return past(text.find("?>", at), 2);
    case Opener::declaration:
      return past(text.find('>', at), 1);
    case Opener::cdata:
      return past(text.find("]]>", at), 3);
    case Opener::none:
      break;
  }
  return std::string_view::npos;
}

// The end of an HTML block opened by markup with a close: the end of the line holding the
// close (the parser reports the block's first line instead).
std::optional<std::size_t> closed_block_end(std::string_view text, std::size_t start) {
  const std::size_t at = text.find('<', start);
  if (at == text.npos) return std::nullopt;
  const Opener kind = opener_at(text.substr(at));
  if (kind == Opener::none) return std::nullopt;
  const std::size_t close = block_close(text, at, kind);
  if (close == text.npos) return std::nullopt;
  return std::min(text.find_first_of("\r\n", close), text.size());
}

bool is_html_element(std::string_view name) {
  static constexpr std::string_view kElements[] = {
      "a",        "abbr",   "address",    "article", "aside",    "audio",   "b",
      "bdi",      "bdo",    "blockquote", "body",    "br",       "button",  "caption",
      "center",   "cite",   "code",       "col",     "colgroup", "dd",      "del",
      "details",  "dfn",    "div",        "dl",      "dt",       "em",      "figcaption",
      "figure",   "font",   "footer",     "form",    "h1",       "h2",      "h3",
      "h4",       "h5",     "h6",         "head",    "header",   "hr",      "html",
      "i",        "iframe", "img",        "input",   "ins",      "kbd",     "label",
      "legend",   "li",     "link",       "main",    "mark",     "meta",    "nav",
      "noscript", "ol",     "optgroup",   "option",  "p",        "picture", "pre",
      "q",        "rp",     "rt",         "ruby",    "s",        "samp",    "script",
      "section",  "select", "small",      "source",  "span",     "strike",  "strong",
      "style",    "sub",    "summary",    "sup",     "table",    "tbody",   "td",
      "textarea", "tfoot",  "th",         "thead",   "time",     "title",   "tr",
      "track",    "tt",     "u",          "ul",      "var",      "video",   "wbr"};
  std::string lowered;
  for (const char c : name)
    lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return std::find(std::begin(kElements), std::end(kElements), lowered) != std::end(kElements);
}

// The places of an HTML block: its words are read; a tag keeps its name and loses its
// attributes; comments, the code inside script and style elements, declarations and processing
// instructions are dropped. Markup that never closes is no markup: it stays as text, and so does
// everything after it. The import blanks all but the words, so that offsets into the block still
// point at the same place of the file.
void html_places(std::string_view text, std::size_t from, std::size_t to,
                 std::vector<TextPlace>& places) {
  struct Markup {
    std::size_t start;
    std::size_t end;
    PlaceKind kind;
    std::string_view what;
  };
  const std::string_view html = text.substr(0, to);
  std::vector<Markup> markup;
  auto past = [&](std::size_t found, std::size_t size) {
    return found == std::string::npos || found + size > to ? std::string::npos : found + size;
  };
  // A tag of HTML's own elements: its "<", "/" and name kept, its attributes dropped, its ">"
  // kept. Any other tag is dropped whole: its name is no word a reader sees.
  auto tag = [&](std::size_t at, std::size_t end) {
    std::size_t name = at + 1;
    if (name < end && html[name] == '/') ++name;
    const std::size_t name_start = name;
    while (name < end && std::isalnum(static_cast<unsigned char>(html[name]))) ++name;
    if (!is_html_element(html.substr(name_start, name - name_start))) {
      markup.push_back({at, end, PlaceKind::dropped, "an unknown HTML tag"});
      return;
    }
    const std::string_view attributes = html.substr(name, end - 1 - name);
    const bool bare = attributes.find_first_not_of(" \t\r\n/") == std::string_view::npos;
    markup.push_back({at, name, PlaceKind::kept, {}});
    markup.push_back({name, end - 1, bare ? PlaceKind::kept : PlaceKind::dropped,
                      bare ? std::string_view() : "an HTML tag's attributes"});
    markup.push_back({end - 1, end, PlaceKind::kept, {}});
  };
  std::size_t at = from;
  while ((at = html.find('<', at)) != std::string::npos) {
    const std::string_view rest = html.substr(at);
    std::size_t end = std::string::npos;
    switch (opener_at(rest)) {
      case Opener::comment:
        end = past(html.find("-->", at + 4), 3);
        if (end != std::string::npos)
          markup.push_back({at, end, PlaceKind::dropped, "an HTML comment"});
        break;
      case Opener::cdata:
        // The section's content is text; only its brackets are markup.
        if (std::size_t close = html.find("]]>", at + 9);
            close != std::string::npos && close + 3 <= to) {
          markup.push_back({at, at + 9, PlaceKind::kept, {}});
          markup.push_back({close, close + 3, PlaceKind::kept, {}});
          at += 9;
          continue;
        }
        break;
      case Opener::raw_text:
        if (ascii_starts_with_nocase(rest, "<script") || ascii_starts_with_nocase(rest, "<style")) {
          const std::string_view close =
              ascii_starts_with_nocase(rest, "<script") ? "</script" : "</style";
          const std::size_t opened = past(html.find('>', at), 1);
          if (std::size_t found = find_nocase(html, close, at);
              found != std::string::npos && opened != std::string::npos && opened <= found) {
            end = past(html.find('>', found), 1);
            if (end != std::string::npos) {
              tag(at, opened);
              markup.push_back({opened, found, PlaceKind::dropped, "a script or style"});
              tag(found, end);
            }
          }
          break;
        }
        [[fallthrough]];
      default:
        // A tag ends at its ">"; a "<" first means this one never closes.
        if (rest.size() > 1 && (std::isalpha(static_cast<unsigned char>(rest[1])) ||
                                rest[1] == '/' || rest[1] == '!' || rest[1] == '?')) {
          if (std::size_t found = html.find_first_of("<>", at + 1);
              found != std::string::npos && found < to && html[found] == '>') {
            end = found + 1;
            if (rest[1] == '!' || rest[1] == '?') {
              markup.push_back({at, end, PlaceKind::dropped, "an HTML declaration or instruction"});
            } else {
              tag(at, end);
            }
          }
        }
    }
    if (end == std::string::npos) {
      ++at;  // a "<" of the text itself, or markup that never closes
      continue;
    }
    at = end;
  }
  std::sort(markup.begin(), markup.end(),
            [](const Markup& a, const Markup& b) { return a.start < b.start; });
  std::size_t read_from = from;
  for (const Markup& m : markup) {
    add_place(places, PlaceKind::read, read_from, m.start);
    add_place(places, m.kind, m.start, m.end, m.what);
    read_from = std::max(read_from, m.end);
  }
  add_place(places, PlaceKind::read, read_from, to);
}

// Comments inside a block (not a code block, where they are text a reader sees) are dropped;
// the rest of the block is read.
void block_places(std::string_view text, std::size_t from, std::size_t to, bool code,
                  std::vector<TextPlace>& places) {
  text = text.substr(0, to);  // no search runs past the block
  std::size_t read_from = from;
  for (std::size_t at = from; !code && (at = text.find("<!--", at)) != std::string_view::npos;) {
    const std::size_t close = text.find("-->", at + 4);
    if (close == std::string_view::npos) break;
    add_place(places, PlaceKind::read, read_from, at);
    add_place(places, PlaceKind::dropped, at, close + 3, "an HTML comment");
    read_from = at = close + 3;
  }
  add_place(places, PlaceKind::read, read_from, to);
}

bool is_thematic_break(std::string_view line) {
  std::size_t marks = 0;
  char mark = 0;
  for (const char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if ((c != '-' && c != '*' && c != '_') || (mark != 0 && c != mark)) return false;
    mark = c;
    ++marks;
  }
  return marks >= 3;
}

using Document = std::unique_ptr<cmark_node, NodeDeleter>;

Document parse_tree(std::string_view text) {
  std::unique_ptr<cmark_parser, ParserDeleter> parser(new_parser());
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return Document(cmark_parser_finish(parser.get()));
}

// The first top-level HTML block whose opening markup never closes: the parser has run it to
// the end of the file. Returns the offset of its "<".
std::optional<std::size_t> unclosed_html_block(cmark_node* document,
                                               const std::vector<std::size_t>& starts,
                                               std::string_view text) {
  for (cmark_node* node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
    if (cmark_node_get_type(node) != CMARK_NODE_HTML_BLOCK) continue;
    auto start = offset_of(starts, cmark_node_get_start_line(node),
                           cmark_node_get_start_column(node) - 1, text.size());
    if (!start) continue;
    std::size_t at = text.find('<', *start);
    if (at == text.npos) continue;
    const Opener kind = opener_at(text.substr(at));
    if (kind != Opener::none && block_close(text, at, kind) == text.npos) return at;
  }
  return std::nullopt;
}

// A file whose text opens a script, style, comment or the like at the start of a block and never
// closes it (prose that speaks of "<script> tags") would lose every later block to one HTML
// block. Such an opening is text: the parser reads a copy where its "<" is a letter, and every
// later opening of the same kind with it, since none of them can close either. The blocks' text
// comes from the file itself, so the "<" stays.
Document parse_with_unclosed_markup_as_text(std::string_view text,
                                            const std::vector<std::size_t>& starts) {
  std::string feed(text);
  Document document = parse_tree(feed);
  while (auto at = unclosed_html_block(document.get(), starts, text)) {
    const Opener kind = opener_at(text.substr(*at));
    for (std::size_t i = *at; (i = text.find('<', i)) != text.npos; ++i) {
      if (opener_at(text.substr(i)) == kind) feed[i] = 'x';
    }
    document = parse_tree(feed);
  }
  return document;
}

// The table extension's work grows with the product of a table's rows and columns: a document
// that is nothing but one enormous table would hold the single job queue for minutes. Cells are
// counted by their "|" separators before the parser sees the text.
Result<void> check_table_bounds(std::string_view text) {
  std::size_t line = 1;
  std::size_t in_line = 0;
  std::size_t in_document = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      in_line = 0;
      continue;
    }
    if (c != '|') continue;
    if (++in_line > kMaxMarkdownTableColumns) {
      return ingest_fail(IngestFailure::Parser,
                         fmt::format("Markdown line {} has more than {} table columns", line,
                                     kMaxMarkdownTableColumns));
    }
    if (++in_document > kMaxMarkdownTableCells) {
      return ingest_fail(
          IngestFailure::Parser,
          fmt::format("the Markdown tables hold more than {} cells", kMaxMarkdownTableCells));
    }
  }
  return {};
}

// A stretch of the file the parser made a top-level block of.
struct MarkdownBlock {
  std::size_t start = 0;
  std::size_t end = 0;
  bool heading = false;
  bool html = false;
  bool code = false;
};

// Top-level blocks the parser reports, with their ranges mended where it reports them short or
// long. Ranges never overlap; a block whose range cannot be found is left out (its lines are then
// read between the blocks).
std::vector<MarkdownBlock> parsed_blocks(std::string_view text,
                                         const std::vector<std::size_t>& starts,
                                         cmark_node* document) {
  std::vector<MarkdownBlock> blocks;
  // Only the document's own children: nested blocks are covered by their top-level block.
  for (cmark_node* node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
    if (!is_tracked(node)) continue;
    const cmark_node_type type = cmark_node_get_type(node);
    // Start columns count from 1; end columns point at the block's last byte.
    auto start = offset_of(starts, cmark_node_get_start_line(node),
                           cmark_node_get_start_column(node) - 1, text.size());
    auto end = offset_of(starts, cmark_node_get_end_line(node), cmark_node_get_end_column(node),
                         text.size());
    if (start && type == CMARK_NODE_HEADING) {
      end =
          heading_end(starts, text, cmark_node_get_start_line(node), cmark_node_get_end_line(node));
    }
    if (start && type == CMARK_NODE_HTML_BLOCK) {
      if (auto closed = closed_block_end(text, *start)) end = closed;
    }
    // An HTML block that ends on its first line (a script closed on the same line) is reported
    // as ending before it starts.
    if (start && (!end || *end < *start) && type == CMARK_NODE_HTML_BLOCK) {
      end =
          line_content_end(starts, text, static_cast<std::size_t>(cmark_node_get_start_line(node)));
    }
    // Ranges of top-level blocks never overlap; the next block's start bounds this one.
    if (cmark_node* next = cmark_node_next(node); end && next) {
      if (auto next_start = offset_of(starts, cmark_node_get_start_line(next),
                                      cmark_node_get_start_column(next) - 1, text.size());
          next_start && *next_start < *end) {
        end = *next_start;
      }
    }
    if (!start || !end || *start > *end || !on_char_boundary(text, *start) ||
        !on_char_boundary(text, *end) || (!blocks.empty() && *start < blocks.back().end)) {
      continue;
    }
    blocks.push_back({*start, *end, type == CMARK_NODE_HEADING, type == CMARK_NODE_HTML_BLOCK,
                      type == CMARK_NODE_CODE_BLOCK});
  }
  return blocks;
}

struct MarkdownLayout {
  std::vector<TextPlace> places;
  std::vector<MarkdownBlock> blocks;  // the parser's blocks and the read lines between them
};

// Between the parser's blocks: blank lines and thematic breaks are kept; any other line (a
// reference definition, what the parser took in no block) is read, a run of them one block.
void between_blocks(std::string_view text, std::size_t from, std::size_t to,
                    MarkdownLayout& layout) {
  std::optional<MarkdownBlock> run;
  auto finish = [&] {
    if (run) layout.blocks.push_back(*run);
    run.reset();
  };
  for (std::size_t at = from; at < to;) {
    std::size_t end = std::min(text.find_first_of("\r\n", at), to);
    std::size_t next = end;
    if (next < to && text[next] == '\r') ++next;
    if (next < to && text[next] == '\n') ++next;
    const std::string_view line = text.substr(at, end - at);
    if (util::trim_unicode_space(line).empty() || is_thematic_break(line)) {
      finish();
      add_place(layout.places, PlaceKind::kept, at, next);
    } else {
      add_place(layout.places, PlaceKind::read, at, end);
      add_place(layout.places, PlaceKind::kept, end, next);
      if (!run) run = MarkdownBlock{at, end};
      run->end = end;
    }
    at = next;
  }
  finish();
}

Result<MarkdownLayout> markdown_layout(std::string_view text) {
  TRY(check_table_bounds(text));
  const std::vector<std::size_t> starts = line_starts(text);
  Document document = parse_with_unclosed_markup_as_text(text, starts);
  MarkdownLayout layout;
  std::size_t at = 0;
  for (const MarkdownBlock& block : parsed_blocks(text, starts, document.get())) {
    between_blocks(text, at, block.start, layout);
    if (block.html) {
      html_places(text, block.start, block.end, layout.places);
    } else {
      block_places(text, block.start, block.end, block.code, layout.places);
    }
    layout.blocks.push_back(block);
    at = block.end;
  }
  between_blocks(text, at, text.size(), layout);
  split_data_uris(text, layout.places);
  return layout;
}

}  // namespace

Result<std::vector<TextPlace>> markdown_places(std::string_view text) {
  MarkdownLayout layout = TRY(markdown_layout(text));
  return std::move(layout.places);
}

Result<std::vector<DocBlock>> parse_markdown_document(std::string_view text) {
  const MarkdownLayout layout = TRY(markdown_layout(text));
  std::vector<DocBlock> blocks;
  std::optional<std::string> heading;
  for (const MarkdownBlock& range : layout.blocks) {
    std::string source = read_between(text, layout.places, range.start, range.end, range.html);
    while (!source.empty() && (source.back() == '\n' || source.back() == '\r')) source.pop_back();
    if (util::trim_unicode_space(source).empty()) continue;
    DocBlock block;
    block.byte_start = range.start;
    block.byte_end = range.end;
    if (range.html) {
      // The words' own stretch of the file, from the first read byte that is no space to the
      // last.
      const std::string_view words = util::trim_unicode_space(source);
      source = std::string(words);
      std::optional<std::size_t> first;
      std::size_t last = range.start;
      auto it = std::lower_bound(layout.places.begin(), layout.places.end(), range.start,
                                 [](const TextPlace& p, std::size_t at) { return p.end <= at; });
      for (; it != layout.places.end() && it->start < range.end; ++it) {
        const TextPlace& place = *it;
        if (place.kind != PlaceKind::read) continue;
        const std::string_view part = text.substr(place.start, place.end - place.start);
        const std::string_view inner = util::trim_unicode_space(part);
        if (inner.empty()) continue;
        const std::size_t inner_start = place.start + offset_in(part, inner);
        if (!first) first = inner_start;
        last = inner_start + inner.size();
      }
      block.byte_start = first.value_or(range.start);
      block.byte_end = last;
    }
    if (range.heading) {
      std::string_view title = source;
      while (title.starts_with('#')) title.remove_prefix(1);
      std::string_view trimmed = util::trim_unicode_space(title);
      title = trimmed.empty()
                  ? std::string_view()
                  : title.substr(static_cast<std::size_t>(trimmed.data() - title.data()));
      heading = std::string(title);
    }
    block.heading = heading;
    block.text = std::move(source);
    blocks.push_back(std::move(block));
  }
  return chunk_document_blocks(std::move(blocks));
}

}  // namespace tolvanmere::ingest
