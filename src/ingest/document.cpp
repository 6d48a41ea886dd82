/*
 * Reads a document file into checked UTF-8 text, cleans line endings and subtitle tags, and cuts
 * blocks of text into sizes fit for further use. read_document_text builds on read_document_bytes,
 * which enforces the size limit. chunk_document_blocks first splits long blocks at sentence ends
 * and then joins short neighbours. Sizes and offsets are in bytes throughout. Errors built by
 * ingest_error carry their IngestFailure along with code and message, and is_wrong_kind reads it
 * back.
 */
#include "ingest/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "util/graphemes.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::ingest {
namespace {

// Blocks above 1200 bytes are split and their sentences packed up to 800; blocks below 200 are
// merged with what follows. Merging comes last and has no upper limit of its own: 150 bytes joined
// to a block of 1200 make 1352 with the blank line between.
constexpr std::size_t kSplitThreshold = 1200;
constexpr std::size_t kPackingLimit = 800;
constexpr std::size_t kMergeMinimum = 200;

bool is_terminator(char c) {
  return c == '.' || c == '!' || c == '?';
}
bool is_sentence_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string system_error_text(int error) {
  return std::strerror(error);
}

// The text is a view into the block being split, so that block has to outlive its pieces.
struct Piece {
  std::size_t offset;
  std::string_view text;
};

// The pieces lie end to end and cover the whole text, each keeping the white space after it, so
// joining them gives the text back byte for byte.
std::vector<Piece> sentence_pieces(std::string_view text) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_terminator(text[i]) || i + 1 == text.size()) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && is_terminator(text[j])) ++j;
    while (j < text.size() && is_sentence_space(text[j])) ++j;
    // What counts is the character right after the first terminator. "Yes. No" is cut before "No",
    // while "3.5" and "Wait... no" stay whole.
    if (is_sentence_space(text[i + 1])) {
      pieces.push_back({start, text.substr(start, j - start)});
      start = j;
    }
    i = j;
  }
  if (start < text.size()) pieces.push_back({start, text.substr(start)});
  return pieces;
}

// Sentences longer than a piece may be, cut where piece_cuts says.
std::vector<Piece> bounded_pieces(std::vector<Piece> sentences) {
  std::vector<Piece> out;
  out.reserve(sentences.size());
  for (const Piece& sentence : sentences) {
    // Cuts are relative to the sentence, so its own offset is added. A sentence without cuts skips
    // the loop and is copied whole below.
    std::size_t from = 0;
    for (std::size_t cut : piece_cuts(sentence.text)) {
      out.push_back({sentence.offset + from, sentence.text.substr(from, cut - from)});
      from = cut;
    }
    out.push_back({sentence.offset + from, sentence.text.substr(from)});
  }
  return out;
}

// Packs sentences into chunks that inherit the block's heading, page and times. block is taken by
// value and stays alive to the end, as the pieces point into its text.
void split_block(DocBlock block, std::vector<DocBlock>& out) {
  auto make_chunk = [&](std::size_t offset, std::string text) {
    DocBlock chunk;
    chunk.heading = block.heading;
    chunk.page = block.page;
    chunk.start_seconds = block.start_seconds;
    chunk.end_seconds = block.end_seconds;
    chunk.byte_start = block.byte_start + offset;
    chunk.byte_end = chunk.byte_start + text.size();
    chunk.text = std::move(text);
    out.push_back(std::move(chunk));
  };
  std::string current;
  std::size_t current_offset = 0;
  for (const Piece& piece : bounded_pieces(sentence_pieces(block.text))) {
    // Pieces of 500, 250 and 100 bytes give a chunk of 750, as the third would make 850; the next
    // chunk starts at offset 750. The test for an empty current keeps an empty chunk from being
    // written.
    if (!current.empty() && current.size() + piece.text.size() > kPackingLimit) {
      make_chunk(current_offset, std::move(current));
      current.clear();
    }
    if (current.empty()) current_offset = piece.offset;
    current.append(piece.text);
  }
  if (!current.empty()) make_chunk(current_offset, std::move(current));
}

bool is_structural(std::string_view text) {
  std::string_view trimmed = util::trim_unicode_space(text);
  // Skips white space at the front but keeps it at the end, so that a heading mark followed by
  // nothing but a space is still recognised. The subtraction relies on trimmed being a view into
  // text.
  std::string_view rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  if (rest.starts_with('|')) return true;
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
  // Any number of "#" will do, but a space has to follow: "## Title" is structural, "#tag" is not.
  return hashes > 0 && hashes < rest.size() && rest[hashes] == ' ';
}

// Lets a short block take in the ones after it until it reaches kMergeMinimum. It never reaches
// across a different heading, and table rows and headings neither take in others nor are taken in,
// so a short block may remain.
std::vector<DocBlock> merge_short_blocks(std::vector<DocBlock> blocks) {
  std::vector<DocBlock> out;
  out.reserve(blocks.size());
  std::size_t i = 0;
  while (i < blocks.size()) {
    DocBlock current = std::move(blocks[i++]);
    if (!is_structural(current.text)) {
      while (current.text.size() < kMergeMinimum && i < blocks.size()) {
        DocBlock& next = blocks[i];
        if (next.heading != current.heading || is_structural(next.text)) break;
        current.text.append("\n\n").append(next.text);
        std::string().swap(next.text);  // not held twice until the list goes
        // The range now covers both blocks in the source. The text has its own blank line between
        // them, so its size need not match the range.
        current.byte_end = next.byte_end;
        ++i;
      }
    }
    out.push_back(std::move(current));
  }
  return out;
}

// Any character other than these five blanks counts, punctuation and slashes too.
bool ascii_word_char(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r';
}

}  // namespace

namespace {

std::string message(IngestFailure kind, const std::string& detail) {
  switch (kind) {
    case IngestFailure::Io:
      return "io: " + detail;
    case IngestFailure::NoExtension:
      return "path has no extension";
    case IngestFailure::UnsupportedExtension:
      return "unsupported file extension: " + detail;
    case IngestFailure::MediaFile:
      return "audio files use the transcription pipeline, not document ingest";
    case IngestFailure::NotYetSupported:
      return detail + " ingestion is not yet supported";
    case IngestFailure::ScannedPdf:
      return "this PDF appears to be scanned \u2014 text extraction failed. OCR is not supported.";
    case IngestFailure::NotUtf8:
      return "file is not valid UTF-8 (save it as UTF-8 text and import it again)";
    case IngestFailure::FileUnavailable:
      return "could not read \"" + detail +
             "\": the operating system could not deliver the file in time. If this file lives in "
             "a cloud-synced folder, make sure a local copy is available, then try again.";
    case IngestFailure::Parser:
      return "parser failed: " + detail;
    // For this kind the detail is already the full sentence, built by too_large_error.
    case IngestFailure::TooLarge:
      return detail;
  }
  return detail;
}

ErrorCode code_of(IngestFailure kind) {
  switch (kind) {
    case IngestFailure::Io:
      return ErrorCode::io;
    case IngestFailure::FileUnavailable:
      return ErrorCode::unavailable;
    case IngestFailure::Parser:
      return ErrorCode::internal;
    case IngestFailure::TooLarge:
      return ErrorCode::too_large;
    // These kinds mean that the chosen file itself is unsuitable, so they share invalid_args after
    // the switch.
    case IngestFailure::NoExtension:
    case IngestFailure::UnsupportedExtension:
    case IngestFailure::MediaFile:
    case IngestFailure::NotYetSupported:
    case IngestFailure::ScannedPdf:
    case IngestFailure::NotUtf8:
      break;
  }
  return ErrorCode::invalid_args;
}

}  // namespace

Error ingest_error(IngestFailure kind, std::string detail) {
  Error error(code_of(kind), message(kind, detail));
  // The kind is stored beside the message so that callers can test it without comparing texts.
  error.detail = kind;
  return error;
}

// Whole multiples of 1 GiB are written in GB, everything else in MB rounded down: 2^30 gives "1
// GB" and one and a half times that gives "1536 MB".
std::string limit_text(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GB";
  return std::to_string(bytes >> 20) + " MB";
}

Error too_large_error(std::string_view what, std::uint64_t limit, std::string_view most,
                      std::string_view advice) {
  return ingest_error(IngestFailure::TooLarge,
                      fmt::format("{} is larger than {}, the most {} can be. {}", what,
                                  limit_text(limit), most, advice));
}

bool is_wrong_kind(const Error& error) {
  const std::optional<IngestFailure> kind = error.kind<IngestFailure>();
  // An error without an IngestFailure gives an empty optional, which equals none of these, so the
  // answer is false.
  return kind == IngestFailure::NoExtension || kind == IngestFailure::UnsupportedExtension ||
         kind == IngestFailure::MediaFile;
}

Result<std::string> read_document_bytes(const std::string& path) {
  auto failure = [&](int error) {
    // A timeout gets its own kind, whose message names the path and suggests making a local copy.
    if (error == ETIMEDOUT) return ingest_fail(IngestFailure::FileUnavailable, path);
    return ingest_fail(IngestFailure::Io, system_error_text(error));
  };
  util::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!owned) return failure(errno);
  const int fd = owned.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(errno);
  // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return failure(EISDIR);
  auto too_large = [&] {
    const std::string name = std::filesystem::path(path).filename().string();
    return fail(too_large_error(name, kMaxDocumentBytes, "a document",
                                "Split it into smaller files and import those."));
  };
  if (static_cast<std::uint64_t>(info.st_size) > kMaxDocumentBytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, because a file may grow after fstat or report a size smaller
    // than what it delivers.
    if (bytes.size() > kMaxDocumentBytes) return too_large();
  }
  return bytes;
}

Result<std::string> read_document_text(const std::string& path) {
  auto bytes = TRY(read_document_bytes(path));
  // The byte order mark goes before anything else sees the text, so byte offsets count from the
  // first real character.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!db::is_valid_utf8(bytes)) return ingest_fail(IngestFailure::NotUtf8);
  return bytes;
}

// Turns "\r\n" and a lone "\r" into one "\n" each: "a\r\n\rb" becomes "a\n\nb".
std::string normalise_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Returns the offset just past the name of a b, i, u or font tag, given what stands between the
// angle brackets, and 0 for any other. "/b" gives 2 and "FONT size=2" gives 4. A match is at least
// one character long, so 0 cannot be a real end.
std::size_t cue_style_tag_name_end(std::string_view tag) {
  std::size_t at = 0;
  while (at < tag.size() && tag[at] == '/') ++at;
  while (at < tag.size() && !ascii_word_char(tag[at])) ++at;
  const std::size_t start = at;
  while (at < tag.size() && ascii_word_char(tag[at])) ++at;
  std::string word;
  for (const char c : tag.substr(start, at - start)) {
    word.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return word == "b" || word == "i" || word == "u" || word == "font" ? at : 0;
}

std::string strip_cue_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t close = text.find('>', i + 1);
    // Without a closing bracket the rest is plain text and is kept, "<" included.
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view tag = text.substr(i + 1, close - i - 1);
    // Tags other than the four style tags are copied unchanged, brackets and all.
    if (cue_style_tag_name_end(tag) == 0) out.append(text.substr(i, close - i + 1));
    i = close + 1;
  }
  return out;
}

// Returns rising offsets at which to cut; the part after the last cut is left to the caller, so n
// cuts mean n + 1 pieces. limit has to be at least 1, or from would never move on.
std::vector<std::size_t> piece_cuts(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> cuts;
  if (text.size() <= limit) return cuts;
  // Every cut falls between two characters as a reader sees them: never inside an emoji
  // sequence, never between a letter and its combining marks (a space before a mark is part of
  // the mark's character too).
  util::GraphemeBreaks breaks(text);
  std::size_t from = 0;
  while (text.size() - from > limit) {
    // Only this piece's window is searched, so a text without spaces costs one pass. A line
    // end in the window's second half wins over a later space: table rows stay whole.
    std::size_t cut = 0;
    // With a limit of 800 and from at 0, this looks at cuts from 800 down to 401. A cut falls
    // after the line break, which stays with the earlier piece.
    for (std::size_t i = from + limit; i > from + limit / 2 && cut == 0; --i) {
      if (text[i - 1] == '\n' && breaks.is_boundary(i)) cut = i;
    }
    for (std::size_t i = from + limit; i > from + 1 && cut == 0; --i) {
      if (is_sentence_space(text[i - 1]) && breaks.is_boundary(i)) cut = i;
    }
    if (cut == 0) cut = breaks.at_or_before(from + limit);
    if (cut <= from) {
      // One character longer than a piece may be: cut it at a code point.
      cut = from + limit;
      while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    cuts.push_back(cut);
    from = cut;
  }
  return cuts;
}

// Splitting comes before merging so that a short remainder of a split block can still take in the
// next block under the same heading. The order of the blocks is kept.
std::vector<DocBlock> chunk_document_blocks(std::vector<DocBlock> blocks) {
  std::vector<DocBlock> split;
  split.reserve(blocks.size());
  for (DocBlock& block : blocks) {
    if (block.text.size() <= kSplitThreshold) {
      split.push_back(std::move(block));
    } else {
      split_block(std::move(block), split);
    }
  }
  // Frees the list of moved-from blocks before merging sets up another one of its own.
  std::vector<DocBlock>().swap(blocks);
  return merge_short_blocks(std::move(split));
}

}  // namespace tolvanmere::ingest
