#pragma once
// What a document file is taken to be, by the extension of its name alone.
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::ingest {

enum class DocumentKind { Srt, Vtt, Pdf, Docx, Txt, Markdown, Media };

// "path has no extension" or "unsupported file extension: {lower-cased extension}". The
// extension is what follows the last "." of the file name, unless that dot starts the name.
Result<DocumentKind> document_kind_from_path(std::string_view path);

// The MIME-like format stored with a job of this kind; empty for media.
std::string_view source_format(DocumentKind kind);

// True for subtitle kinds (each cue becomes a segment).
bool is_subtitle(DocumentKind kind);

}  // namespace tolvanmere::ingest
