#pragma once
// What every document parser produces and every caller reads: the parsed document with its
// ordered text blocks, the one error type of the ingest, and the shared readers of document
// files. Every length and offset counts bytes of UTF-8 text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::ingest {

struct DocBlock {
  std::string text;
  std::optional<std::string> heading;
  std::optional<std::uint32_t> page;  // PDF only, from 1
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  double start_seconds = 0;  // subtitle cues only
  double end_seconds = 0;
  std::optional<std::string> speaker;  // subtitle cues that name who speaks

  bool operator==(const DocBlock&) const = default;
};

struct ParsedDocument {
  std::string source_format;
  std::vector<DocBlock> blocks;
  std::string speaker_label;  // "Author" for documents, "Speaker" for subtitles
};

// The cause of a failed ingest, as its failure's kind.
enum class IngestFailure {
  Io,
  NoExtension,
  UnsupportedExtension,
  MediaFile,
  NotYetSupported,
  ScannedPdf,
  NotUtf8,
  FileUnavailable,
  Parser,
  TooLarge,
};

// The failure of `kind` with its one text form, shown, stored and logged as it is; `detail` is
// the carried value: the system's error text, the extension, the path or the parser's text.
// Its code: io for Io, unavailable for FileUnavailable, internal for Parser, invalid_args for
// the rest.
Error ingest_error(IngestFailure kind, std::string detail = {});

inline std::unexpected<Error> ingest_fail(IngestFailure kind, std::string detail = {}) {
  return fail(ingest_error(kind, std::move(detail)));
}

// "256 MB", "2 GB": a size limit as the refusal names it (whole units of 2^20 or 2^30 bytes).
std::string limit_text(std::uint64_t bytes);

// The refusal of an input beyond a size the program sets, of kind TooLarge and code too_large:
// "<what> is larger than <limit>, the most <of what> can be. <what to do>".
Error too_large_error(std::string_view what, std::uint64_t limit, std::string_view most,
                      std::string_view advice);

// The file is of a kind the ingest does not read (no extension, unknown one, media).
bool is_wrong_kind(const Error& error);

// Files above this size are refused before they are read whole.
inline constexpr std::uint64_t kMaxDocumentBytes = 256ull << 20;

// The whole file. Io with the system's text; FileUnavailable with the path when the read timed
// out; TooLarge above kMaxDocumentBytes.
Result<std::string> read_document_bytes(const std::string& path);

// The file as UTF-8 text with a leading byte-order mark dropped; NotUtf8 otherwise.
Result<std::string> read_document_text(const std::string& path);

// Every "\r\n", then every remaining "\r", becomes "\n".
std::string normalise_line_endings(std::string_view text);

// The tags b, i, u and font (opening or closing, any letter case) removed; other tags kept.
std::string strip_cue_markup(std::string_view text);
// For the inside of such a tag ("font color=red", "/B"), the length of its part up to the end of
// its name; 0 for any other tag.
std::size_t cue_style_tag_name_end(std::string_view tag);

// No segment made from a document is longer: a paragraph or cue without a sentence end is still
// cut, so that one huge run of text cannot become one huge segment that every later view and
// search must carry whole.
inline constexpr std::size_t kMaxPieceBytes = 4096;

// The offsets where `text` is cut into pieces of at most `limit` bytes (limit at least 4), in
// order, the end not included: each cut follows the last line feed in the second half of the
// limit, else the last white space within it, else falls on the last character boundary within
// it; every cut is a boundary of user-perceived characters (grapheme clusters), a character
// longer than the limit alone being cut at a code point. Empty when the text fits.
std::vector<std::size_t> piece_cuts(std::string_view text, std::size_t limit = kMaxPieceBytes);

// Reshapes parser blocks: blocks over 1200 bytes are cut at sentence ends (a sentence longer than
// kMaxPieceBytes also by piece_cuts) and packed into chunks of at most 800 bytes; blocks under
// 200 bytes absorb following blocks of the same heading. Heading lines and table rows are never
// merged. Never drops text; each chunk's byte range is its own part of the block's.
std::vector<DocBlock> chunk_document_blocks(std::vector<DocBlock> blocks);

}  // namespace tolvanmere::ingest
