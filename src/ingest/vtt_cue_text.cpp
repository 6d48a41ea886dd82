/*
 * Turns the raw text of one WebVTT cue into plain text and the speaker named by its voice tag. The
 * parser walks the cue once, copying the runs between tags and dropping the tags and any ruby
 * annotation. Character references are decoded only after the cue is split at its tags, so an
 * escaped "<" stays text and cannot open a tag.
 */
#include <unicode/utf8.h>

#include <charconv>

#include "ingest/parsers.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

void append_code_point(std::string& out, UChar32 c) {
  // The macro below checks nothing, so zero, surrogates such as 0xD800 and values past 0x10FFFF
  // become U+FFFD first; what is left fits four bytes.
  if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  char bytes[4];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<std::size_t>(length));
}

struct NamedReference {
  std::string_view name;
  UChar32 code_point;
};

constexpr NamedReference kNamedReferences[] = {
    {"amp", '&'},   {"lt", '<'},      {"gt", '>'},     {"quot", '"'},
    {"apos", '\''}, {"nbsp", 0x00A0}, {"lrm", 0x200E}, {"rlm", 0x200F},
};

// The reference at the start of `text` (which starts with "&"): its code point and its length,
// or nothing when it is none (the "&" is then text).
std::optional<std::pair<UChar32, std::size_t>> character_reference(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  // A body has one to nine characters, so a distant semicolon in ordinary text ends no reference.
  // Nine characters hold at most 8 decimal or 7 hex digits, which fit 32 bits.
  if (semicolon == std::string_view::npos || semicolon < 2 || semicolon > 10) return std::nullopt;
  const std::string_view body = text.substr(1, semicolon - 1);
  if (body.front() != '#') {
    for (const NamedReference& named : kNamedReferences) {
      if (body == named.name) return std::pair{named.code_point, semicolon + 1};
    }
    return std::nullopt;
  }
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  std::uint32_t value = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // "&#x41;" gives 0x41 and length 6, the "&" and the semicolon included.
  return std::pair{static_cast<UChar32>(value > 0x10FFFF ? 0xFFFD : value), semicolon + 1};
}

std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (auto reference = character_reference(text.substr(i))) {
        append_code_point(out, reference->first);
        i += reference->second;
        continue;
      }
    }
    // Output is not scanned again: "&amp;lt;" becomes the text "&lt;".
    out.push_back(text[i++]);
  }
  return out;
}

bool is_tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

VttCueText parse_vtt_cue_text(std::string_view raw) {
  VttCueText cue;
  bool in_ruby_text = false;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t open = raw.find('<', i);
    const std::size_t run_end = open == std::string_view::npos ? raw.size() : open;
    if (!in_ruby_text) cue.text += decode_references(raw.substr(i, run_end - i));
    if (open == std::string_view::npos) break;
    // A tag runs to the next ">", or to the end of the cue when none follows.
    const std::size_t close = raw.find('>', open + 1);
    const std::string_view tag =
        raw.substr(open + 1, (close == std::string_view::npos ? raw.size() : close) - open - 1);
    i = close == std::string_view::npos ? raw.size() : close + 1;
    if (tag.starts_with('/')) {
      const std::string_view name = tag.substr(1);
      // Either end tag will do, so annotation text without its own end tag stops at the end of the
      // ruby.
      if (name.starts_with("rt") || name.starts_with("ruby")) in_ruby_text = false;
      continue;
    }
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_tag_space(tag[name_end]) && tag[name_end] != '.') {
      ++name_end;
    }
    const std::string_view name = tag.substr(0, name_end);
    if (name == "rt") {
      in_ruby_text = true;
    } else if (name == "v" && !cue.voice) {
      // In "v.loud Esme" the name ends at the dot; this skips the class, which leaves "Esme".
      std::size_t space = name_end;
      while (space < tag.size() && !is_tag_space(tag[space])) ++space;
      const std::string voice =
          decode_references(util::trim_unicode_space(tag.substr(std::min(space, tag.size()))));
      // Tested again because a reference can decode to white space. A blank name leaves the voice
      // unset, so a later voice tag can still set it.
      if (!util::trim_unicode_space(voice).empty()) cue.voice = util::trimmed(voice);
    }
  }
  return cue;
}

}  // namespace tolvanmere::ingest
