#include <string>
#include <vector>

#include "ingest/parsers.hpp"
#include "ingest/text_places.hpp"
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

// Paragraphs are read, the blank lines between them kept; nothing else stands in plain text
// but what a paragraph holds (a data: URI is cut out of it).
std::vector<TextPlace> plain_text_places(std::string_view text) {
  std::vector<TextPlace> places;
  std::size_t at = 0;
  for (const Paragraph& paragraph : split_paragraphs(text)) {
    add_place(places, PlaceKind::kept, at, paragraph.start);
    add_place(places, PlaceKind::read, paragraph.start, paragraph.end);
    at = paragraph.end;
  }
  add_place(places, PlaceKind::kept, at, text.size());
  split_data_uris(text, places);
  return places;
}

std::vector<DocBlock> parse_plain_text(std::string_view text) {
  // Copied only when there are line endings to rewrite: a large file is not held twice.
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normalise_line_endings(text);
    text = normalised;
  }
  // A paragraph is a run of places between two kept stretches of blank lines.
  const std::vector<TextPlace> places = plain_text_places(text);
  std::vector<DocBlock> blocks;
  for (std::size_t i = 0; i < places.size();) {
    if (places[i].kind == PlaceKind::kept) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < places.size() && places[last + 1].kind != PlaceKind::kept) ++last;
    DocBlock block;
    block.byte_start = places[i].start;
    block.byte_end = places[last].end;
    block.text =
        read_between(text, places, block.byte_start, block.byte_end, false, References::letters);
    if (!util::trim_unicode_space(block.text).empty()) blocks.push_back(std::move(block));
    i = last + 1;
  }
  return blocks;
}

}  // namespace tolvanmere::ingest
