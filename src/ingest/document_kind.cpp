/*
 * Sorts a document path by the lower-cased extension of its file name, matched against one fixed
 * table, and reports a failure when nothing matches. The resulting kind is then the key for the
 * speaker label and the stored format string. The functions share no mutable state and can be
 * called in any order.
 */
#include "ingest/document_kind.hpp"

#include <array>
#include <string>
#include <utility>

#include "db/columns.hpp"
#include "util/paths.hpp"

namespace tolvanmere::ingest {
namespace {

// Keys must be lower case, as the lookup compares exact text after folding the extension. Keep the
// size equal to the entries: a spare slot would have an empty key and match a name such as
// "notes.".
constexpr std::array<std::pair<std::string_view, DocumentKind>, 17> kExtensions{{
    {"srt", DocumentKind::Srt},
    {"vtt", DocumentKind::Vtt},
    {"pdf", DocumentKind::Pdf},
    {"docx", DocumentKind::Docx},
    {"txt", DocumentKind::Txt},
    {"md", DocumentKind::Markdown},
    {"markdown", DocumentKind::Markdown},
    {"wav", DocumentKind::Media},
    {"mp3", DocumentKind::Media},
    {"m4a", DocumentKind::Media},
    {"ogg", DocumentKind::Media},
    {"aac", DocumentKind::Media},
    {"mp4", DocumentKind::Media},
    {"mov", DocumentKind::Media},
    {"flac", DocumentKind::Media},
    {"opus", DocumentKind::Media},
    {"webm", DocumentKind::Media},
}};

}  // namespace

Result<DocumentKind> classify_document(std::string_view path) {
  auto name = util::path_file_name(path);
  if (!name) return ingest_fail(IngestFailure::NoExtension);
  std::size_t dot = name->rfind('.');
  // ".txt" has its only dot at 0 and fails here, while "notes." passes with an empty extension and
  // ends as unsupported.
  if (dot == std::string_view::npos || dot == 0) return ingest_fail(IngestFailure::NoExtension);
  std::string extension(name->substr(dot + 1));
  if (!db::is_valid_utf8(extension)) return ingest_fail(IngestFailure::NoExtension);
  // Only ASCII letters are folded, so "PDF" becomes "pdf" and multi-byte characters stay intact.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [text, kind] : kExtensions) {
    if (extension == text) return kind;
  }
  return ingest_fail(IngestFailure::UnsupportedExtension, extension);
}

Result<DocumentKind> document_kind_from_path(std::string_view path) {
  auto kind = classify_document(path);
  if (!kind) return fail(kind.error());
  return *kind;
}

std::string_view speaker_label(DocumentKind kind) {
  return is_subtitle(kind) ? "Speaker" : "Author";
}

std::string_view source_format(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Srt:
      return "text/srt";
    case DocumentKind::Vtt:
      return "text/vtt";
    case DocumentKind::Pdf:
      return "application/pdf";
    case DocumentKind::Docx:
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case DocumentKind::Txt:
      return "text/plain";
    case DocumentKind::Markdown:
      return "text/markdown";
    case DocumentKind::Media:
      break;
  }
  return "";
}

bool is_subtitle(DocumentKind kind) {
  return kind == DocumentKind::Srt || kind == DocumentKind::Vtt;
}

}  // namespace tolvanmere::ingest
