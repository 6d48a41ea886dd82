// The place lists' shared parts: references, the read form of a place's words, data: URIs.
#include "ingest/text_places.hpp"

#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;
};

// One UTF-8 character at `at`; U+FFFD over one byte where it is not well-formed.
Decoded decode(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {c, 1};
  const std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (width == 0 || at + width > text.size()) return {0xFFFD, 1};
  char32_t cp = width == 2 ? (c & 0x1F) : width == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width};
}

bool is_word_char(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isalnum(u) || u_charType(u) == U_NON_SPACING_MARK ||
         u_charType(u) == U_COMBINING_SPACING_MARK;
}

// A letter of a script whose words need invisible marks: joiners that shape Arabic or Indic
// letters, direction marks around Hebrew or Arabic words. In a Latin, Greek or Cyrillic word
// (or beside digits and punctuation) nothing needs them.
bool needs_marks(char32_t c) {
  if (!is_word_char(c)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return script != USCRIPT_LATIN && script != USCRIPT_GREEK && script != USCRIPT_CYRILLIC &&
         script != USCRIPT_COMMON && script != USCRIPT_INHERITED;
}

}  // namespace

bool keeps_invisible(char32_t before, char32_t c, char32_t after) {
  // Variation selectors and tags choose the form of the character they follow (an emoji's
  // colour, a subdivision's flag); a joiner after a pictograph makes one emoji of two.
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
      (c >= 0xE0020 && c <= 0xE007F))
    return true;
  const auto pictograph = [](char32_t x) {
    return u_hasBinaryProperty(static_cast<UChar32>(x), UCHAR_EXTENDED_PICTOGRAPHIC);
  };
  // Between a pictograph (or what extends one: a skin tone, a variation selector) and the next.
  const bool extends = u_getIntPropertyValue(static_cast<UChar32>(before),
                                             UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_EXTEND;
  if (c == 0x200D && (pictograph(before) || (extends && pictograph(after)))) return true;
  return needs_marks(before) || needs_marks(after);
}

namespace {

// The characters of names, addresses and the words between them; no separator of a link's
// parts ("/", "?", "&", "%") and no markup ("<", "&").
bool is_name_char(char32_t c) {
  return c == ' ' || c == '@' || c == '.' || c == '-' || c == '_' || c == '+' || c == '\'' ||
         is_word_char(c);
}

bool is_invisible(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A run of %-escapes at `at` that spells a character of a name or an address.
std::optional<PercentEscape> spelled_escape(std::string_view text, std::size_t at) {
  auto escape = percent_escape(text.substr(at));
  if (!escape || !is_name_char(decode(escape->characters, 0).c)) return std::nullopt;
  return escape;
}

// The first character `text` spells at `at`, a reference or an escape written out.
char32_t spelled_at(std::string_view text, std::size_t at) {
  if (text[at] == '&') {
    if (auto reference = character_reference(text.substr(at))) {
      return decode(reference->characters, 0).c;
    }
  } else if (text[at] == '%') {
    if (auto escape = spelled_escape(text, at)) return decode(escape->characters, 0).c;
  }
  return decode(text, at).c;
}

void append_code_point(std::string& out, char32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  util::append_utf8(out, c);
}

std::optional<std::string> named_reference(std::string_view name) {
  // The HTML names as the Markdown parser knows them; asked once per name and thread.
  thread_local std::unordered_map<std::string, std::optional<std::string>> known;
  const std::string key(name);
  if (auto found = known.find(key); found != known.end()) return found->second;
  const std::string source = "&" + key + ";";
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(source.data(), source.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  std::string spelled;
  cmark_node* paragraph = document ? cmark_node_first_child(document.get()) : nullptr;
  for (cmark_node* node = paragraph ? cmark_node_first_child(paragraph) : nullptr; node;
       node = cmark_node_next(node)) {
    if (const char* literal = cmark_node_get_literal(node)) spelled += literal;
  }
  std::optional<std::string> result;
  if (!spelled.empty() && spelled != source) result = spelled;
  if (known.size() < 4096) known.emplace(key, result);
  return result;
}

// The end of a data: URI's payload: the first character a URI in prose, Markdown or HTML
// cannot hold unescaped.
std::size_t uri_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
        c == '>' || c == ')' || c == '`' || c == ']' || c == '\\') {
      break;
    }
    ++at;
  }
  return at;
}

// "data:" followed by a media type or parameters and a comma.
bool is_data_uri(std::string_view rest) {
  if (rest.size() < 6) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(rest[i])) != "data:"[i]) return false;
  }
  const std::size_t comma = rest.find(',', 5);
  if (comma == std::string_view::npos || comma > 5 + 200) return false;
  for (std::size_t i = 5; i < comma; ++i) {
    const char c = rest[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == ';' || c == '=' ||
          c == '+' || c == '-' || c == '.' || c == '_' || c == '%')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PercentEscape> percent_escape(std::string_view text) {
  std::string bytes;
  std::size_t i = 0;
  while (i + 2 < text.size() && text[i] == '%' && hex_value(text[i + 1]) >= 0 &&
         hex_value(text[i + 2]) >= 0 && bytes.size() < 4) {
    bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 3;
    const Decoded one = decode(bytes, 0);
    if (one.length == bytes.size() && one.c != 0xFFFD) return PercentEscape{bytes, i};
  }
  return std::nullopt;
}

std::optional<CharacterReference> character_reference(std::string_view text) {
  if (text.size() < 3 || text[0] != '&') return std::nullopt;
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos || semicolon < 2 || semicolon > 33) return std::nullopt;
  const std::string_view body = text.substr(1, semicolon - 1);
  if (body.front() != '#') {
    for (const char c : body) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (!std::isalpha(static_cast<unsigned char>(body.front()))) return std::nullopt;
    auto spelled = named_reference(body);
    if (!spelled) return std::nullopt;
    return CharacterReference{std::move(*spelled), semicolon + 1};
  }
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  std::uint32_t value = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (digits.empty() || end != digits.data() + digits.size()) return std::nullopt;
  if (error != std::errc()) value = 0xFFFD;
  CharacterReference reference{{}, semicolon + 1};
  append_code_point(reference.characters, value);
  return reference;
}

namespace {

// The read text of `source`, up to where it holds `limit` bytes; the source bytes taken.
std::size_t read_into(std::string_view source, References references, std::string& out,
                      std::size_t limit) {
  char32_t before = 0;  // the last visible character written
  std::size_t i = 0;
  while (i < source.size() && out.size() < limit) {
    if (source[i] == '&') {
      if (auto reference = character_reference(source.substr(i))) {
        const Decoded first = decode(reference->characters, 0);
        if (references == References::all ||
            (first.length == reference->characters.size() && is_name_char(first.c))) {
          out += reference->characters;
          before = first.c;
          i += reference->length;
          continue;
        }
      }
    } else if (source[i] == '%') {
      if (auto escape = spelled_escape(source, i)) {
        out += escape->characters;
        before = decode(escape->characters, 0).c;
        i += escape->length;
        continue;
      }
    }
    const Decoded one = decode(source, i);
    if (is_invisible(one.c)) {
      // Beside a word, where no script needs it: the next visible character decides too.
      std::size_t next = i + one.length;
      while (next < source.size() && is_invisible(decode(source, next).c)) {
        next += decode(source, next).length;
      }
      const char32_t after = next < source.size() ? spelled_at(source, next) : 0;
      if ((is_word_char(before) || is_word_char(after)) && !keeps_invisible(before, one.c, after)) {
        i += one.length;
        continue;
      }
    }
    out.append(source.substr(i, one.length));
    if (!is_invisible(one.c)) before = one.c;
    i += one.length;
  }
  return i;
}

}  // namespace

std::string read_text(std::string_view source, References references) {
  std::string out;
  out.reserve(source.size());
  read_into(source, references, out, std::string::npos);
  return out;
}

std::size_t read_prefix_length(std::string_view source, std::size_t read_bytes,
                               References references) {
  std::string out;
  return read_into(source, references, out, read_bytes);
}

std::string read_between(std::string_view text, const std::vector<TextPlace>& places,
                         std::size_t start, std::size_t end, bool blank, References references) {
  std::string out;
  // The first place that ends after `start`.
  auto it = std::lower_bound(places.begin(), places.end(), start,
                             [](const TextPlace& p, std::size_t at) { return p.end <= at; });
  for (; it != places.end() && it->start < end; ++it) {
    const std::size_t from = std::max(it->start, start);
    const std::size_t to = std::min(it->end, end);
    if (it->kind == PlaceKind::read) {
      out += read_text(text.substr(from, to - from), references);
    } else if (blank) {
      for (std::size_t i = from; i < to; ++i) {
        out += text[i] == '\n' || text[i] == '\r' ? text[i] : ' ';
      }
    }
  }
  return out;
}

void add_place(std::vector<TextPlace>& places, PlaceKind kind, std::size_t start, std::size_t end,
               std::string_view what) {
  if (start >= end) return;
  if (!places.empty() && places.back().end == start && places.back().kind == kind &&
      places.back().what == what) {
    places.back().end = end;
    return;
  }
  places.push_back({kind, start, end, what});
}

void split_data_uris(std::string_view text, std::vector<TextPlace>& places) {
  std::vector<TextPlace> out;
  out.reserve(places.size());
  for (const TextPlace& place : places) {
    if (place.kind != PlaceKind::read) {
      out.push_back(place);
      continue;
    }
    const std::string_view words = text.substr(place.start, place.end - place.start);
    std::size_t from = 0;
    for (std::size_t at = 0; (at = words.find_first_of("dD", at)) != std::string_view::npos;) {
      const bool starts_word = at == 0 || !std::isalnum(static_cast<unsigned char>(words[at - 1]));
      if (!starts_word || !is_data_uri(words.substr(at))) {
        ++at;
        continue;
      }
      const std::size_t stop = uri_end(words, at);
      add_place(out, PlaceKind::read, place.start + from, place.start + at);
      add_place(out, PlaceKind::dropped, place.start + at, place.start + stop, "a data: URI");
      from = at = stop;
    }
    add_place(out, PlaceKind::read, place.start + from, place.end);
  }
  places = std::move(out);
}

Result<std::vector<TextPlace>> text_places(std::string_view text, TextKind kind) {
  switch (kind) {
    case TextKind::markdown:
      return markdown_places(text);
    case TextKind::srt:
      return subtitle_places(text, false);
    case TextKind::vtt:
      return subtitle_places(text, true);
    case TextKind::plain:
      break;
  }
  return plain_text_places(text);
}

}  // namespace tolvanmere::ingest
