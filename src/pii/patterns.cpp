/*
 * Finds e-mail addresses, phone numbers, account numbers and identity numbers in a text and
 * returns hits that do not overlap, in order of position. Regular expressions propose candidates,
 * and a checksum, digit count or prefix test refuses many that merely have the right shape; two
 * hand-written scanners add SSN-shaped and card numbers. All hits are gathered in one list, whose
 * sort order decides which of two overlapping hits survives. Positions are UTF-16 offsets, and
 * each function converts the same UTF-8 text, so the scanners' spans fit the string the
 * expressions run on.
 */
#include "pii/patterns.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

// The test a match must still pass after its expression has matched; `passes` maps each value to
// its function.
enum class Check { none, iban, national_register, eleven, phone, insurance_number };

struct Detector {
  const char* expression;
  PiiCategory category;
  Check check;
  // Marks a bare run of digits with no further evidence; such a hit loses to a specific one of the
  // same start and length.
  bool generic;
};

// The expressions are constants; ICU's \d is any decimal digit, \s any White_Space character
// and \b a boundary between word characters (letters, marks, digits, connectors) and the rest.
constexpr std::array<Detector, 12> kDetectors = {{
    {R"([A-Za-z0-9._%+-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,})",
     PiiCategory::EMAIL, Check::none, false},
    {R"(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]{2,4}){3,8}\b)", PiiCategory::ACCOUNT, Check::iban, false},
    {R"(\b(\d{2})[.\s]?(\d{2})[.\s]?(\d{2})[-\s]?(\d{3})[.\s]?(\d{2})\b)", PiiCategory::ID,
     Check::national_register, false},
    {R"(\b\d{9}\b)", PiiCategory::ID, Check::eleven, false},
    {R"((?:\+|\b00)\d{1,3}[\s./-]?\(?\d{1,4}\)?(?:[\s./-]?\d{2,4}){2,4}\b)", PiiCategory::PHONE,
     Check::phone, false},
    {R"(\b0\d{1,3}(?:[\s./-]?\d{2,4}){2,4}\b)", PiiCategory::PHONE, Check::phone, false},
    {R"(\(?\b[2-9]\d{2}\)?[\s.-]\d{3}[\s.-]\d{4}\b)", PiiCategory::PHONE, Check::phone, false},
    // A national number with its area code in brackets, as the UK writes it ("(020) 7946 0018",
    // "(01632) 960 123").
    {R"(\(0\d{2,4}\)[\s.-]?\d{3,4}(?:[\s.-]?\d{3,4}){0,2}\b)", PiiCategory::PHONE, Check::phone,
     false},
    // A Norwegian number in four pairs ("22 33 44 55"): only in that grouped form, and never as
    // part of a longer run of digit groups, so counts, sums and dates are not taken for one.
    {R"((?<![\d.,])(?<!\d[ .,-])\b[2-9]\d(?: \d{2}){3}\b(?![ .,-]?\d))", PiiCategory::PHONE,
     Check::none, false},
    // A Norwegian mobile number in groups of three, two and three ("412 34 567"), on the same
    // terms; a mobile number starts with 4 or 9.
    {R"((?<![\d.,])(?<!\d[ .,-])\b[49]\d{2}[ \x{A0}\x{202F}]\d{2}[ \x{A0}\x{202F}]\d{3}\b(?![ .,-]?\d))",
     PiiCategory::PHONE, Check::none, false},
    // A UK National Insurance number ("AB123456C", "AB 12 34 56 C"); prefixes never issued are
    // refused by the check.
    {R"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z](?: ?\d{2}){3} ?[A-D]\b)", PiiCategory::ID,
     Check::insurance_number, false},
    {R"(\b\d{10,16}\b)", PiiCategory::ID, Check::none, true},
}};

// Compiled once, on first use, and shared by later calls. The patterns stand in the order of
// `kDetectors`, and `find_pattern_hits` relies on equal indexes in both.
const std::vector<std::unique_ptr<icu::RegexPattern>>& compiled() {
  static const std::vector<std::unique_ptr<icu::RegexPattern>> patterns = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    for (const Detector& detector : kDetectors) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse_error;
      out.emplace_back(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(detector.expression),
                                                  0, parse_error, status));
      if (U_FAILURE(status)) std::abort();  // a constant that does not compile is a bug
    }
    return out;
  }();
  return patterns;
}

std::string to_utf8(const icu::UnicodeString& text, int32_t start, int32_t end) {
  std::string out;
  text.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

bool passes(Check check, std::string_view match) {
  switch (check) {
    case Check::none:
      return true;
    case Check::iban:
      return iban_check(match);
    case Check::national_register:
      return national_register_check(match);
    case Check::eleven:
      return eleven_check(match);
    case Check::phone: {
      // The lower bound refuses dates that fit a phone expression: "01.02.2024" has 8 digits. The
      // eight-digit Norwegian forms would fail it too, which is why their detectors use
      // `Check::none`.
      const std::size_t digits = digit_values(match).size();
      return digits >= 9 && digits <= 14;
    }
    case Check::insurance_number:
      return insurance_number_check(match);
  }
  return false;
}

// Stricter than the \d of the expressions, so the scanners can turn a unit into a number by
// subtracting '0'.
bool is_ascii_digit(UChar c) {
  return c >= u'0' && c <= u'9';
}

// The last tie-break, lower first, for hits equal in start, length and genericness. Nine digits
// with a leading 0, for example, can hit both as ID and as PHONE, and ID wins.
int category_tie(PiiCategory category) {
  switch (category) {
    case PiiCategory::ACCOUNT:
      return 0;
    case PiiCategory::ID:
      return 1;
    case PiiCategory::EMAIL:
      return 2;
    case PiiCategory::PHONE:
      return 3;
    default:
      return 4;
  }
}

// Luhn sum from the right, doubling every second digit and taking 9 off a two-digit result: 7
// becomes 14, then 5. For "18" the sum is 8 + 2 = 10, which passes. An empty string would pass as
// well, so the caller tests the length first.
bool luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

void push_span_hits(std::vector<PatternHit>& hits, const icu::UnicodeString& wide,
                    const std::vector<TextSpan>& spans, PiiCategory category) {
  const auto length = static_cast<std::uint64_t>(wide.length());
  for (const TextSpan& span : spans) {
    // Start and end are clamped to the string, and the end to the start, so the substring taken is
    // always in range.
    const std::uint64_t start = std::min(span.start, length);
    const std::uint64_t end = std::max(start, std::min(span.end, length));
    hits.push_back({to_utf8(wide, static_cast<int32_t>(start), static_cast<int32_t>(end)), start,
                    end, false, category});
  }
}

void run_detector(std::vector<PatternHit>& hits, const icu::UnicodeString& wide,
                  const icu::RegexPattern& pattern, const Detector& detector) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `wide` without copying it, so the string must outlive the loop. A
  // matcher holds the state of one search, hence a new one for each run.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(wide, status));
  if (U_FAILURE(status)) return;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    std::string surface = to_utf8(wide, start, end);
    // A refused match is skipped whole: the search goes on behind it and does not try a shorter
    // match inside it.
    if (!passes(detector.check, surface)) continue;
    hits.push_back({std::move(surface), static_cast<std::uint64_t>(start),
                    static_cast<std::uint64_t>(end), detector.generic, detector.category});
  }
}

}  // namespace

// Keeps ASCII digits only. The expressions accept decimal digits of other scripts, but those yield
// no values here, so such a match fails the checks that count digits.
std::vector<int> digit_values(std::string_view text) {
  std::vector<int> values;
  for (const char c : text) {
    if (c >= '0' && c <= '9') values.push_back(c - '0');
  }
  return values;
}

bool iban_check(std::string_view match) {
  std::string compact;
  for (const char c : match) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return false;
    if (!u_isUWhiteSpace(byte)) compact.push_back(c);
  }
  // The length test also guarantees the four characters that the rotation below moves.
  if (compact.size() < 15 || compact.size() > 34) return false;
  // The checksum is taken with the country code and check digits at the end.
  std::rotate(compact.begin(), compact.begin() + 4, compact.end());
  unsigned remainder = 0;
  for (const char c : compact) {
    if (c >= '0' && c <= '9') {
      remainder = (10 * remainder + static_cast<unsigned>(c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      // A letter stands for two digits, A for 10 up to Z for 35, so the remainder is shifted by
      // 100 instead of 10. Reducing at each step keeps the value below 10,000, whereas the whole
      // number would fit no integer type.
      remainder = (100 * remainder + static_cast<unsigned>(c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

bool national_register_check(std::string_view match) {
  const std::vector<int> d = digit_values(match);
  if (d.size() != 11) return false;
  // Digits three and four must be below 53 and digits five and six below 32; zero is allowed in
  // both.
  if (10 * d[2] + d[3] >= 53 || 10 * d[4] + d[5] >= 32) return false;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 9; ++i) n = n * 10 + static_cast<std::uint64_t>(d[i]);
  const auto c = static_cast<std::uint64_t>(10 * d[9] + d[10]);
  // The check is 97 minus the remainder, so it runs from 1 to 97. The second form puts a 2 before
  // the nine digits. For 000101001 the remainder is 24 and the check 73; with the 2 in front the
  // remainder is 92 and the check 05.
  return c == 97 - n % 97 || c == 97 - (2000000000 + n) % 97;
}

bool insurance_number_check(std::string_view match) {
  static constexpr std::array<std::string_view, 7> kNeverIssued = {"BG", "GB", "KN", "NK",
                                                                   "NT", "TN", "ZZ"};
  const std::string_view prefix = match.substr(0, 2);
  // The prefix comparison is case-sensitive and expects the match to start with its two letters,
  // as the expression ensures.
  return match.size() >= 9 &&
         std::find(kNeverIssued.begin(), kNeverIssued.end(), prefix) == kNeverIssued.end();
}

bool eleven_check(std::string_view match) {
  const std::vector<int> d = digit_values(match);
  // Nine zeros have the sum 0 and would pass the test below, so they are refused here.
  if (d.size() != 9 || std::all_of(d.begin(), d.end(), [](int v) { return v == 0; })) {
    return false;
  }
  int sum = -d[8];
  // The weights fall from 9 to 2 and the last digit counts as -1. For 111222333 that is 24 + 30 +
  // 15 - 3 = 66, a multiple of 11.
  for (std::size_t i = 0; i < 8; ++i) sum += static_cast<int>(9 - i) * d[i];
  return sum % 11 == 0;
}

std::vector<TextSpan> find_ssn_spans(std::string_view text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  std::vector<TextSpan> spans;
  static constexpr std::u16string_view kShape = u"ddd-dd-dddd";
  const int32_t length = wide.length();
  for (int32_t i = 0; i + static_cast<int32_t>(kShape.size()) <= length; ++i) {
    bool fits = true;
    for (std::size_t k = 0; k < kShape.size() && fits; ++k) {
      const UChar c = wide.charAt(i + static_cast<int32_t>(k));
      fits = kShape[k] == u'd' ? is_ascii_digit(c) : c == u'-';
    }
    const int32_t end = i + static_cast<int32_t>(kShape.size());
    // A digit directly before or after means the shape is part of a longer number: "123-45-67890"
    // is no hit.
    if (!fits || (i > 0 && is_ascii_digit(wide.charAt(i - 1))) ||
        (end < length && is_ascii_digit(wide.charAt(end)))) {
      continue;
    }
    const int area = (wide.charAt(i) - u'0') * 100 + (wide.charAt(i + 1) - u'0') * 10 +
                     (wide.charAt(i + 2) - u'0');
    if (area == 0 || area == 666 || area >= 900) continue;
    spans.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(end), "ssn", 1.0});
    // The loop adds one, so the scan resumes right behind the span.
    i = end - 1;
  }
  return spans;
}

std::vector<TextSpan> find_credit_card_spans(std::string_view text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  std::vector<TextSpan> spans;
  const int32_t length = wide.length();
  for (int32_t i = 0; i < length;) {
    if (!is_ascii_digit(wide.charAt(i))) {
      ++i;
      continue;
    }
    std::string digits;
    int32_t end = i;
    int32_t at = i;
    // Collects digits across single spaces or hyphens, each of which must be followed by a digit.
    // `end` moves only with digits, so a separator never closes the span.
    while (at < length) {
      if (is_ascii_digit(wide.charAt(at))) {
        digits.push_back(static_cast<char>(wide.charAt(at)));
        end = ++at;
      } else if ((wide.charAt(at) == u' ' || wide.charAt(at) == u'-') && at + 1 < length &&
                 is_ascii_digit(wide.charAt(at + 1))) {
        ++at;
      } else {
        break;
      }
    }
    // The run is judged as a whole; no shorter number is looked for inside it.
    if (digits.size() >= 13 && digits.size() <= 19 && luhn(digits)) {
      spans.push_back(
          {static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(end), "credit_card", 1.0});
    }
    // At least one digit was read, so this always moves forward.
    i = end;
  }
  return spans;
}

std::vector<PatternHit> find_pattern_hits(std::string_view text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  const auto& patterns = compiled();
  std::vector<PatternHit> hits;
  // Index 0 must stay the e-mail detector, because it runs ahead of the two scanners and the loop
  // below starts at 1.
  run_detector(hits, wide, *patterns[0], kDetectors[0]);
  push_span_hits(hits, wide, find_ssn_spans(text), PiiCategory::ID);
  push_span_hits(hits, wide, find_credit_card_spans(text), PiiCategory::ACCOUNT);
  for (std::size_t i = 1; i < kDetectors.size(); ++i) {
    run_detector(hits, wide, *patterns[i], kDetectors[i]);
  }
  // Earlier start first, then the longer hit, then the specific one, then the category. Sixteen
  // digits that pass Luhn hit both as a card and as a generic ID with the same span; the card
  // sorts first and is kept.
  std::stable_sort(hits.begin(), hits.end(), [](const PatternHit& a, const PatternHit& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    if (a.generic != b.generic) return !a.generic;
    return category_tie(a.category) < category_tie(b.category);
  });
  std::vector<PatternHit> kept;
  for (PatternHit& hit : hits) {
    // The kept hits are sorted and apart, so comparing with the last one is enough. An earlier hit
    // wins even over a longer one that starts inside it; a hit that starts exactly at the last end
    // is kept.
    if (kept.empty() || hit.start >= kept.back().end) kept.push_back(std::move(hit));
  }
  return kept;
}

}  // namespace tolvanmere::pii
