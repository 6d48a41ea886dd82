#include <string>
#include <vector>

#include "ingest/parsers.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

bool is_blank_filler(char c) {
  return c == ' ' || c == '\t';
}
bool is_paragraph_skip(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::vector<Paragraph> split_paragraphs(std::string_view text) {
  std::vector<Paragraph> raw;
  std::size_t start = 0;
  std::size_t search = 0;
  bool finished = false;
  while (true) {
    std::size_t i = text.find('\n', search);
    if (i == std::string_view::npos) break;
    std::size_t k = i + 1;
    while (k < text.size() && is_blank_filler(text[k])) ++k;
    if (k >= text.size() || text[k] != '\n') {
      search = i + 1;
      continue;
    }
    if (i > start) raw.push_back({start, i, std::string(text.substr(start, i - start))});
    while (k < text.size() && is_paragraph_skip(text[k])) ++k;
    if (k >= text.size()) {
      finished = true;
      break;
    }
    start = k;
    search = k;
  }
  if (!finished && start < text.size()) {
    std::string_view last = util::trim_unicode_space_end(text.substr(start));
    if (!last.empty()) raw.push_back({start, start + last.size(), std::string(last)});
  }
  std::erase_if(raw, [](const Paragraph& p) { return util::trim_unicode_space(p.text).empty(); });
  return raw;
}

std::vector<DocBlock> parse_plain_text(std::string_view text) {
  // Copied only when there are line endings to rewrite: a large file is not held twice.
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normalise_line_endings(text);
    text = normalised;
  }
  std::vector<Paragraph> paragraphs = split_paragraphs(text);
  std::vector<DocBlock> blocks;
  blocks.reserve(paragraphs.size());
  for (Paragraph& paragraph : paragraphs) {
    DocBlock block;
    block.text = std::move(paragraph.text);
    block.byte_start = paragraph.start;
    block.byte_end = paragraph.end;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace tolvanmere::ingest
