/*
 * Extracts page texts from PDF bytes with Poppler and turns them into blocks with a page number
 * and a byte range. The pages are collected first, because the check for a scanned file needs
 * their full count before a block is made. Each page is then normalised, has its ligatures
 * expanded and is split into paragraphs. Byte ranges count in that rewritten text, not in the PDF.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "ingest/parsers.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

constexpr std::size_t kTextPageMinimum = 30;
constexpr float kTextPageShare = 0.5f;
// A document claiming more pages than this is read only this far.
constexpr int kMaxPages = 20000;

void ignore_poppler_message(const std::string&, void*) {}

// Poppler reports every repairable defect on stderr; the parser's outcome is what counts.
void silence_poppler() {
  // The handler is process-wide and parsers may run on several threads; a function-local static is
  // initialised once even when threads arrive together.
  static const bool done = [] {
    poppler::set_debug_error_function(ignore_poppler_message, nullptr);
    return true;
  }();
  (void)done;
}

std::size_t count_non_space_chars(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    length = std::min(length, text.size() - i);
    if (util::trim_unicode_space(text.substr(i, length)).size() == length) ++count;
    i += length;
  }
  return count;
}

Result<std::vector<std::string>> extract_pages(std::string_view bytes) {
  silence_poppler();
  // Poppler takes the length as an int, so a larger size is refused before the cast below.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(too_large_error("This PDF", std::uint64_t{1} << 31, "a PDF",
                                "Split it into smaller files and import those."));
  }
  // Poppler reads the caller's buffer without copying it, so bytes must outlive doc; the page
  // texts are copied out before the return.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    return ingest_fail(IngestFailure::Parser, "poppler: not a loadable PDF document");
  }
  std::vector<std::string> pages;
  const int count = std::min(doc->pages(), kMaxPages);
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    // A page that cannot be created ends the reading; the pages before it are kept, and the text
    // share is taken of those alone.
    if (!page) break;
    poppler::byte_array utf8 = page->text().to_utf8();
    pages.emplace_back(utf8.begin(), utf8.end());
  }
  if (pages.empty()) return ingest_fail(IngestFailure::Parser, "PDF has no pages");
  return pages;
}

bool enough_text_pages(const std::vector<std::string>& pages) {
  std::size_t text_pages = 0;
  for (const std::string& page : pages) {
    if (count_non_space_chars(page) >= kTextPageMinimum) ++text_pages;
  }
  // Rounded up: 5 pages give 2.5, so 3 must carry text.
  auto required =
      static_cast<std::size_t>(std::ceil(kTextPageShare * static_cast<float>(pages.size())));
  return text_pages >= std::max<std::size_t>(required, 1);
}

}  // namespace

std::string expand_ligatures(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
      {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"},
      {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // All seven ligatures are three bytes starting with 0xEF in UTF-8, so other bytes skip the
    // table.
    if (static_cast<unsigned char>(text[i]) == 0xEF) {
      for (const auto& [ligature, letters] : kLigatures) {
        if (text.substr(i).starts_with(ligature)) {
          out.append(letters);
          i += ligature.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

Result<std::vector<DocBlock>> parse_pdf(std::string_view bytes) {
  auto pages = TRY(extract_pages(bytes));
  if (!enough_text_pages(pages)) return ingest_fail(IngestFailure::ScannedPdf);
  std::vector<DocBlock> blocks;
  std::uint64_t base = 0;
  std::uint32_t number = 0;
  for (const std::string& page : pages) {
    // Counted before the split, so a page without paragraphs still takes its number.
    ++number;
    std::string text = expand_ligatures(normalise_line_endings(page));
    for (Paragraph& paragraph : split_paragraphs(text)) {
      DocBlock block;
      block.text = std::move(paragraph.text);
      block.page = number;
      block.byte_start = base + paragraph.start;
      block.byte_end = base + paragraph.end;
      blocks.push_back(std::move(block));
    }
    // One byte parts the pages: after a 100-byte first page the second starts at 101, so ranges of
    // different pages never touch.
    base += text.size() + 1;
  }
  return blocks;
}

}  // namespace tolvanmere::ingest
