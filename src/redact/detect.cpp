#include "redact/detect.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "export/text_ranges.hpp"
#include "pii/patterns.hpp"

namespace tolvanmere::redact {
namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_local_byte(char c) {
  return is_letter(c) || is_digit(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool is_domain_byte(char c) {
  return is_letter(c) || is_digit(c) || c == '-' || c == '.';
}
bool is_phone_run_byte(char c) {
  return is_digit(c) || c == ' ' || c == '(' || c == ')' || c == '+' || c == '-' || c == '.';
}
bool is_phone_separator(char c) {
  return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}
bool is_phone_joiner(char c) {
  return is_digit(c) || c == '(' || c == ')' || c == '+' || c == '-' || c == '.';
}

// The most digits a telephone number has, with its country code.
constexpr std::size_t kMaxPhoneDigits = 15;

std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t n = 0;
  while (at + n < text.size() && is_digit(text[at + n])) ++n;
  return n;
}

int number_at(std::string_view text, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t k = 0; k < n; ++k) value = value * 10 + (text[at + k] - '0');
  return value;
}

// The length of a calendar date written with digits at `at` (2027-01-15, 2027.01.15,
// 15.01.2027, 15-01-2027, 1.5.2027), else 0. Its eight digits and separators would otherwise
// pass for a phone number. A date is followed by no further digit.
std::size_t date_length(std::string_view text, std::size_t at) {
  const std::size_t a = digits_at(text, at);
  if (a == 0 || at + a >= text.size()) return 0;
  const char sep = text[at + a];
  if (sep != '-' && sep != '.') return 0;
  const std::size_t second = at + a + 1;
  const std::size_t b = digits_at(text, second);
  if (b == 0 || b > 2 || second + b >= text.size() || text[second + b] != sep) return 0;
  const std::size_t third = second + b + 1;
  const std::size_t c = digits_at(text, third);
  const int middle = number_at(text, second, b);
  if (middle < 1 || middle > 12) return 0;
  int day = 0;
  if (a == 4 && (c == 1 || c == 2)) {
    day = number_at(text, third, c);  // year, month, day
  } else if (a <= 2 && c == 4) {
    day = number_at(text, at, a);  // day, month, year
  } else {
    return 0;
  }
  if (day < 1 || day > 31) return 0;
  return third + c - at;
}

DetectedSpan make_span(std::string_view text, std::size_t from, std::size_t to, const char* type) {
  return {type, utf16_offset(text, from), utf16_offset(text, to), 1.0F};
}

bool is_blank(std::string_view text) {
  // Unicode white space as UTF-8: ASCII blanks, NEL, NBSP, U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
    } else if (text.substr(i, 2) == "\xC2\x85" || text.substr(i, 2) == "\xC2\xA0") {
      i += 2;
    } else if (text.substr(i, 3) == "\xE1\x9A\x80" || text.substr(i, 3) == "\xE2\x80\xA8" ||
               text.substr(i, 3) == "\xE2\x80\xA9" || text.substr(i, 3) == "\xE2\x80\xAF" ||
               text.substr(i, 3) == "\xE2\x81\x9F" || text.substr(i, 3) == "\xE3\x80\x80") {
      i += 3;
    } else if (i + 2 < text.size() && c == 0xE2 &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x8A) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The text with the typographic forms of the characters the scanners read written as ASCII:
// no-break and thin spaces, hyphens and dashes, full-width digits, signs and "＠". `origin`
// gives, for each byte of the folded text and its end, the byte of the text it came from.
struct Folded {
  std::string text;
  std::vector<std::size_t> origin;
};

char ascii_form(char32_t c) {
  if (c == 0xA0 || c == 0x2007 || c == 0x2009 || c == 0x200A || c == 0x202F || c == 0x3000)
    return ' ';
  if (c >= 0x2010 && c <= 0x2015) return '-';
  if (c == 0x2212 || c == 0xFE63 || c == 0xFF0D) return '-';
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char>('A' + (c - 0xFF21));
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char>('a' + (c - 0xFF41));
  switch (c) {
    case 0xFF20:
    case 0xFE6B:
      return '@';
    case 0xFF0B:
      return '+';
    case 0xFF08:
      return '(';
    case 0xFF09:
      return ')';
    case 0xFF0E:
      return '.';
    case 0xFF3F:
      return '_';
    default:
      return 0;
  }
}

Folded fold_forms(std::string_view text) {
  Folded out;
  out.text.reserve(text.size());
  out.origin.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char ascii = 0;
    if (width > 1 && i + width <= text.size()) {
      char32_t cp = width == 2 ? (c & 0x1F) : width == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < width; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      ascii = ascii_form(cp);
    }
    if (ascii != 0) {
      out.text += ascii;
      out.origin.push_back(i);
      i += width;
      continue;
    }
    const std::size_t end = std::min(text.size(), i + width);
    for (; i < end; ++i) {
      out.text += text[i];
      out.origin.push_back(i);
    }
  }
  out.origin.push_back(text.size());
  return out;
}

struct ByteRange {
  std::size_t from;
  std::size_t to;
};

std::vector<DetectedSpan> spans_of(std::string_view text, const Folded& folded,
                                   const std::vector<ByteRange>& ranges, const char* type) {
  std::vector<DetectedSpan> spans;
  spans.reserve(ranges.size());
  for (const ByteRange& r : ranges) {
    spans.push_back(make_span(text, folded.origin[r.from], folded.origin[r.to], type));
  }
  return spans;
}

// A line break inside a phone number ("+44 20", a new line, "7946 0958"): a digit or blank
// before it, a digit after it.
bool is_phone_break(std::string_view text, std::size_t at) {
  if (text[at] != '\n' && text[at] != '\r') return false;
  std::size_t before = at;
  while (before > 0 && text[before - 1] == '\r') --before;
  if (before == 0 || !(is_digit(text[before - 1]) || text[before - 1] == ' ')) return false;
  std::size_t next = at + 1;
  if (text[at] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return next < text.size() && is_digit(text[next]);
}

}  // namespace

std::uint64_t utf16_offset(std::string_view text, std::size_t byte_pos) {
  byte_pos = std::min(byte_pos, text.size());
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < byte_pos; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++units;
    } else if (c >= 0xF0) {
      units += 2;
    } else if (c >= 0xC0) {
      ++units;
    }
  }
  return units;
}

std::vector<DetectedSpan> find_email_spans(std::string_view source) {
  const Folded folded = fold_forms(source);
  const std::string_view text = folded.text;
  std::vector<ByteRange> spans;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t a = text.find('@', p);
    if (a == std::string_view::npos) break;
    std::size_t l = a;
    while (l > 0 && is_local_byte(text[l - 1])) --l;
    std::size_t e = a + 1;
    while (e < text.size() && is_domain_byte(text[e])) ++e;
    if (l == a || e == a + 1) {
      p = a + 1;
      continue;
    }
    const std::size_t run_end = e;
    // Punctuation that closes the sentence is no part of the domain.
    while (e > a + 1 && (text[e - 1] == '.' || text[e - 1] == '-')) --e;
    const std::string_view domain = text.substr(a + 1, e - a - 1);
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos) {
      p = run_end;
      continue;
    }
    const std::string_view label = domain.substr(dot + 1);
    if (label.size() < 2 || !std::all_of(label.begin(), label.end(), is_letter)) {
      p = run_end;
      continue;
    }
    spans.push_back({l, e});
    p = run_end;
  }
  return spans_of(source, folded, spans, "email");
}

std::vector<DetectedSpan> find_phone_spans(std::string_view source) {
  const Folded folded = fold_forms(source);
  const std::string_view text = folded.text;
  std::vector<ByteRange> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!(is_digit(c) || c == '(' || c == '+') || (i > 0 && is_phone_joiner(text[i - 1]))) {
      ++i;
      continue;
    }
    if (const std::size_t date = date_length(text, i); date > 0) {
      // A date is no phone number; digits after it may start one of their own.
      i += date;
      while (i < text.size() && is_phone_joiner(text[i])) ++i;
      continue;
    }
    std::size_t r = i;
    while (r < text.size() && (is_phone_run_byte(text[r]) || is_phone_break(text, r))) ++r;
    std::size_t digits = 0;
    bool separated = false;
    std::size_t last = i;
    for (std::size_t k = i; k < r; ++k) {
      if (is_digit(text[k])) ++digits;
      if (is_phone_separator(text[k]) || text[k] == '\n') separated = true;
      if (is_digit(text[k]) || text[k] == ')') last = k + 1;
    }
    // Digits written together with nothing but the blank or full stop after them: more than
    // eleven is an account or card number ("4111111111111111 is"), never a telephone number.
    // No telephone number has more than fifteen digits, however they are grouped.
    const bool unbroken = digits == last - i;
    const bool accepted = digits <= kMaxPhoneDigits &&
                          (c == '+' ? digits >= 8
                                    : !(unbroken && digits > 11) && (digits == 10 || digits == 11 ||
                                                                     (digits >= 7 && separated)));
    if (accepted) spans.push_back({i, last});
    i = std::max(i + 1, r);
  }
  return spans_of(source, folded, spans, "phone");
}

std::vector<DetectedSpan> sweep_spans(std::vector<DetectedSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const DetectedSpan& a, const DetectedSpan& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::vector<DetectedSpan> kept;
  kept.reserve(spans.size());
  for (DetectedSpan& span : spans) {
    if (kept.empty() || span.start >= kept.back().end) {
      kept.push_back(std::move(span));
    } else if (span.end - span.start > kept.back().end - kept.back().start) {
      kept.back() = std::move(span);
    }
  }
  return kept;
}

std::vector<std::vector<DetectedSpan>> detect_pii_spans(const std::vector<std::string>& passages) {
  std::vector<std::vector<DetectedSpan>> lists;
  lists.reserve(passages.size());
  for (const std::string& passage : passages) {
    // The identity and card scanners of the personal-data module; their offsets are UTF-16.
    std::vector<DetectedSpan> cards;
    for (const pii::TextSpan& span : pii::find_credit_card_spans(passage)) {
      cards.push_back({"credit_card", span.start, span.end, 1.0F});
    }
    std::vector<DetectedSpan> spans = find_email_spans(passage);
    // A card number in groups ("3782 822463 10005") has the shape of a telephone number too; its
    // check digit makes it a card. A number with a "+" before it is dialled, never a card's.
    for (DetectedSpan& span : find_phone_spans(passage)) {
      const std::string_view lead = std::string_view(passage).substr(
          exports::utf16_to_byte(passage, static_cast<std::int64_t>(span.start)));
      const bool dialled = lead.starts_with('+') || lead.starts_with("\uFF0B");
      const bool card = std::any_of(cards.begin(), cards.end(), [&](const DetectedSpan& c) {
        return c.start < span.end && span.start < c.end;
      });
      if (dialled || !card) spans.push_back(std::move(span));
    }
    for (const pii::TextSpan& span : pii::find_ssn_spans(passage)) {
      spans.push_back({"ssn", span.start, span.end, 1.0F});
    }
    for (DetectedSpan& span : cards) spans.push_back(std::move(span));
    lists.push_back(sweep_spans(std::move(spans)));
  }
  return lists;
}

Passages passages_of(const std::vector<db::SegmentRow>& segments) {
  Passages passages;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_blank(segments[i].text)) continue;
    passages.texts.push_back(segments[i].text);
    passages.owners.push_back(i);
  }
  return passages;
}

std::vector<SegmentSpans> records_of(const std::vector<db::SegmentRow>& segments,
                                     const Passages& passages,
                                     std::vector<std::vector<DetectedSpan>> lists) {
  std::vector<SegmentSpans> out;
  for (std::size_t i = 0; i < lists.size() && i < passages.owners.size(); ++i) {
    if (lists[i].empty()) continue;
    const db::SegmentRow& segment = segments[passages.owners[i]];
    SegmentSpans record{std::move(lists[i]),   segment.text,        segment.id,
                        segment.start_seconds, segment.end_seconds, {}};
    if (!segment.words_json.empty()) {
      if (auto words = exports::read_words_json(segment.words_json))
        record.words = std::move(*words);
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<SegmentSpans> detect_segment_spans(const std::vector<db::SegmentRow>& segments) {
  const Passages passages = passages_of(segments);
  return records_of(segments, passages, detect_pii_spans(passages.texts));
}

}  // namespace tolvanmere::redact
