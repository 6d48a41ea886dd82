/*
 * Reduces each needle to a sequence of folded words, indexes the sequences by first word, and
 * looks for them among the words of a value. The value is searched as written and again after one
 * and two rounds of %-decoding, with every decoded byte traced back to its range in the original.
 * Hits are merged into sorted, disjoint stretches, which the editing methods rely on. The const
 * methods also record which phrases were met, so one matcher shared between threads needs outside
 * locking.
 */
#include "redact/value_match.hpp"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>

#include "ingest/docx_places.hpp"
#include "pii/normalize.hpp"
#include "pii/word_break.hpp"
#include "util/caseless_text.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace tolvanmere::redact {
namespace {

// A half-open byte range in the scanned text. It can be longer than the key, because format
// characters inside the word count towards the range only.
struct Word {
  std::size_t start;
  std::size_t end;
  std::string key;  // folded, format characters left out
};

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Marks count as part of a word, so "e" followed by a combining accent stays in one run and can be
// composed before the keys are compared.
bool is_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool is_format(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// The words of a text: runs of letters, digits and marks inside each word piece (UAX #29), so
// that "_", "." and "'" part words the word rules would join, and ideographs stay words of
// their own.
std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  // The ASCII branch must give the same keys as the general one, since an ASCII needle may be
  // sought in a value with other characters. "Maja_Holm.png" gives "maja", "holm" and "png".
  if (is_ascii(text)) {
    for (std::size_t i = 0; i < text.size();) {
      if (!ascii_alnum(text[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      std::string key;
      while (end < text.size() && ascii_alnum(text[end])) {
        const char c = text[end++];
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }
      words.push_back({i, end, std::move(key)});
      i = end;
    }
    return words;
  }
  for (const auto& [piece_start, piece_end] : pii::word_pieces(text)) {
    const std::string_view piece = text.substr(piece_start, piece_end - piece_start);
    std::optional<Word> open;
    std::string plain;
    // Ends the word in progress, if there is one. Composing and folding wait until here because a
    // mark can change the letter before it.
    auto close = [&] {
      if (open && !plain.empty()) {
        open->key = util::CaselessText::fold(util::composed_form(plain));
        words.push_back(std::move(*open));
      }
      open.reset();
      plain.clear();
    };
    for (const util::Utf8Char& ch : util::utf8_chars(piece)) {
      const bool word = ch.valid && (pii::is_alphanumeric(ch.c) || is_mark(ch.c));
      const bool format = ch.valid && is_format(ch.c);
      // A format character continues a word but cannot start one. Inside a word it extends the end
      // and stays out of the key, so replacing the word removes it too.
      if (!word && !(format && open)) {
        close();
        continue;
      }
      if (!open) open = Word{piece_start + ch.begin, piece_start + ch.end, {}};
      open->end = piece_start + ch.end;
      if (!format) plain.append(piece.substr(ch.begin, ch.end - ch.begin));
    }
    close();
  }
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Source = std::vector<std::pair<std::size_t, std::size_t>>;

// One level of %-escapes written out; each byte of the result keeps the range of the value it
// came from. False when there was no escape to write out.
bool decode_layer(std::string_view text, const Source& source, std::string& out,
                  Source& out_source) {
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more bytes, so a cut-off "%4" at the end is copied as it stands, as is
    // "%" before anything but two hex digits.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        out_source.emplace_back(source[i].first, source[i + 2].second);
        i += 2;
        any = true;
        continue;
      }
    }
    out.push_back(text[i]);
    out_source.push_back(source[i]);
  }
  return any;
}

// Bytes as text: well-formed UTF-8 kept, anything else a blank, so that words end there.
std::string utf8_view(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const util::Utf8Char& ch : util::utf8_chars(bytes)) {
    if (ch.valid && ch.c != 0) {
      out.append(bytes.substr(ch.begin, ch.end - ch.begin));
    } else {
      out.push_back(' ');
    }
  }
  return out;
}

// Bytes as UTF-16 code units from `first`, surrogates paired; anything else a blank.
std::string utf16_view(std::string_view bytes, std::size_t first, bool little) {
  std::string out;
  auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  // A last byte without a partner is ignored, and input shorter than one unit gives an empty text.
  for (std::size_t at = first; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the
        // low surrogate just used.
        util::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = ' ';
    util::append_utf8(out, c);
  }
  return out;
}

// Each round escapes the "%" of the round before: a blank becomes "%20" at one level and "%2520"
// at two.
std::string encoded_times(std::string text, int levels) {
  for (int k = 0; k < levels; ++k) text = percent_encoded(text);
  return text;
}

}  // namespace

std::string percent_encoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // "%" has to be in this set, or text encoded twice would decode to something else. Characters
    // beyond ASCII are escaped byte by byte.
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}' || c == '%') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Both vectors are kept by reference and must outlive the matcher. They share their indexes, so
// every needle needs a span at the same position.
ValueMatcher::ValueMatcher(const std::vector<ExportSpan>& spans,
                           const std::vector<std::string>& needles, MarkerStyle style)
    : spans_(spans), needles_(needles), style_(style) {
  std::unordered_map<std::string, std::size_t> seen;
  phrase_of_span_.assign(needles.size(), kNoPhrase);
  for (std::size_t s = 0; s < needles.size(); ++s) {
    // Empty needles, and those without a letter or digit such as "--", keep kNoPhrase and match
    // nothing.
    if (needles[s].empty()) continue;
    Phrase phrase{{}, s};
    for (Word& word : words_of(needles[s])) phrase.words.push_back(std::move(word.key));
    if (phrase.words.empty()) continue;
    std::string joined;
    // The separator cannot occur inside a word, so "ab c" and "a bc" stay distinct where plain
    // joining would make both "abc".
    for (const std::string& w : phrase.words) joined += w + '\x1f';
    // Needles with equal words share one phrase, which carries the first one's span. Later ones
    // only point to it, so found() answers for them as well.
    const auto [at, fresh] = seen.emplace(joined, phrases_.size());
    phrase_of_span_[s] = at->second;
    if (!fresh) continue;
    // The index is that of the phrase about to be added, and its first word must be read before
    // the phrase is moved away.
    by_first_word_[phrase.words.front()].push_back(phrases_.size());
    phrases_.push_back(std::move(phrase));
  }
  found_.assign(phrases_.size(), false);
}

void ValueMatcher::matches_in_layer(std::string_view layer, const Source* source, int level,
                                    std::vector<Match>& out) const {
  const std::vector<Word> words = words_of(layer);
  auto from = [&](std::size_t at) { return source ? (*source)[at].first : at; };
  // Takes the last byte of a match and returns an exclusive end. With a source map, that is the
  // end of the whole escape the byte came from.
  auto to = [&](std::size_t at) { return source ? (*source)[at].second : at + 1; };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto candidates = by_first_word_.find(words[i].key);
    if (candidates == by_first_word_.end()) continue;
    for (const std::size_t p : candidates->second) {
      const Phrase& phrase = phrases_[p];
      if (i + phrase.words.size() > words.size()) continue;
      bool equal = true;
      // Starts at 1 because the map lookup has already matched the first word.
      for (std::size_t k = 1; k < phrase.words.size() && equal; ++k) {
        equal = words[i + k].key == phrase.words[k];
      }
      if (!equal) continue;
      const Word& last = words[i + phrase.words.size() - 1];
      // Every candidate is reported, even where matches overlap. The phrase is marked here, so it
      // counts as found even if its stretch is later merged into another.
      found_[p] = true;
      out.push_back({from(words[i].start), to(last.end - 1), phrase.span, level});
    }
  }
}

std::vector<ValueMatcher::Match> ValueMatcher::matches(std::string_view value) const {
  if (phrases_.empty() || value.empty()) return {};
  // Characters that do not show split no word: matched without them, the stretches then cover
  // them as well.
  const auto visible = ingest::docx_places::visible_text(value);
  if (!visible) return matches_as_written(value);
  std::vector<Match> found = matches_as_written(visible->text);
  for (Match& m : found) {
    m.start = visible->offsets[m.start];
    // Maps the last matched byte and adds one, so that hidden characters after the match stay
    // outside it. In "Ho", soft hyphen, "lm", the visible end 4 becomes offsets[3] + 1 = 6.
    m.end = visible->offsets[m.end - 1] + 1;
  }
  return found;
}

std::vector<ValueMatcher::Match> ValueMatcher::matches_as_written(std::string_view value) const {
  std::vector<Match> found;
  matches_in_layer(value, nullptr, 0, found);
  if (value.find('%') != std::string_view::npos) {
    std::string layer(value);
    Source source;
    source.reserve(value.size());
    // The starting map sends each byte to itself; decode_layer then widens the ranges level by
    // level.
    for (std::size_t i = 0; i < value.size(); ++i) source.emplace_back(i, i + 1);
    for (int level = 1; level < 3; ++level) {
      std::string next;
      Source next_source;
      if (!decode_layer(layer, source, next, next_source)) break;
      layer = std::move(next);
      source = std::move(next_source);
      matches_in_layer(layer, &source, level, found);
      if (layer.find('%') == std::string::npos) break;
    }
  }
  // Merged into stretches that do not overlap: the longest first at each start.
  std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::vector<Match> merged;
  for (const Match& m : found) {
    // Touching matches stay separate. In "Maja Holm%20x" the name is found as 0..9 at levels 0 and
    // 1, which merge into one stretch at level 1.
    if (!merged.empty() && m.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, m.end);
      merged.back().level = std::max(merged.back().level, m.level);
      continue;
    }
    merged.push_back(m);
  }
  return merged;
}

bool ValueMatcher::redact(std::string& value) const {
  const std::vector<Match> found = matches(value);
  // Works from the back, so a replacement of another length does not shift the offsets still to be
  // used.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const ExportSpan& span = spans_[it->span];
    const std::string marker = render_marker(style_, needles_[it->span], span.entity_type);
    value.replace(it->start, it->end - it->start, encoded_times(marker, it->level));
  }
  return !found.empty();
}

// Unlike redact, inserts the word as given, whatever level the match was found at.
bool ValueMatcher::rename(std::string& value, std::string_view word) const {
  const std::vector<Match> found = matches(value);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    value.replace(it->start, it->end - it->start, word);
  }
  return !found.empty();
}

std::string ValueMatcher::without_matches(std::string_view value) const {
  std::string out;
  std::size_t cursor = 0;
  for (const Match& match : matches(value)) {
    // Sorted, disjoint matches keep the cursor at or before the next start, so the subtraction
    // cannot wrap.
    out.append(value.substr(cursor, match.start - cursor));
    cursor = match.end;
  }
  out.append(value.substr(cursor));
  return out;
}

bool ValueMatcher::found_in_bytes(std::string_view bytes) const {
  if (phrases_.empty()) return false;
  bool any = !matches(utf8_view(bytes)).empty();
  // Both byte orders are tried from even and odd offsets. matches() stands before "|| any" so that
  // it runs for every view and marks all phrases met, not just the first.
  for (const bool little : {true, false}) {
    for (const std::size_t first : {0u, 1u})
      any = !matches(utf16_view(bytes, first, little)).empty() || any;
  }
  return any;
}

// False for an index out of range and for needles that gave no phrase. Marks add up over all
// calls, including those that change nothing.
bool ValueMatcher::found(std::size_t span) const {
  return span < phrase_of_span_.size() && phrase_of_span_[span] != kNoPhrase &&
         found_[phrase_of_span_[span]];
}

}  // namespace tolvanmere::redact
