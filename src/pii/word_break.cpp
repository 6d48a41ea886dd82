/*
 * Cuts UTF-8 text into words by the rules of UAX #29 and tells whether a byte range is whole
 * words. word_pieces decodes the text into one Char per code point and asks is_boundary about the
 * gap before each one after the first. words_of takes those pieces, parts them again and splits
 * off elided articles; matching_words returns the result, and WordBounds merges both cuts into a
 * table of byte offsets. word_break_table_module writes the same properties, parting characters
 * and name endings out as TypeScript, so a change to the parting or ending rules here also changes
 * that module.
 */
#include "pii/word_break.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "pii/name_endings.hpp"
#include "pii/normalize.hpp"

namespace tolvanmere::pii {
namespace {

// ICU's own values under short names, so the ints from u_getIntPropertyValue compare directly. End
// is -1, which no property value takes, and stands for the place before the first or after the
// last character.
enum Wb : int {
  Other = U_WB_OTHER,
  ALetter = U_WB_ALETTER,
  Format = U_WB_FORMAT,
  Katakana = U_WB_KATAKANA,
  MidLetter = U_WB_MIDLETTER,
  MidNum = U_WB_MIDNUM,
  Numeric = U_WB_NUMERIC,
  ExtendNumLet = U_WB_EXTENDNUMLET,
  CR = U_WB_CR,
  Extend = U_WB_EXTEND,
  LF = U_WB_LF,
  MidNumLet = U_WB_MIDNUMLET,
  Newline = U_WB_NEWLINE,
  RegionalIndicator = U_WB_REGIONAL_INDICATOR,
  HebrewLetter = U_WB_HEBREW_LETTER,
  SingleQuote = U_WB_SINGLE_QUOTE,
  DoubleQuote = U_WB_DOUBLE_QUOTE,
  Zwj = U_WB_ZWJ,
  WSegSpace = U_WB_WSEGSPACE,
  End = -1,
};

// One decoded code point. `byte` is the offset of its first byte, so a boundary before a character
// becomes a cut in the text without decoding again.
struct Char {
  int wb;
  bool pictographic;
  std::size_t byte;
};

bool ignorable(int wb) {
  return wb == Extend || wb == Format || wb == Zwj;
}
bool ah_letter(int wb) {
  return wb == ALetter || wb == HebrewLetter;
}
// A single quote counts here and in mid_num_q, so an apostrophe can join two letters or two digits
// but needs a partner on both sides.
bool mid_letter_q(int wb) {
  return wb == MidLetter || wb == MidNumLet || wb == SingleQuote;
}
bool mid_num_q(int wb) {
  return wb == MidNum || wb == MidNumLet || wb == SingleQuote;
}
bool line_end(int wb) {
  return wb == CR || wb == LF || wb == Newline;
}

// The character that rule WB4 lets stand for position `at` and the ignorables before it.
std::ptrdiff_t effective_before(const std::vector<Char>& chars, std::ptrdiff_t at) {
  while (at > 0 && ignorable(chars[at].wb) && !line_end(chars[at - 1].wb)) --at;
  // Walking back stops at a character that is not ignorable, at the start of the text, or at an
  // ignorable right after a line end, which has nothing to attach to. For a letter followed by two
  // combining marks, position 2 leads back to 0.
  return at;
}

// An ignorable still found here had no base character to join, so it counts as Other and no letter
// or number rule applies to it.
int class_at(const std::vector<Char>& chars, std::ptrdiff_t at) {
  if (at < 0) return End;
  const int wb = chars[at].wb;
  return ignorable(wb) ? Other : wb;
}

// Looks past ignorables for the rules that need the following character. In "can't" the apostrophe
// sees ALetter next and stays inside the word; in "can' " it sees a space and is cut off.
int next_class(const std::vector<Char>& chars, std::size_t after) {
  std::size_t at = after + 1;
  while (at < chars.size() && ignorable(chars[at].wb)) ++at;
  return at < chars.size() ? chars[at].wb : End;
}

// Decides whether the text is cut between characters i - 1 and i, so i must be at least 1. The
// first rule that matches wins, which makes the order part of the logic: the rules down to WB4
// look at the raw neighbour, those after it at the neighbour with ignorables skipped.
bool is_boundary(const std::vector<Char>& chars, std::size_t i) {
  const int prev_raw = chars[i - 1].wb;
  const int cur = chars[i].wb;
  if (prev_raw == CR && cur == LF) return false;                // WB3
  if (line_end(prev_raw) || line_end(cur)) return true;         // WB3a, WB3b
  // Has to test the raw neighbour, because the effective one would skip the joiner and land on the
  // character before it. This keeps emoji sequences built with a joiner in one piece.
  if (prev_raw == Zwj && chars[i].pictographic) return false;   // WB3c
  if (prev_raw == WSegSpace && cur == WSegSpace) return false;  // WB3d
  if (ignorable(cur)) return false;                             // WB4
  const std::ptrdiff_t p = effective_before(chars, static_cast<std::ptrdiff_t>(i) - 1);
  const int prev = class_at(chars, p);
  // The second character back, needed by the rules that look across a quote or a point; End when
  // `prev` is already the first.
  const int before_prev =
      p > 0 ? class_at(chars, effective_before(chars, p - 1)) : static_cast<int>(End);
  const int next = next_class(chars, i);
  if (ah_letter(prev) && ah_letter(cur)) return false;                                   // WB5
  if (ah_letter(prev) && mid_letter_q(cur) && ah_letter(next)) return false;             // WB6
  if (ah_letter(before_prev) && mid_letter_q(prev) && ah_letter(cur)) return false;      // WB7
  if (prev == HebrewLetter && cur == SingleQuote) return false;                          // WB7a
  if (prev == HebrewLetter && cur == DoubleQuote && next == HebrewLetter) return false;  // WB7b
  if (before_prev == HebrewLetter && prev == DoubleQuote && cur == HebrewLetter) return false;
  if (prev == Numeric && cur == Numeric) return false;                            // WB8
  if (ah_letter(prev) && cur == Numeric) return false;                            // WB9
  if (prev == Numeric && ah_letter(cur)) return false;                            // WB10
  // WB11 and WB12 work as a pair. In "3.14" WB12 joins the point to the 3 because a digit follows,
  // and WB11 joins the 1 to the point because a digit stands before it, so the number is one
  // piece.
  if (before_prev == Numeric && mid_num_q(prev) && cur == Numeric) return false;  // WB11
  if (prev == Numeric && mid_num_q(cur) && next == Numeric) return false;         // WB12
  if (prev == Katakana && cur == Katakana) return false;                          // WB13
  if ((ah_letter(prev) || prev == Numeric || prev == Katakana || prev == ExtendNumLet) &&
      cur == ExtendNumLet) {
    return false;  // WB13a
  }
  if (prev == ExtendNumLet && (ah_letter(cur) || cur == Numeric || cur == Katakana)) {
    return false;  // WB13b
  }
  // Flags are pairs of regional indicators, so the cut depends on how many stand in a row up to
  // `prev`. Before the second one the run is 1, odd, and they stay together; before the third it
  // is 2, even, and a new flag begins.
  if (prev == RegionalIndicator && cur == RegionalIndicator) {  // WB15, WB16
    std::size_t run = 0;
    for (std::ptrdiff_t at = p; at >= 0 && chars[at].wb == RegionalIndicator;
         at = at > 0 ? effective_before(chars, at - 1) : -1) {
      ++run;
    }
    return run % 2 == 0;
  }
  return true;  // WB999
}

// Writes one row per run of code points with the same non-zero value. Zero means both "Other" and
// "property absent", so those stretches get no row.
void append_ranges(std::string& out, UProperty property, bool binary) {
  int current = 0;
  UChar32 start = 0;
  auto value_of = [&](UChar32 c) {
    return binary ? (u_hasBinaryProperty(c, property) ? 1 : 0) : u_getIntPropertyValue(c, property);
  };
  // Runs one past the last code point, where the value is forced to 0, so that a range reaching
  // 0x10FFFF is closed and written too.
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const int value = c <= 0x10FFFF ? value_of(c) : 0;
    if (value == current) continue;
    if (current != 0) {
      out += binary ? fmt::format("  0x{:x}, 0x{:x},\n", start, c - 1)
                    : fmt::format("  0x{:x}, 0x{:x}, {},\n", start, c - 1, current);
    }
    current = value;
    start = c;
  }
}

bool is_apostrophe(UChar32 c) {
  return c == 0x27 || c == 0x2019 || c == 0x02BC;
}

using Range = std::pair<std::size_t, std::size_t>;

// Splits an elided article or preposition (l', d’, dell') from the word after it: one to four
// letters, an apostrophe, at least two characters more.
void push_elided(std::vector<Range>& out, std::string_view text, std::size_t begin,
                 std::size_t end) {
  const auto length = static_cast<int32_t>(end);
  int32_t i = static_cast<int32_t>(begin);
  std::size_t head_chars = 0;
  bool head_alphabetic = true;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (is_apostrophe(c)) {
      const std::size_t tail_chars = code_point_count(text.substr(i, end - i));
      // "l'Åse" has a head of one letter and a tail of three characters, giving the byte ranges
      // [0, 1) and [2, 6) without the apostrophe. "Berg's" has a tail of one character and stays
      // whole.
      if (head_chars >= 1 && head_chars <= 4 && head_alphabetic && tail_chars >= 2) {
        out.emplace_back(begin, static_cast<std::size_t>(at));
        out.emplace_back(static_cast<std::size_t>(i), end);
        return;
      }
      // The first apostrophe decides; a later one in the same range is not tried.
      break;
    }
    ++head_chars;
    head_alphabetic = head_alphabetic && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
  }
  out.emplace_back(begin, end);
}

bool has_alphanumeric(std::string_view piece) {
  const auto length = static_cast<int32_t>(piece.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(piece.data(), i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes, which must be sorted out before the
    // cast to an unsigned type.
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) return true;
  }
  return false;
}

// Where the word rules join two words that a name can be written across: a connector ("_" of
// "Åse_Lund.jpg", of "_Lund_" in emphasis), a full stop ("ase.lund" of an address, "Lund.jpg",
// "Slutt.Åse"), a colon ("mailto:" before an address, "Navn:Åse", "Lund:s"), a narrow no-break
// space.
bool parts_words(UChar32 c) {
  // The listed code points are the ASCII full stop and colon and their compatibility forms. The
  // rest is decided by property: connector punctuation, and white space such as the narrow
  // no-break space, which the word rules treat like a connector.
  switch (c) {
    case 0x2E:
    case 0x3A:
    case 0x2024:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return u_charType(c) == U_CONNECTOR_PUNCTUATION || u_isUWhiteSpace(c);
  }
}

// Offsets stay relative to the whole text. "Åse_Lund.jpg" arrives as the single piece [0, 13) and
// leaves as [0, 4), [5, 9) and [10, 13).
std::vector<Range> words_of(std::string_view text, const std::vector<Range>& pieces) {
  std::vector<Range> out;
  out.reserve(pieces.size() / 2 + 1);
  // Drops the empty ranges that two parting characters in a row or one at an edge leave, and
  // stretches without a letter or number.
  auto push = [&](std::size_t from, std::size_t to) {
    if (from < to && has_alphanumeric(text.substr(from, to - from)))
      push_elided(out, text, from, to);
  };
  for (const auto& [begin, end] : pieces) {
    std::size_t from = begin;
    for (int32_t i = static_cast<int32_t>(begin); i < static_cast<int32_t>(end);) {
      const int32_t at = i;
      UChar32 c;
      U8_NEXT(text.data(), i, static_cast<int32_t>(end), c);
      if (c < 0 || !parts_words(c)) continue;
      push(from, static_cast<std::size_t>(at));
      from = static_cast<std::size_t>(i);
    }
    push(from, end);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> matching_words(std::string_view text) {
  return words_of(text, word_pieces(text));
}

// The pieces cover the text without gaps, spaces and punctuation included; an empty text has none.
std::vector<std::pair<std::size_t, std::size_t>> word_pieces(std::string_view text) {
  // Most text is ASCII: its properties are looked up once, from the same ICU data.
  struct Ascii {
    int wb[128];
    bool pictographic[128];
  };
  static const Ascii ascii = [] {
    Ascii table{};
    for (UChar32 c = 0; c < 128; ++c) {
      table.wb[c] = u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
      table.pictographic[c] = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
    }
    return table;
  }();
  std::vector<Char> chars;
  chars.reserve(text.size());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would be
    // negative, pass the ASCII test and index before the table.
    const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    if (byte < 0x80) {
      chars.push_back({ascii.wb[byte], ascii.pictographic[byte], static_cast<std::size_t>(at)});
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Ill-formed bytes are classed as the replacement character, while `byte` keeps pointing into
    // the original text, so the ranges still fit it.
    if (c < 0) c = 0xFFFD;
    chars.push_back({u_getIntPropertyValue(c, UCHAR_WORD_BREAK),
                     u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0,
                     static_cast<std::size_t>(at)});
  }
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  pieces.reserve(chars.size() / 2 + 1);
  std::size_t begin = 0;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (!is_boundary(chars, i)) continue;
    pieces.emplace_back(begin, chars[i].byte);
    begin = chars[i].byte;
  }
  if (!chars.empty()) pieces.emplace_back(begin, text.size());
  return pieces;
}

// One entry more than the text has bytes, so that its end is a valid offset and an empty text
// still has entry 0.
WordBounds::WordBounds(std::string_view text) : text_(text), boundary_(text.size() + 1, false) {
  boundary_[0] = true;
  boundary_[text.size()] = true;
  const auto pieces = word_pieces(text);
  for (const auto& [start, end] : pieces) {
    boundary_[start] = true;
    boundary_[end] = true;
  }
  for (const auto& [start, end] : words_of(text, pieces)) {
    boundary_[start] = true;
    boundary_[end] = true;
  }
  // Each run of format characters: a boundary on one side opens the other.
  const auto length = static_cast<int32_t>(text.size());
  // "Berg" + U+200E ends at byte 7, which is a boundary. The mark fills bytes 4 to 7, so offset 4
  // is opened as well and [0, 4) can be a whole name.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    const int32_t at = i;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || u_charType(c) != U_FORMAT_CHAR) continue;
    int32_t end = i;
    while (end < length) {
      // `next` is a scratch position: `end` moves only after a format character, so it is left
      // where the run stops.
      int32_t next = end;
      U8_NEXT(text.data(), next, length, c);
      if (c < 0 || u_charType(c) != U_FORMAT_CHAR) break;
      end = next;
    }
    const auto first = static_cast<std::size_t>(at);
    const auto last = static_cast<std::size_t>(end);
    if (boundary_[last]) boundary_[first] = true;
    if (boundary_[first]) boundary_[last] = true;
    i = end;
  }
}

// The start has to be a boundary; only the end has leeway.
bool WordBounds::whole(std::size_t start, std::size_t end) const {
  if (!at(start) || end > text_.size()) return false;
  if (at(end)) return true;
  // "Berg's" is one piece with no boundary at 4, but the offset after the ending is one, so [0, 4)
  // passes.
  for (const std::string_view ending : {std::string_view("'s"), std::string_view("\u2019s")}) {
    if (text_.substr(end).starts_with(ending) && at(end + ending.size())) return true;
  }
  // A name in one of its endings ("Lundille", "Annas"), as the mention sweep codes it.
  std::size_t word_end = end;
  while (word_end < text_.size() && !at(word_end)) ++word_end;
  // The scan above stops at the end of the text at the latest, since that offset is marked. For
  // "Berg" in "Bergs" the ending tested is "s".
  return is_added_ending(text_.substr(start, end - start), text_.substr(end, word_end - end));
}

std::string word_break_table_module() {
  std::string out = fmt::format(
      "// The Word_Break and Extended_Pictographic ranges of Unicode {}, as the backend's ICU has\n"
      "// them, the characters that part words and the endings of names, so that both sides read\n"
      "// words alike. Written by the pii test\n"
      "// WordBreakTable.InterfaceCopyMatchesIcu (TOLVANMERE_WRITE_WORD_BREAK_TABLE=1); do not "
      "edit.\n\n"
      "// start, end, Word_Break value (ICU's numbering); code points absent here are Other.\n"
      "export const WORD_BREAK_RANGES: readonly number[] = [\n",
      U_UNICODE_VERSION);
  append_ranges(out, UCHAR_WORD_BREAK, false);
  out += "];\n\n// start, end\nexport const EXTENDED_PICTOGRAPHIC_RANGES: readonly number[] = [\n";
  append_ranges(out, UCHAR_EXTENDED_PICTOGRAPHIC, true);
  out +=
      "];\n\n// start, end: the characters that part two words the word rules join (matching "
      "words)\nexport const PARTING_RANGES: readonly number[] = [\n";
  // -1 means that no range is open; as in append_ranges, the loop runs one past the last code
  // point to close the final one.
  UChar32 start = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool parts = c <= 0x10FFFF && parts_words(c);
    if (parts && start < 0) start = c;
    if (!parts && start >= 0) {
      out += fmt::format("  0x{:x}, 0x{:x},\n", start, c - 1);
      start = -1;
    }
  }
  out +=
      "];\n\n// language, what the form drops from the end of a name, what it adds\n"
      "export const NAME_ENDINGS: readonly (readonly [string, string, string])[] = [\n";
  for (const NameEnding& ending : name_endings()) {
    out += fmt::format("  [\"{}\", \"{}\", \"{}\"],\n", ending.language, ending.drop, ending.add);
  }
  out += "];\n";
  return out;
}

}  // namespace tolvanmere::pii
