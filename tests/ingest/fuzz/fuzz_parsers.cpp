// libFuzzer entry points, one per document parser; TOLVANMERE_FUZZ_TARGET picks the parser.
// Besides crashes and sanitizer reports, every target checks what callers rely on: no block is
// empty, and a block's end is never before its start; for text files, the place list the
// redacted copy is written from covers every byte once, in order, and fails where the import
// fails.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ingest/parsers.hpp"
#include "ingest/text_places.hpp"

namespace {

using namespace tolvanmere::ingest;

void check(const std::vector<DocBlock>& blocks) {
  for (const DocBlock& block : blocks) {
    if (block.text.empty() || block.byte_end < block.byte_start) std::abort();
  }
}

void check(const tolvanmere::Result<std::vector<DocBlock>>& blocks) {
  if (blocks) check(*blocks);
}

void check_places(std::string_view text, TextKind kind, bool imported) {
  auto places = text_places(text, kind);
  if (places.has_value() != imported) std::abort();
  if (!places) return;
  std::size_t at = 0;
  for (const TextPlace& place : *places) {
    if (place.start != at || place.end <= place.start) std::abort();
    if ((place.kind == PlaceKind::dropped) == place.what.empty()) std::abort();
    at = place.end;
  }
  if (at != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
#if TOLVANMERE_FUZZ_TARGET == 1
  check(chunk_document_blocks(parse_plain_text(input)));
  if (input.find('\r') == std::string_view::npos) check_places(input, TextKind::plain, true);
#elif TOLVANMERE_FUZZ_TARGET == 2
  const auto srt = parse_srt(input);
  const auto vtt = parse_vtt(input);
  check(srt);
  check(vtt);
  if (input.find('\r') == std::string_view::npos) {
    check_places(input, TextKind::srt, srt.has_value());
    check_places(input, TextKind::vtt, vtt.has_value());
  }
  parse_timing_line(input, ',');
#elif TOLVANMERE_FUZZ_TARGET == 3
  const auto markdown = parse_markdown_document(input);
  check(markdown);
  check_places(input, TextKind::markdown, markdown.has_value());
#elif TOLVANMERE_FUZZ_TARGET == 4
  // Inputs that are ZIP archives go through the package reader; the rest are the XML part.
  if (input.starts_with("PK")) {
    if (auto xml = docx_xml_from_zip_bytes(input)) check(docx_xml_to_blocks(*xml));
  } else {
    check(docx_xml_to_blocks(input));
  }
#elif TOLVANMERE_FUZZ_TARGET == 5
  check(parse_pdf(input));
#endif
  return 0;
}
