#pragma once
// Where text stands in a plain-text, Markdown, SubRip or WebVTT file: one list per format that
// the import builds its blocks from and the writer of redacted copies keeps or leaves out by.
// Every byte of a file is kept structure that holds no words (a timing line, a tag's name, a
// blank line), read text (what the import stores and detection searches), or an unread carrier
// (a comment, a NOTE block, a cue identifier, a voice name, a data: URI) that no copy holds.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::ingest {

enum class TextKind { plain, markdown, srt, vtt };
enum class PlaceKind { kept, read, dropped };

struct TextPlace {
  PlaceKind kind = PlaceKind::read;
  std::size_t start = 0;
  std::size_t end = 0;
  // What a dropped place is, as a warning names it ("a NOTE block"); a static text.
  std::string_view what;

  bool operator==(const TextPlace&) const = default;
};

// Every byte of `text` in exactly one place, in order. `text` is the file as the import reads
// it: no byte-order mark and, but for Markdown, "\n" line ends. Fails as the import of the
// file fails (a subtitle time that is no time, a Markdown table beyond its bounds).
Result<std::vector<TextPlace>> text_places(std::string_view text, TextKind kind);

// A character reference at the start of `text` ("&Aring;", "&#197;", "&#xC5;"): the characters
// it stands for and its length in bytes. Named references are the HTML ones.
struct CharacterReference {
  std::string characters;
  std::size_t length = 0;
};
std::optional<CharacterReference> character_reference(std::string_view text);

// Which character references a format's readers write out: Markdown and WebVTT readers every
// one; in plain text and SubRip only those that spell a character of a name or an address
// ("&Aring;", "&#64;"), so that "&amp;" and "&lt;" stay as written.
enum class References { all, letters };

// A run of %-escapes at the start of `text` that spells one UTF-8 character: its bytes and the
// run's length.
struct PercentEscape {
  std::string characters;
  std::size_t length = 0;
};
std::optional<PercentEscape> percent_escape(std::string_view text);

// The words of a read place as detection gets them, as a reader of the file sees them:
// character references written out, %-escapes that spell a letter, a space or a character of an
// address, and the invisible characters beside a word (a zero-width space, a soft hyphen, a
// word joiner) taken out where its script needs none.
std::string read_text(std::string_view source, References references = References::all);

// Whether an invisible character `c` between the visible characters `before` and `after` is
// part of what a reader sees: a variation selector, an emoji's joiner or tag, or a mark that
// shapes or orders the letters of a script that needs them (Arabic, Persian, Hebrew, Indic).
bool keeps_invisible(char32_t before, char32_t c, char32_t after);

// The length of the shortest start of `source` whose read text holds `read_bytes` bytes; a
// reference or an escape is never cut.
std::size_t read_prefix_length(std::string_view source, std::size_t read_bytes,
                               References references = References::all);

// The read text of the read places within [start, end), in order; a dropped place in between
// leaves nothing, or, with `blank`, as many spaces as it has bytes (line ends kept), and so does
// a kept place.
std::string read_between(std::string_view text, const std::vector<TextPlace>& places,
                         std::size_t start, std::size_t end, bool blank = false,
                         References references = References::all);

// A data: URI inside a read place becomes a dropped place of its own: what its payload holds (a
// picture's metadata) no one reads.
void split_data_uris(std::string_view text, std::vector<TextPlace>& places);

// A place of `kind` over [start, end), merged into the last one when they touch and agree.
void add_place(std::vector<TextPlace>& places, PlaceKind kind, std::size_t start, std::size_t end,
               std::string_view what = {});

// Each format's list, as its import reads it (text_places chooses among them).
std::vector<TextPlace> plain_text_places(std::string_view text);
Result<std::vector<TextPlace>> markdown_places(std::string_view text);
Result<std::vector<TextPlace>> subtitle_places(std::string_view text, bool vtt);

}  // namespace tolvanmere::ingest
