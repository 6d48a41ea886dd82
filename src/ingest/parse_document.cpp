#include "ingest/document_kind.hpp"
#include "ingest/parsers.hpp"

namespace tolvanmere::ingest {
namespace {

IngestResult<std::vector<DocBlock>> parse_kind(DocumentKind kind, const std::string& path) {
  switch (kind) {
    case DocumentKind::Srt:
    case DocumentKind::Vtt: {
      auto text = read_document_text(path);
      if (!text) return std::unexpected(text.error());
      return kind == DocumentKind::Srt ? parse_srt(*text) : parse_vtt(*text);
    }
    case DocumentKind::Txt: {
      auto text = read_document_text(path);
      if (!text) return std::unexpected(text.error());
      return chunk_document_blocks(parse_plain_text(*text));
    }
    case DocumentKind::Markdown: {
      auto text = read_document_text(path);
      if (!text) return std::unexpected(text.error());
      return parse_markdown_document(*text);
    }
    case DocumentKind::Pdf: {
      auto bytes = read_document_bytes(path);
      if (!bytes) return std::unexpected(bytes.error());
      auto blocks = parse_pdf(*bytes);
      if (!blocks) return blocks;
      return chunk_document_blocks(std::move(*blocks));
    }
    case DocumentKind::Docx: {
      return read_docx_blocks(path);
    }
    case DocumentKind::Media:
      break;
  }
  return ingest_fail(IngestError::Kind::MediaFile);
}

}  // namespace

IngestResult<ParsedDocument> parse_document(const std::string& path) {
  auto kind = classify_document(path);
  if (!kind) return std::unexpected(kind.error());
  auto blocks = parse_kind(*kind, path);
  if (!blocks) return std::unexpected(blocks.error());
  return ParsedDocument{
      .source_format = std::string(source_format(*kind)),
      .blocks = std::move(*blocks),
      .speaker_label = std::string(speaker_label(*kind)),
  };
}

}  // namespace tolvanmere::ingest
