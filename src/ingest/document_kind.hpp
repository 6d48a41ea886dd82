#pragma once
// What a document file is taken to be, by the extension of its name alone.
#include <string_view>

#include "ingest/document.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

enum class DocumentKind { Srt, Vtt, Pdf, Docx, Txt, Markdown, Media };

// NoExtension or UnsupportedExtension (carrying the lower-cased extension). The extension is
// what follows the last "." of the file name, unless that dot starts the name. Only the name is
// looked at; the file need not exist.
Result<DocumentKind> classify_document(std::string_view path);

// The same with the error's message: "path has no extension" or "unsupported file extension:
// {extension}".
Result<DocumentKind> document_kind_from_path(std::string_view path);

// "Speaker" for subtitle kinds, "Author" for the others.
std::string_view speaker_label(DocumentKind kind);

// The MIME-like format stored with a job of this kind; empty for media.
std::string_view source_format(DocumentKind kind);

// True for subtitle kinds (each cue becomes a segment).
bool is_subtitle(DocumentKind kind);

}  // namespace tolvanmere::ingest
