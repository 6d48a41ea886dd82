/*
 * Turns a path into a parsed document: the kind is settled first, then picks both the parser and
 * the labels stored beside the blocks. A failing step returns its error at once through TRY. Plain
 * text and PDF blocks are chunked here, while the Markdown and Word parsers return theirs already
 * chunked and subtitle blocks go out as their parser cut them.
 */
#include "ingest/document_kind.hpp"
#include "ingest/parsers.hpp"

namespace tolvanmere::ingest {
namespace {

Result<std::vector<DocBlock>> parse_kind(DocumentKind kind, const std::string& path) {
  switch (kind) {
    case DocumentKind::Srt:
    case DocumentKind::Vtt: {
      auto text = TRY(read_document_text(path));
      return kind == DocumentKind::Srt ? parse_srt(text) : parse_vtt(text);
    }
    case DocumentKind::Txt: {
      auto text = TRY(read_document_text(path));
      std::vector<DocBlock> blocks = parse_plain_text(text);
      std::string().swap(text);  // the blocks hold the text now; the file need not stay too
      return chunk_document_blocks(std::move(blocks));
    }
    case DocumentKind::Markdown: {
      auto text = TRY(read_document_text(path));
      return parse_markdown_document(text);
    }
    case DocumentKind::Pdf: {
      auto bytes = TRY(read_document_bytes(path));
      auto blocks = TRY(parse_pdf(bytes));
      return chunk_document_blocks(std::move(blocks));
    }
    case DocumentKind::Docx: {
      return read_docx_blocks(path);
    }
    // Media has no text to parse, so it leaves the switch and ends in the MediaFile failure below.
    case DocumentKind::Media:
      break;
  }
  return ingest_fail(IngestFailure::MediaFile);
}

}  // namespace

Result<ParsedDocument> parse_document(const std::string& path) {
  auto kind = TRY(classify_document(path));
  auto blocks = TRY(parse_kind(kind, path));
  return ParsedDocument{
      .source_format = std::string(source_format(kind)),
      .blocks = std::move(blocks),
      .speaker_label = std::string(speaker_label(kind)),
  };
}

}  // namespace tolvanmere::ingest
