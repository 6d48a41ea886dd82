// libFuzzer entry points, one per document parser; TOLVANMERE_FUZZ_TARGET picks the parser.
// Besides crashes and sanitizer reports, every target checks what callers rely on: no block is
// empty, and a block's end is never before its start.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ingest/parsers.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
#if TOLVANMERE_FUZZ_TARGET == 1
  check(chunk_document_blocks(parse_plain_text(input)));
#elif TOLVANMERE_FUZZ_TARGET == 2
  check(parse_srt(input));
  check(parse_vtt(input));
  parse_timing_line(input, ',');
#elif TOLVANMERE_FUZZ_TARGET == 3
  check(parse_markdown_document(input));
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
