#include <zip.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "db/columns.hpp"
#include "ingest/docx_places.hpp"
#include "ingest/parsers.hpp"
#include "util/caseless_text.hpp"
#include "util/text.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::ingest {
namespace {

using docx_places::is_field_vocabulary;
using docx_places::is_package_name;
using docx_places::is_text_attribute;
using docx_places::is_unsearched_property;
using docx_places::is_xml_name;
using docx_places::side_part_rank;
using docx_places::side_part_rank_by_name;

// Parts that hold layout, not text: styles, themes, fonts, relationships and the like.
bool is_layout_part(std::string_view name) {
  return docx_places::part_role(name) == docx_places::PartRole::layout;
}

// A document part beyond this is refused rather than inflated whole.
constexpr std::uint64_t kMaxDocumentXmlBytes = 64ull << 20;
// All text parts together (body, headers, footers, notes, comments).
constexpr std::uint64_t kMaxDocumentPartsBytes = 128ull << 20;

Result<std::string> docx_error(std::string_view prefix, std::string_view text) {
  return ingest_fail(IngestFailure::Parser, std::string(prefix) + std::string(text));
}

std::string_view local_name(const char* name) {
  std::string_view text(name);
  std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

std::optional<char32_t> character_reference(std::string_view name) {
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Text as the reader hands it, with entity and character references resolved where they name a
// predefined entity or a Unicode scalar value, and kept as written otherwise.
void append_resolved(std::string& out, std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(raw.substr(amp));
      return;
    }
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "amp")
      out.push_back('&');
    else if (name == "lt")
      out.push_back('<');
    else if (name == "gt")
      out.push_back('>');
    else if (name == "quot")
      out.push_back('"');
    else if (name == "apos")
      out.push_back('\'');
    else if (auto cp = character_reference(name))
      util::append_utf8(out, *cp);
    else
      out.append(raw.substr(amp, semi - amp + 1));
    i = semi + 1;
  }
}

// Text as a reader sees it: references resolved, and without the characters that split a word
// without showing, so that detection and the coded exports meet a name however it is written.
// Its letters stay as written, code point for code point (a decomposed "A" and ring stay two):
// matching compares them in a normal form of its own.
std::string shown_text(std::string_view text) {
  return docx_places::without_invisibles(text);
}

std::string seen_text(std::string_view raw) {
  std::string out;
  append_resolved(out, raw);
  return shown_text(out);
}

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A link's target as text: its %-escapes written out (two levels, as a wrapped link holds)
// while that leaves valid UTF-8, then composed, so that a decomposed name written by macOS
// ("A%CC%8Ase") reads as the name.
std::string link_text(std::string_view target) {
  std::string text(util::trim_unicode_space(target));
  for (int level = 0; level < 2 && text.find('%') != std::string::npos; ++level) {
    std::string decoded = util::decoded_part_name(text);
    if (!db::is_valid_utf8(decoded)) break;
    text = std::move(decoded);
  }
  return docx_places::without_invisibles(util::composed_form(text));
}

// A field instruction as text: its quoted arguments read as links are (a HYPERLINK's
// "mailto:ase.lund%40example.org"), and the bookmark a REF or PAGEREF names with its "_" as
// blanks, as bookmark names are read.
std::string instruction_text(std::string_view instruction) {
  std::string out;
  std::size_t at = 0;
  while (at < instruction.size()) {
    const char c = instruction[at];
    if (c == '"') {
      const std::size_t close = instruction.find('"', at + 1);
      const std::size_t end = close == std::string_view::npos ? instruction.size() : close;
      out.append("\"").append(link_text(instruction.substr(at + 1, end - at - 1))).append("\"");
      at = end + 1;
      continue;
    }
    if (is_ascii_space(c)) {
      out.push_back(c);
      ++at;
      continue;
    }
    const std::size_t end =
        std::min(instruction.find_first_of(" \t\n\r\"", at), instruction.size());
    std::string word(instruction.substr(at, end - at));
    if (!word.starts_with('\\') && !word.starts_with('_'))
      std::replace(word.begin(), word.end(), '_', ' ');
    out.append(word);
    at = end;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

struct RunState {
  std::string text;
  bool in_run = false;
  bool in_text = false;
  bool bold = false;
  bool italic = false;
};

struct PendingBlock {
  DocBlock block;
  std::size_t length = 0;  // the bytes it moves the offset by, its own line end aside
};

struct OpenParagraph {
  std::string text;
  std::optional<std::string> style;
  bool numbered = false;
  // Text a reader of the page does not see as running text but the file holds: deleted text,
  // field instructions, alternative text of pictures, watermarks. It follows the paragraph as
  // a block of its own, so that detection reads all the redacted copy is searched for.
  std::string deleted;
  std::string instructions;
  // Ruby text (the reading set over its base): words apart from the base's, never joined to it.
  std::string ruby;
  std::vector<std::string> attributes;
  // The run a text box interrupts, resumed when the box's paragraph ends; and the blocks of
  // the box, which follow this paragraph's own.
  RunState outer_run;
  std::list<PendingBlock> inner;
};

class DocxWalk {
 public:
  explicit DocxWalk(std::string_view xml, std::uint64_t offset = 0,
                    const std::map<std::string, std::string>* links = nullptr)
      : xml_(xml), links_(links), offset_(offset) {}

  void on_start(std::string_view name, pugi::xml_node node) {
    on_attributes(name, node);
    if (name == "p") {
      OpenParagraph paragraph;
      paragraph.outer_run = std::exchange(run_, RunState{});
      paragraphs_.push_back(std::move(paragraph));
    } else if (name == "r") {
      run_.text.clear();
      run_.in_run = true;
      run_.bold = run_.italic = false;
    } else if (name == "t") {
      run_.in_text = run_.in_run;
    } else if (name == "rt") {
      ++ruby_depth_;
    } else if (name == "delText" || name == "instrText") {
      hidden_ = name == "delText" ? Hidden::deleted : Hidden::instruction;
    } else if (name == "tbl") {
      table_ = std::vector<std::vector<std::string>>{};
      table_start_ = offset_;
    } else if (name == "tr") {
      row_ = std::vector<std::string>{};
    } else if (name == "tc") {
      cell_ = std::string{};
    }
  }

  void on_empty(std::string_view name, pugi::xml_node node) {
    on_attributes(name, node);
    OpenParagraph* paragraph = current();
    if (name == "b" && run_.in_run) run_.bold = true;
    if (name == "i" && run_.in_run) run_.italic = true;
    if (name == "br" && run_.in_run) run_.text.push_back('\n');
    if (name == "tab" && run_.in_run) run_.text.push_back('\t');
    if (name == "numPr" && paragraph) paragraph->numbered = true;
    if (name == "pStyle" && paragraph) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        if (local_name(attribute.name()) == "val") paragraph->style = attribute.value();
      }
    }
  }

  void on_end(std::string_view name) {
    if (name == "t") {
      run_.in_text = false;
    } else if (name == "rt") {
      if (ruby_depth_ > 0) --ruby_depth_;
    } else if (name == "delText" || name == "instrText") {
      hidden_ = Hidden::none;
    } else if (name == "r") {
      end_run();
      run_ = RunState{};
    } else if (name == "p") {
      end_paragraph();
    } else if (name == "numPr") {
      if (OpenParagraph* paragraph = current()) paragraph->numbered = true;
    } else if (name == "tc") {
      if (row_ && cell_) row_->push_back(std::move(*cell_));
      cell_.reset();
    } else if (name == "tr") {
      if (table_ && row_) table_->push_back(std::move(*row_));
      row_.reset();
    } else if (name == "tbl") {
      end_table();
    }
  }

  void on_text(std::string_view raw) {
    if (run_.in_text) {
      append_resolved(run_.text, raw);
      return;
    }
    OpenParagraph* paragraph = current();
    if (hidden_ == Hidden::none || !paragraph) return;
    append_resolved(hidden_ == Hidden::deleted ? paragraph->deleted : paragraph->instructions, raw);
  }

  std::vector<DocBlock> finish() { return chunk_document_blocks(take_blocks()); }
  std::vector<DocBlock> take_blocks() {
    flush_loose();
    return std::move(blocks_);
  }
  std::uint64_t offset() const { return offset_; }

 private:
  enum class Hidden { none, deleted, instruction };
  int ruby_depth_ = 0;

  OpenParagraph* current() { return paragraphs_.empty() ? nullptr : &paragraphs_.back(); }

  void on_attributes(std::string_view name, pugi::xml_node node) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      if (const std::string* target = link_target(attribute)) {
        add_attribute_text(*target);
        continue;
      }
      std::string value(util::trim_unicode_space(seen_text(attribute.value())));
      // A bookmark's name ("Maja_Holm") is a name the copy renames; hidden ones ("_Toc12")
      // are the program's own.
      const bool bookmark = docx_places::is_bookmark_name(name, local_name(attribute.name()));
      if (bookmark) {
        if (value.starts_with('_')) continue;
        std::replace(value.begin(), value.end(), '_', ' ');
      } else if (!is_text_attribute(name, local_name(attribute.name())) ||
                 (name == "fldSimple" && is_field_vocabulary(value))) {
        continue;
      } else if (name == "fldSimple") {
        value = instruction_text(value);
      }
      add_attribute_text(std::move(value));
    }
  }

  // The target of a link the attribute refers to by relationship id (a hyperlink's, a
  // picture's or a shape's click).
  const std::string* link_target(pugi::xml_attribute attribute) const {
    if (!links_ || std::string_view(attribute.name()).find(':') == std::string_view::npos ||
        local_name(attribute.name()) != "id")
      return nullptr;
    const auto found = links_->find(attribute.value());
    return found == links_->end() ? nullptr : &found->second;
  }

  void add_attribute_text(std::string value) {
    if (value.empty()) return;
    if (OpenParagraph* paragraph = current()) {
      paragraph->attributes.push_back(std::move(value));
    } else {
      loose_.push_back(std::move(value));
    }
  }

  void end_run() {
    OpenParagraph* paragraph = current();
    if (!paragraph || run_.text.empty()) return;
    run_.text = shown_text(run_.text);
    if (ruby_depth_ > 0) {
      if (!paragraph->ruby.empty()) paragraph->ruby.push_back(' ');
      paragraph->ruby.append(run_.text);
      return;
    }
    std::string& out = paragraph->text;
    if (util::trim_unicode_space(run_.text).empty() || (!run_.bold && !run_.italic)) {
      out.append(run_.text);
      return;
    }
    std::string_view text = run_.text;
    std::size_t lead = 0;
    while (lead < text.size() && is_ascii_space(text[lead])) ++lead;
    std::size_t tail = text.size();
    while (tail > lead && is_ascii_space(text[tail - 1])) --tail;
    std::string_view marker = run_.bold && run_.italic ? "***" : run_.bold ? "**" : "*";
    out.append(text.substr(0, lead)).append(marker).append(text.substr(lead, tail - lead));
    out.append(marker).append(text.substr(tail));
  }

  // The block of a paragraph's text, when it has any; cells take their paragraphs' text.
  std::optional<DocBlock> paragraph_block(const OpenParagraph& paragraph) {
    std::string body(util::trim_unicode_space_end(paragraph.text));
    if (paragraph.numbered) body.insert(0, "- ");
    if (util::trim_unicode_space(body).empty()) return std::nullopt;
    if (cell_) {
      if (!cell_->empty()) cell_->push_back(' ');
      cell_->append(body);
      return std::nullopt;
    }
    DocBlock block;
    if (is_docx_heading_style(paragraph.style)) {
      std::string title(util::trim_unicode_space_end(paragraph.text));
      std::erase(title, '*');
      block.text = std::string(static_cast<std::size_t>(docx_heading_level(paragraph.style)), '#');
      block.text.append(" ").append(title);
      block.heading = title;
      heading_ = std::move(title);
    } else {
      block.text = std::move(body);
      block.heading = heading_;
    }
    return block;
  }

  std::optional<DocBlock> hidden_block(const OpenParagraph& paragraph) const {
    std::string text;
    auto add = [&](std::string_view part) {
      const std::string_view trimmed = util::trim_unicode_space(part);
      if (trimmed.empty()) return;
      if (!text.empty()) text.push_back('\n');
      text.append(trimmed);
    };
    add(paragraph.ruby);
    add(shown_text(paragraph.deleted));
    if (!is_field_vocabulary(paragraph.instructions))
      add(instruction_text(shown_text(paragraph.instructions)));
    for (const std::string& value : paragraph.attributes) add(value);
    if (text.empty()) return std::nullopt;
    DocBlock block;
    block.text = std::move(text);
    block.heading = heading_;
    return block;
  }

  void place(PendingBlock pending) {
    pending.block.byte_start = offset_;
    offset_ += pending.length + 1;
    pending.block.byte_end = offset_ - 1;
    blocks_.push_back(std::move(pending.block));
  }

  void end_paragraph() {
    if (paragraphs_.empty()) return;
    OpenParagraph paragraph = std::move(paragraphs_.back());
    paragraphs_.pop_back();
    run_ = std::move(paragraph.outer_run);
    // Spliced, not copied: paragraphs nested thousands deep hand their blocks up in one step.
    std::list<PendingBlock> pending = std::move(paragraph.inner);
    std::optional<DocBlock> own = paragraph_block(paragraph);
    if (auto hidden = hidden_block(paragraph)) {
      const std::size_t length = hidden->text.size();
      pending.push_front({std::move(*hidden), length});
    }
    // An empty paragraph moves the offset by its line end all the same.
    pending.push_front({own ? std::move(*own) : DocBlock{}, paragraph.text.size()});
    if (!own) pending.front().block.byte_start = kNoBlock;
    if (OpenParagraph* outer = current()) {
      // A text box's paragraph: its blocks follow the paragraph that holds the box.
      outer->inner.splice(outer->inner.end(), pending);
      return;
    }
    for (PendingBlock& block : pending) {
      if (block.block.byte_start == kNoBlock) {
        offset_ += block.length + 1;
      } else {
        place(std::move(block));
      }
    }
  }

  // Text attributes met outside any paragraph.
  void flush_loose() {
    if (loose_.empty()) return;
    PendingBlock pending;
    for (const std::string& value : loose_) {
      if (!pending.block.text.empty()) pending.block.text.push_back('\n');
      pending.block.text.append(value);
    }
    loose_.clear();
    pending.length = pending.block.text.size();
    pending.block.heading = heading_;
    place(std::move(pending));
  }

  void end_table() {
    if (!table_) return;
    std::vector<std::vector<std::string>> rows = std::move(*table_);
    table_.reset();
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      text.push_back('|');
      for (std::size_t c = 0; c < columns; ++c) {
        std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
        replace_all(cell, "|", "\\|");
        replace_all(cell, "\n", " ");
        std::string_view trimmed = util::trim_unicode_space(cell);
        if (trimmed.empty()) {
          text.append("   |");
        } else {
          text.append(" ").append(trimmed).append(" |");
        }
      }
      text.push_back('\n');
      if (r == 0) {
        text.push_back('|');
        for (std::size_t c = 0; c < columns; ++c) text.append(" --- |");
        text.push_back('\n');
      }
    }
    DocBlock block;
    block.text = std::string(util::trim_unicode_space_end(text));
    block.heading = heading_;
    block.byte_start = table_start_;
    // A table whose cells hold no paragraph moved no offset; its range is then empty.
    block.byte_end = std::max(table_start_, offset_ == 0 ? 0 : offset_ - 1);
    blocks_.push_back(std::move(block));
  }

  static constexpr std::uint64_t kNoBlock = UINT64_MAX;

  std::string_view xml_;
  const std::map<std::string, std::string>* links_;
  std::vector<DocBlock> blocks_;
  std::optional<std::string> heading_;
  std::uint64_t offset_ = 0;
  std::vector<OpenParagraph> paragraphs_;
  RunState run_;
  Hidden hidden_ = Hidden::none;
  std::vector<std::string> loose_;
  std::optional<std::vector<std::vector<std::string>>> table_;
  std::uint64_t table_start_ = 0;
  std::optional<std::vector<std::string>> row_;
  std::optional<std::string> cell_;
};

// Whether the element was written as one empty tag (<x/>) rather than a start and an end tag:
// only the source says so.
bool written_empty(pugi::xml_node node, std::string_view xml) {
  std::ptrdiff_t offset = node.offset_debug();
  if (offset < 0 || static_cast<std::size_t>(offset) >= xml.size()) return !node.first_child();
  char quote = 0;
  for (std::size_t i = static_cast<std::size_t>(offset); i < xml.size(); ++i) {
    char c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i > 0 && xml[i - 1] == '/';
    }
  }
  return false;
}

void walk(pugi::xml_node root, std::string_view xml, DocxWalk& visitor) {
  auto enter = [&](pugi::xml_node node) -> bool {
    if (node.type() == pugi::node_pcdata) {
      visitor.on_text(node.value());
      return false;
    }
    if (node.type() != pugi::node_element) return false;
    std::string_view name = local_name(node.name());
    // The fallback of alternative content repeats what its choice holds (a text box drawn
    // twice, once for older readers).
    if (name == "Fallback") return false;
    if (written_empty(node, xml)) {
      visitor.on_empty(name, node);
      return false;
    }
    visitor.on_start(name, node);
    return true;
  };
  auto leave = [&](pugi::xml_node node) { visitor.on_end(local_name(node.name())); };
  pugi::xml_node node = root.first_child();
  while (node) {
    if (enter(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    if (node.type() == pugi::node_element && !written_empty(node, xml)) leave(node);
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node == root) return;
      leave(node);
    }
    if (node) node = node.next_sibling();
  }
}

}  // namespace

namespace {

using Archive = util::ZipArchive;

Result<Archive> open_docx(std::string_view bytes) {
  std::string error;
  Archive archive = util::open_zip_in_memory(bytes, error);
  if (!archive) return std::unexpected(docx_error("docx zip: ", error).error());
  return archive;
}

// One part read whole and checked: no larger than the bound, ending where the archive says.
// `budget` is what the parts read so far leave of the bound on them all.
Result<std::string> read_part(zip_t* archive, zip_uint64_t index, const std::string& name,
                              std::uint64_t& budget, bool text = true) {
  const std::string prefix = "docx read " + name + ": ";
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return docx_error("docx missing " + name + ": ", zip_strerror(archive));
  }
  const std::uint64_t limit = std::min(kMaxDocumentXmlBytes, budget);
  auto too_large = [&]() -> Result<std::string> {
    constexpr std::string_view kAdvice = "Split it into smaller documents and import those.";
    if (budget < kMaxDocumentXmlBytes) {
      return fail(too_large_error("The text of this Word document", kMaxDocumentPartsBytes,
                                  "the text of one document", kAdvice));
    }
    return fail(too_large_error("A part of this Word document (" + name + ")", kMaxDocumentXmlBytes,
                                "one part", kAdvice));
  };
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limit) return too_large();
  util::ZipFile member(zip_fopen_index(archive, index, 0));
  if (!member) return docx_error("docx missing " + name + ": ", zip_strerror(archive));
  std::string xml;
  char buffer[65536];
  while (true) {
    zip_int64_t n = zip_fread(member.get(), buffer, sizeof buffer);
    if (n < 0) return docx_error(prefix, "the part is damaged and cannot be read whole");
    if (n == 0) break;
    xml.append(buffer, static_cast<std::size_t>(n));
    if (xml.size() > limit) return too_large();
    if ((stat.valid & ZIP_STAT_SIZE) && xml.size() > stat.size) {
      return docx_error(prefix, "more data than the member declares");
    }
  }
  if ((stat.valid & ZIP_STAT_SIZE) && xml.size() != stat.size) {
    return docx_error(prefix, "less data than the member declares");
  }
  if (text && !db::is_valid_utf8(xml)) return docx_error(prefix, "not valid UTF-8");
  budget -= xml.size();
  return xml;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The words of a picture's or an embedded file's own name ("Maja_Holm.png" gives
// "Maja Holm", "maja.holm@example.org.png" the address); none for the names a program gives by
// itself ("image3.png").
std::optional<std::string> file_name_words(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  std::string stem =
      util::decoded_part_name(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
    stem.resize(dot);
  std::string bare = lower_ascii(stem);
  while (!bare.empty() && bare.back() >= '0' && bare.back() <= '9') bare.pop_back();
  for (std::string_view generic : {"image", "oleobject", "hdphoto", "media", "package", "chart",
                                   "picture", "graphic", "embed", "microsoft_"}) {
    if (bare == generic || (generic.ends_with('_') && bare.starts_with(generic))) {
      return std::nullopt;
    }
  }
  for (char& c : stem) {
    if (c == '_' || c == '+') c = ' ';
  }
  const std::string_view words = util::trim_unicode_space(stem);
  if (words.empty()) return std::nullopt;
  return std::string(words);
}

bool is_plain_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false;
  bool dot = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if ((c == 'E' || c == 'e') && digits) {
      return is_plain_number(text.substr(i + 1)) &&
             text.substr(i + 1).find('.') == std::string_view::npos;
    } else {
      return false;
    }
  }
  return digits;
}

std::string element_chars(pugi::xml_node node, bool deep) {
  std::string out;
  if (!deep) {
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
        out += child.value();
    }
    return out;
  }
  for (pugi::xml_node child = node.first_child(); child;) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    if (child.first_child()) {
      child = child.first_child();
      continue;
    }
    while (child != node && !child.next_sibling()) child = child.parent();
    if (child == node) break;
    child = child.next_sibling();
  }
  return out;
}

// The text of a part that holds no WordprocessingML body (a chart's cache, a data store, the
// properties, a part of an embedded workbook or presentation): one line per paragraph or shared
// string (its runs joined), one per other element with character data, and one per
// alternative text. Lines that are only a number, and the dates of the properties, are left out.
std::string part_lines(const pugi::xml_document& document) {
  std::string out;
  auto add = [&](std::string_view line) {
    line = util::trim_unicode_space(line);
    if (line.empty() || is_plain_number(line)) return;
    if (!out.empty()) out.push_back('\n');
    out.append(line);
  };
  const pugi::xml_node root = document.document_element();
  for (pugi::xml_node node = root; node;) {
    bool enter = false;
    if (node.type() == pugi::node_element) {
      const std::string_view name = local_name(node.name());
      for (pugi::xml_attribute attribute : node.attributes()) {
        if (is_text_attribute(name, local_name(attribute.name())))
          add(seen_text(attribute.value()));
      }
      if (name == "p" || name == "si" || name == "is") {
        add(seen_text(element_chars(node, true)));
      } else if (!is_unsearched_property(name)) {
        add(seen_text(element_chars(node, false)));
        enter = true;
      }
    }
    if (enter && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
  return out;
}

struct Named {
  std::string name;
  zip_uint64_t index;
  int rank;
};

// The folder of a part and its relationships document, parsed; false when it has none or it
// cannot be read.
bool read_relationships(zip_t* archive, std::string_view part, std::uint64_t& budget,
                        std::string& folder, pugi::xml_document& document) {
  const std::size_t slash = part.rfind('/');
  folder = std::string(part.substr(0, slash == std::string_view::npos ? 0 : slash));
  const std::string file(part.substr(slash == std::string_view::npos ? 0 : slash + 1));
  const std::string rels = (folder.empty() ? "" : folder + "/") + "_rels/" + file + ".rels";
  const zip_int64_t index = zip_name_locate(archive, rels.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return false;
  auto xml = read_part(archive, static_cast<zip_uint64_t>(index), rels, budget);
  if (!xml) return false;
  return static_cast<bool>(
      document.load_buffer(xml->data(), xml->size(), pugi::parse_default, pugi::encoding_utf8));
}

// The relationships of a part, as (type, part name) pairs.
std::vector<std::pair<std::string, std::string>> relationships(zip_t* archive,
                                                               std::string_view part,
                                                               std::uint64_t& budget) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string folder;
  pugi::xml_document document;
  if (!read_relationships(archive, part, budget, folder, document)) return out;
  for (pugi::xml_node node : document.document_element().children()) {
    if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
    out.emplace_back(node.attribute("Type").value(),
                     util::package_part_name(folder, node.attribute("Target").value()));
  }
  return out;
}

// The part's links to outside the package, by relationship id.
std::map<std::string, std::string> external_links(zip_t* archive, std::string_view part,
                                                  std::uint64_t& budget) {
  std::map<std::string, std::string> out;
  std::string folder;
  pugi::xml_document document;
  if (!read_relationships(archive, part, budget, folder, document)) return out;
  for (pugi::xml_node node : document.document_element().children()) {
    if (std::string_view(node.attribute("TargetMode").value()) != "External") continue;
    std::string text = link_text(node.attribute("Target").value());
    if (!text.empty()) out.emplace(node.attribute("Id").value(), std::move(text));
  }
  return out;
}

// Every part of an embedded package that holds text, read as lines.
Result<void> embedded_parts(std::string_view bytes, const std::string& label, int depth,
                            std::uint64_t& budget, std::vector<DocxPart>& parts) {
  std::string error;
  util::ZipArchive archive = util::open_zip_in_memory(bytes, error);
  if (!archive) return {};  // not a package after all: the copy leaves it out
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    const std::string name = raw;
    const std::string shown = label + "/" + name;
    if (is_package_name(name) && depth < 2) {
      auto inner =
          TRY(read_part(archive.get(), static_cast<zip_uint64_t>(i), shown, budget, false));
      TRY(embedded_parts(inner, shown, depth + 1, budget, parts));
      continue;
    }
    if (!is_xml_name(name) || is_layout_part(name)) continue;
    auto xml = TRY(read_part(archive.get(), static_cast<zip_uint64_t>(i), shown, budget));
    parts.push_back({shown, std::move(xml), DocxPart::Kind::lines, {}});
  }
  return {};
}

}  // namespace

Result<std::string> docx_xml_from_zip_bytes(std::string_view bytes) {
  auto archive = TRY(open_docx(bytes));
  zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", ZIP_FL_ENC_RAW);
  if (index < 0) return docx_error("docx missing document.xml: ", "no such member");
  std::uint64_t budget = kMaxDocumentPartsBytes;
  return read_part(archive.get(), static_cast<zip_uint64_t>(index), "word/document.xml", budget);
}

Result<std::vector<DocxPart>> docx_parts_from_zip_bytes(std::string_view bytes) {
  auto archive = TRY(open_docx(bytes));
  zip_t* zip = archive.get();
  zip_int64_t main = zip_name_locate(zip, "word/document.xml", ZIP_FL_ENC_RAW);
  if (main < 0) {
    return std::unexpected(docx_error("docx missing document.xml: ", "no such member").error());
  }
  std::uint64_t budget = kMaxDocumentPartsBytes;
  // The side parts: those the main part's relationships name, and those of the usual names.
  std::map<std::string, int> ranked;
  for (const auto& [type, target] : relationships(zip, "word/document.xml", budget)) {
    if (const int rank = side_part_rank(type); rank >= 0) ranked.emplace(lower_ascii(target), rank);
  }
  std::vector<Named> side;
  std::vector<Named> other;
  std::vector<std::string> layout;  // read only for their links (a web page's frame, a template)
  std::string names;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw || i == main) continue;
    const std::string name = raw;
    const auto by_relationship = ranked.find(lower_ascii(name));
    const int rank =
        by_relationship != ranked.end() ? by_relationship->second : side_part_rank_by_name(name);
    const std::string lower = lower_ascii(name);
    if (lower.find("/media/") != std::string::npos ||
        lower.find("/embeddings/") != std::string::npos) {
      if (auto words = file_name_words(name)) names += (names.empty() ? "" : "\n") + *words;
    }
    if (rank >= 0) {
      side.push_back({name, static_cast<zip_uint64_t>(i), rank});
    } else if ((is_xml_name(name) && !is_layout_part(name)) || is_package_name(name)) {
      other.push_back({name, static_cast<zip_uint64_t>(i), 0});
    } else if (is_xml_name(name)) {
      layout.push_back(name);
    }
  }
  std::sort(side.begin(), side.end(), [](const Named& a, const Named& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
  });
  std::vector<DocxPart> parts;
  auto body = TRY(read_part(zip, static_cast<zip_uint64_t>(main), "word/document.xml", budget));
  parts.push_back({"word/document.xml", std::move(body), DocxPart::Kind::paragraphs,
                   external_links(zip, "word/document.xml", budget)});
  for (const Named& named : side) {
    auto xml = TRY(read_part(zip, named.index, named.name, budget));
    parts.push_back({named.name, std::move(xml), DocxPart::Kind::paragraphs,
                     external_links(zip, named.name, budget)});
  }
  // Links of the package and of every other part (an attached template's path, a data source,
  // a web page's frame) are read with the names of pictures.
  auto add_links = [&](std::string_view part) {
    for (auto& [id, target] : external_links(zip, part, budget)) {
      names += (names.empty() ? "" : "\n") + target;
    }
  };
  add_links("");
  for (const std::string& name : layout) add_links(name);
  for (const Named& named : other) {
    const bool package = is_package_name(named.name);
    auto bytes_or_xml = TRY(read_part(zip, named.index, named.name, budget, !package));
    if (!package) {
      parts.push_back({named.name, std::move(bytes_or_xml), DocxPart::Kind::lines, {}});
      add_links(named.name);
      continue;
    }
    TRY(embedded_parts(bytes_or_xml, named.name, 1, budget, parts));
  }
  if (!names.empty()) parts.push_back({"", std::move(names), DocxPart::Kind::text, {}});
  return parts;
}

Result<std::string> read_docx_document_xml(const std::string& path) {
  auto bytes = TRY(read_document_bytes(path));
  return docx_xml_from_zip_bytes(bytes);
}

Result<std::vector<DocBlock>> read_docx_blocks(const std::string& path) {
  auto bytes = TRY(read_document_bytes(path));
  auto parts = TRY(docx_parts_from_zip_bytes(bytes));
  return docx_parts_to_blocks(parts);
}

Result<std::vector<DocBlock>> docx_parts_to_blocks(const std::vector<DocxPart>& parts) {
  std::vector<DocBlock> blocks;
  std::uint64_t offset = 0;
  auto add_text = [&](std::string text) {
    if (util::trim_unicode_space(text).empty()) return;
    DocBlock block;
    block.byte_start = offset;
    block.byte_end = offset + text.size();
    offset = block.byte_end + 1;
    block.text = std::move(text);
    blocks.push_back(std::move(block));
  };
  for (const DocxPart& part : parts) {
    if (part.kind == DocxPart::Kind::text) {
      add_text(part.xml);
      continue;
    }
    pugi::xml_document document;
    const unsigned options = pugi::parse_ws_pcdata | pugi::parse_eol;
    pugi::xml_parse_result parsed =
        document.load_buffer(part.xml.data(), part.xml.size(), options, pugi::encoding_utf8);
    if (!parsed) {
      return ingest_fail(IngestFailure::Parser,
                         std::string("docx xml: ") + (part.name.empty() ? "" : part.name + ": ") +
                             parsed.description() + " at offset " + std::to_string(parsed.offset));
    }
    if (part.kind == DocxPart::Kind::lines) {
      add_text(part_lines(document));
      continue;
    }
    DocxWalk visitor(part.xml, offset, &part.links);
    walk(document, part.xml, visitor);
    for (DocBlock& block : visitor.take_blocks()) blocks.push_back(std::move(block));
    offset = visitor.offset();
  }
  return chunk_document_blocks(std::move(blocks));
}

Result<std::vector<DocBlock>> docx_xml_to_blocks(std::string_view xml) {
  pugi::xml_document document;
  const unsigned options = pugi::parse_ws_pcdata | pugi::parse_eol;
  pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return ingest_fail(IngestFailure::Parser, std::string("docx xml: ") + parsed.description() +
                                                  " at offset " + std::to_string(parsed.offset));
  }
  DocxWalk visitor(xml);
  walk(document, xml, visitor);
  return visitor.finish();
}

bool is_docx_heading_style(const std::optional<std::string>& style) {
  if (!style) return false;
  if (style->size() == 5) return *style == "Title";
  return style->size() >= 7 && style->starts_with("Heading");
}

int docx_heading_level(const std::optional<std::string>& style) {
  if (!style) return 2;
  if (*style == "Title") return 1;
  std::string_view rest = *style;
  while (rest.starts_with("Heading")) rest.remove_prefix(7);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 2;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 2;
    if (value > (UINT64_MAX - 9) / 10) return 2;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return 1;
  return value > 6 ? 6 : static_cast<int>(value);
}

}  // namespace tolvanmere::ingest
