#include <zip.h>

#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "db/columns.hpp"
#include "ingest/parsers.hpp"
#include "util/text.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::ingest {
namespace {

// A document part beyond this is refused rather than inflated whole.
constexpr std::uint64_t kMaxDocumentXmlBytes = 64ull << 20;
// All text parts together (body, headers, footers, notes, comments).
constexpr std::uint64_t kMaxDocumentPartsBytes = 128ull << 20;

IngestResult<std::string> docx_error(std::string_view prefix, std::string_view text) {
  return ingest_fail(IngestError::Kind::Parser, std::string(prefix) + std::string(text));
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

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

struct OpenParagraph {
  std::string text;
  std::optional<std::string> style;
  std::uint64_t start = 0;
  bool numbered = false;
};

class DocxWalk {
 public:
  explicit DocxWalk(std::string_view xml, std::uint64_t offset = 0) : xml_(xml), offset_(offset) {}

  void on_start(std::string_view name) {
    if (name == "p") {
      paragraph_ = OpenParagraph{};
      paragraph_->start = offset_;
    } else if (name == "r") {
      run_text_.clear();
      in_run_ = true;
      bold_ = italic_ = false;
    } else if (name == "t") {
      in_text_ = in_run_;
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
    if (name == "b" && in_run_) bold_ = true;
    if (name == "i" && in_run_) italic_ = true;
    if (name == "br" && in_run_) run_text_.push_back('\n');
    if (name == "tab" && in_run_) run_text_.push_back('\t');
    if (name == "numPr" && paragraph_) paragraph_->numbered = true;
    if (name == "pStyle" && paragraph_) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        if (local_name(attribute.name()) == "val") paragraph_->style = attribute.value();
      }
    }
  }

  void on_end(std::string_view name) {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "r") {
      end_run();
      run_text_.clear();
      in_run_ = bold_ = italic_ = false;
    } else if (name == "p") {
      end_paragraph();
    } else if (name == "numPr") {
      if (paragraph_) paragraph_->numbered = true;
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
    if (in_text_) append_resolved(run_text_, raw);
  }

  std::vector<DocBlock> finish() { return chunk_document_blocks(std::move(blocks_)); }
  std::vector<DocBlock> take_blocks() { return std::move(blocks_); }
  std::uint64_t offset() const { return offset_; }

 private:
  void end_run() {
    if (!paragraph_ || run_text_.empty()) return;
    std::string& out = paragraph_->text;
    if (util::trim_unicode_space(run_text_).empty() || (!bold_ && !italic_)) {
      out.append(run_text_);
      return;
    }
    std::string_view text = run_text_;
    std::size_t lead = 0;
    while (lead < text.size() && is_ascii_space(text[lead])) ++lead;
    std::size_t tail = text.size();
    while (tail > lead && is_ascii_space(text[tail - 1])) --tail;
    std::string_view marker = bold_ && italic_ ? "***" : bold_ ? "**" : "*";
    out.append(text.substr(0, lead)).append(marker).append(text.substr(lead, tail - lead));
    out.append(marker).append(text.substr(tail));
  }

  void end_paragraph() {
    if (!paragraph_) return;
    OpenParagraph paragraph = std::move(*paragraph_);
    paragraph_.reset();
    offset_ = paragraph.start + paragraph.text.size() + 1;
    std::string body(util::trim_unicode_space_end(paragraph.text));
    if (paragraph.numbered) body.insert(0, "- ");
    if (util::trim_unicode_space(body).empty()) return;
    if (cell_) {
      if (!cell_->empty()) cell_->push_back(' ');
      cell_->append(body);
      return;
    }
    DocBlock block;
    block.byte_start = paragraph.start;
    block.byte_end = offset_ - 1;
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
    blocks_.push_back(std::move(block));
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

  std::string_view xml_;
  std::vector<DocBlock> blocks_;
  std::optional<std::string> heading_;
  std::uint64_t offset_ = 0;
  std::optional<OpenParagraph> paragraph_;
  std::string run_text_;
  bool in_run_ = false;
  bool in_text_ = false;
  bool bold_ = false;
  bool italic_ = false;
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
    if (written_empty(node, xml)) {
      visitor.on_empty(name, node);
      return false;
    }
    visitor.on_start(name);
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

IngestResult<Archive> open_docx(std::string_view bytes) {
  std::string error;
  Archive archive = util::open_zip_in_memory(bytes, error);
  if (!archive) return std::unexpected(docx_error("docx zip: ", error).error());
  return archive;
}

// One part read whole and checked: no larger than the bound, ending where the archive says.
// `budget` is what the parts read so far leave of the bound on them all.
IngestResult<std::string> read_part(zip_t* archive, zip_uint64_t index, const std::string& name,
                                    std::uint64_t& budget) {
  const std::string prefix = "docx read " + name + ": ";
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return docx_error("docx missing " + name + ": ", zip_strerror(archive));
  }
  const std::uint64_t limit = std::min(kMaxDocumentXmlBytes, budget);
  auto too_large = [&] {
    return budget < kMaxDocumentXmlBytes
               ? docx_error(prefix, "the document's text parts are larger than " +
                                        std::to_string(kMaxDocumentPartsBytes) + " bytes")
               : docx_error(prefix, "member larger than " + std::to_string(kMaxDocumentXmlBytes) +
                                        " bytes");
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
  if (!db::is_valid_utf8(xml)) return docx_error(prefix, "not valid UTF-8");
  budget -= xml.size();
  return xml;
}

// The parts besides the body whose text a reader sees: headers and footers (in name order),
// then footnotes, endnotes and comments.
int side_part_rank(std::string_view name) {
  if (!name.starts_with("word/") || !name.ends_with(".xml")) return -1;
  name.remove_prefix(5);
  name.remove_suffix(4);
  auto numbered = [&](std::string_view stem) {
    if (!name.starts_with(stem)) return false;
    std::string_view rest = name.substr(stem.size());
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (numbered("header")) return 0;
  if (numbered("footer")) return 1;
  if (name == "footnotes") return 2;
  if (name == "endnotes") return 3;
  if (name == "comments") return 4;
  return -1;
}

}  // namespace

IngestResult<std::string> docx_xml_from_zip_bytes(std::string_view bytes) {
  auto archive = open_docx(bytes);
  if (!archive) return std::unexpected(archive.error());
  zip_int64_t index = zip_name_locate(archive->get(), "word/document.xml", ZIP_FL_ENC_RAW);
  if (index < 0) return docx_error("docx missing document.xml: ", "no such member");
  std::uint64_t budget = kMaxDocumentPartsBytes;
  return read_part(archive->get(), static_cast<zip_uint64_t>(index), "word/document.xml", budget);
}

IngestResult<std::vector<std::string>> docx_parts_from_zip_bytes(std::string_view bytes) {
  auto archive = open_docx(bytes);
  if (!archive) return std::unexpected(archive.error());
  zip_int64_t main = zip_name_locate(archive->get(), "word/document.xml", ZIP_FL_ENC_RAW);
  if (main < 0) {
    return std::unexpected(docx_error("docx missing document.xml: ", "no such member").error());
  }
  std::vector<std::pair<int, std::pair<std::string, zip_uint64_t>>> side;
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    if (const int rank = side_part_rank(name); rank >= 0) {
      side.push_back({rank, {name, static_cast<zip_uint64_t>(i)}});
    }
  }
  std::sort(side.begin(), side.end());
  std::uint64_t budget = kMaxDocumentPartsBytes;
  std::vector<std::string> parts;
  auto body =
      read_part(archive->get(), static_cast<zip_uint64_t>(main), "word/document.xml", budget);
  if (!body) return std::unexpected(body.error());
  parts.push_back(std::move(*body));
  for (const auto& [rank, named] : side) {
    auto xml = read_part(archive->get(), named.second, named.first, budget);
    if (!xml) return std::unexpected(xml.error());
    parts.push_back(std::move(*xml));
  }
  return parts;
}

IngestResult<std::string> read_docx_document_xml(const std::string& path) {
  auto bytes = read_document_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  return docx_xml_from_zip_bytes(*bytes);
}

IngestResult<std::vector<DocBlock>> read_docx_blocks(const std::string& path) {
  auto bytes = read_document_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto parts = docx_parts_from_zip_bytes(*bytes);
  if (!parts) return std::unexpected(parts.error());
  return docx_parts_to_blocks(*parts);
}

IngestResult<std::vector<DocBlock>> docx_parts_to_blocks(const std::vector<std::string>& parts) {
  std::vector<DocBlock> blocks;
  std::uint64_t offset = 0;
  for (const std::string& xml : parts) {
    pugi::xml_document document;
    const unsigned options = pugi::parse_ws_pcdata | pugi::parse_eol;
    pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
    if (!parsed) {
      return ingest_fail(IngestError::Kind::Parser, std::string("docx xml: ") +
                                                        parsed.description() + " at offset " +
                                                        std::to_string(parsed.offset));
    }
    DocxWalk visitor(xml, offset);
    walk(document, xml, visitor);
    offset = visitor.offset();
    for (DocBlock& block : visitor.take_blocks()) blocks.push_back(std::move(block));
  }
  return chunk_document_blocks(std::move(blocks));
}

IngestResult<std::vector<DocBlock>> docx_xml_to_blocks(std::string_view xml) {
  pugi::xml_document document;
  const unsigned options = pugi::parse_ws_pcdata | pugi::parse_eol;
  pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return ingest_fail(IngestError::Kind::Parser, std::string("docx xml: ") + parsed.description() +
                                                      " at offset " +
                                                      std::to_string(parsed.offset));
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
