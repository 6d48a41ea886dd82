#include "pii/word_break.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace tolvanmere::pii {
namespace {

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
  return at;
}

int class_at(const std::vector<Char>& chars, std::ptrdiff_t at) {
  if (at < 0) return End;
  const int wb = chars[at].wb;
  return ignorable(wb) ? Other : wb;
}

int next_class(const std::vector<Char>& chars, std::size_t after) {
  std::size_t at = after + 1;
  while (at < chars.size() && ignorable(chars[at].wb)) ++at;
  return at < chars.size() ? chars[at].wb : End;
}

bool is_boundary(const std::vector<Char>& chars, std::size_t i) {
  const int prev_raw = chars[i - 1].wb;
  const int cur = chars[i].wb;
  if (prev_raw == CR && cur == LF) return false;                // WB3
  if (line_end(prev_raw) || line_end(cur)) return true;         // WB3a, WB3b
  if (prev_raw == Zwj && chars[i].pictographic) return false;   // WB3c
  if (prev_raw == WSegSpace && cur == WSegSpace) return false;  // WB3d
  if (ignorable(cur)) return false;                             // WB4
  const std::ptrdiff_t p = effective_before(chars, static_cast<std::ptrdiff_t>(i) - 1);
  const int prev = class_at(chars, p);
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

void append_ranges(std::string& out, UProperty property, bool binary) {
  int current = 0;
  UChar32 start = 0;
  auto value_of = [&](UChar32 c) {
    return binary ? (u_hasBinaryProperty(c, property) ? 1 : 0) : u_getIntPropertyValue(c, property);
  };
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

}  // namespace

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
    const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    if (byte < 0x80) {
      chars.push_back({ascii.wb[byte], ascii.pictographic[byte], static_cast<std::size_t>(at)});
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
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

WordBounds::WordBounds(std::string_view text) : text_(text), boundary_(text.size() + 1, false) {
  boundary_[0] = true;
  boundary_[text.size()] = true;
  for (const auto& [start, end] : word_pieces(text)) {
    boundary_[start] = true;
    boundary_[end] = true;
  }
  // Each run of format characters: a boundary on one side opens the other.
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    const int32_t at = i;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || u_charType(c) != U_FORMAT_CHAR) continue;
    int32_t end = i;
    while (end < length) {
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

bool WordBounds::whole(std::size_t start, std::size_t end) const {
  if (!at(start) || end > text_.size()) return false;
  if (at(end)) return true;
  for (const std::string_view ending : {std::string_view("'s"), std::string_view("\u2019s")}) {
    if (text_.substr(end).starts_with(ending) && at(end + ending.size())) return true;
  }
  return false;
}

std::string word_break_table_module() {
  std::string out = fmt::format(
      "// The Word_Break and Extended_Pictographic ranges of Unicode {}, as the backend's ICU has\n"
      "// them, so that both sides cut words alike. Written by the pii test\n"
      "// WordBreakTable.InterfaceCopyMatchesIcu (TOLVANMERE_WRITE_WORD_BREAK_TABLE=1); do not "
      "edit.\n\n"
      "// start, end, Word_Break value (ICU's numbering); code points absent here are Other.\n"
      "export const WORD_BREAK_RANGES: readonly number[] = [\n",
      U_UNICODE_VERSION);
  append_ranges(out, UCHAR_WORD_BREAK, false);
  out += "];\n\n// start, end\nexport const EXTENDED_PICTOGRAPHIC_RANGES: readonly number[] = [\n";
  append_ranges(out, UCHAR_EXTENDED_PICTOGRAPHIC, true);
  out += "];\n";
  return out;
}

}  // namespace tolvanmere::pii
