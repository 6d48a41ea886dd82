// Finding the literals of a copy's spans anywhere in the file, in the forms a file gives names
// outside its running text: another letter case, words joined by "_", ".", "-" or "+" (a file
// name, a link), percent escapes, character references, soft hyphens and zero-width characters,
// and subtitle or HTML markup between the words.
#include "redact/coverage.hpp"

#include <unicode/uchar.h>

#include "ingest/text_places.hpp"
#include "redact/multi_search.hpp"
#include "util/caseless_text.hpp"
#include "util/text.hpp"

namespace tolvanmere::redact {
namespace {

// The folded text and, for each of its bytes, the source bytes of the character it came from.
struct View {
  std::string text;
  std::vector<std::size_t> begin;
  std::vector<std::size_t> end;
  std::vector<bool> after_tag;  // markup was skipped right before this byte
};

bool is_joiner(char32_t c) {
  return c == '_' || c == '.' || c == '-' || c == '+' || c == '*' || c == '~' || c == '`' ||
         c == '/' || c == '<' || c == '>' || c == 0x2010 || c == 0x2011 || c == 0x2013 ||
         u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_invisible(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

void append_caseless(std::string& out, char32_t c) {
  for (const char32_t part : util::caseless_form(c)) util::append_utf8(out, part);
}

// The length of a markup tag at `at` ("<i>", "</b>", "<font color=...>"), else 0.
std::size_t tag_length(std::string_view text, std::size_t at) {
  if (text[at] != '<' || at + 2 >= text.size()) return 0;
  std::size_t i = at + 1;
  if (text[i] == '/') ++i;
  if (i >= text.size() ||
      !((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
    return 0;
  const std::size_t close = text.find_first_of(">\n<", i);
  if (close == std::string_view::npos || text[close] != '>') return 0;
  return close + 1 - at;
}

// One character of the source: decoded from a percent escape when it is one.
struct SourceChar {
  char32_t c = 0;
  std::size_t end = 0;
};

// One UTF-8 character at `at`; U+FFFD and one byte where it is not well-formed.
SourceChar decode(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {c, at + 1};
  const std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (width == 0 || at + width > text.size()) return {0xFFFD, at + 1};
  char32_t cp = width == 2 ? (c & 0x1F) : width == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, at + 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, at + width};
}

SourceChar read_char(std::string_view text, std::size_t at) {
  if (text[at] == '&') {
    // A reference that stands for one character is that character, as the import reads it.
    if (auto reference = ingest::character_reference(text.substr(at))) {
      const SourceChar one = decode(reference->characters, 0);
      if (one.end == reference->characters.size()) return {one.c, at + reference->length};
    }
  }
  if (text[at] == '%') {
    if (auto escape = ingest::percent_escape(text.substr(at))) {
      return {decode(escape->characters, 0).c, at + escape->length};
    }
  }
  return decode(text, at);
}

View build_view(std::string_view text, bool strip_markup) {
  View view;
  view.text.reserve(text.size());
  bool pending_joiner = false;
  bool skipped_tag = false;
  std::size_t joiner_begin = 0;
  std::size_t joiner_end = 0;
  auto put = [&](std::string_view bytes, std::size_t begin, std::size_t end) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      view.text += bytes[k];
      view.begin.push_back(begin);
      view.end.push_back(end);
      view.after_tag.push_back(skipped_tag && k == 0);
    }
    skipped_tag = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (strip_markup) {
      if (const std::size_t tag = tag_length(text, i); tag > 0) {
        if (pending_joiner && !view.text.empty()) put(" ", joiner_begin, joiner_end);
        pending_joiner = false;
        i += tag;
        skipped_tag = true;
        continue;
      }
    }
    const SourceChar ch = read_char(text, i);
    const std::size_t begin = i;
    i = ch.end;
    if (is_invisible(ch.c)) continue;
    if (is_joiner(ch.c)) {
      if (!pending_joiner) joiner_begin = begin;
      pending_joiner = true;
      joiner_end = i;
      continue;
    }
    if (pending_joiner) {
      if (!view.text.empty()) put(" ", joiner_begin, joiner_end);
      pending_joiner = false;
    }
    std::string folded;
    append_caseless(folded, ch.c);
    put(folded, begin, i);
  }
  return view;
}

// The folded form of a literal, joiners collapsed and trimmed.
std::string key_of(std::string_view literal) {
  std::string key = build_view(literal, false).text;
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

bool word_char(std::string_view text, std::size_t at, bool before) {
  if (before ? at == 0 : at >= text.size()) return false;
  std::size_t start = before ? at - 1 : at;
  if (before) {
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  const auto c = static_cast<UChar32>(decode(text, start).c);
  return u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK;
}

void add_hits(std::vector<CoverageHit>& hits, const View& view, const MultiSearch& search,
              const std::vector<std::string>& keys, const std::vector<std::size_t>& owner) {
  for (const auto& [id, start] : search.find_all(view.text)) {
    const std::size_t end = start + keys[id].size();
    if (word_char(view.text, start, true) || word_char(view.text, end, false)) continue;
    // The characters between skipped markup form the pieces; the markup itself stays.
    std::size_t piece = start;
    for (std::size_t k = start + 1; k <= end; ++k) {
      if (k < end && !view.after_tag[k]) continue;
      std::size_t first = piece;
      std::size_t last = k;
      while (first < last && view.text[first] == ' ') ++first;
      while (last > first && view.text[last - 1] == ' ') --last;
      if (first < last) hits.push_back({owner[id], view.begin[first], view.end[last - 1]});
      piece = k;
    }
  }
}

}  // namespace

std::vector<CoverageHit> find_throughout(std::string_view text,
                                         const std::vector<std::string>& literals, bool markup,
                                         std::vector<std::size_t>* same_key) {
  std::vector<CoverageHit> hits;
  MultiSearch search;
  std::vector<std::string> keys;
  std::vector<std::size_t> owner;  // for each key, the first literal that folds to it
  if (same_key) same_key->assign(literals.size(), 0);
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (same_key) (*same_key)[i] = i;
    std::string key = key_of(literals[i]);
    if (key.empty()) continue;
    // Literals that fold alike share one key, searched once for the first of them.
    const std::size_t id = search.add(key);
    if (id == keys.size()) {
      keys.push_back(std::move(key));
      owner.push_back(i);
    }
    if (same_key) (*same_key)[i] = owner[id];
  }
  if (keys.empty()) return hits;
  search.build();
  add_hits(hits, build_view(text, false), search, keys, owner);
  if (markup) add_hits(hits, build_view(text, true), search, keys, owner);
  return hits;
}

}  // namespace tolvanmere::redact
