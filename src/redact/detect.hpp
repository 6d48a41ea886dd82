#pragma once
// Redaction detection: the e-mail and telephone scanners, the social-security and card scanners
// of the personal-data module, and the assembly of one passage's spans into a sorted list that
// never overlaps. Every offset counts UTF-16 code units of the passage as stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/segments.hpp"

namespace tolvanmere::redact {

struct DetectedSpan {
  std::string entity_type;  // "email", "phone", "ssn", "credit_card", ...
  std::uint64_t start = 0;  // UTF-16 code units, end exclusive
  std::uint64_t end = 0;
  float score = 1.0F;

  friend bool operator==(const DetectedSpan&, const DetectedSpan&) = default;
};

// UTF-16 units of the UTF-8 bytes of `text` before `byte_pos` (clamped to the text's length).
std::uint64_t utf16_offset(std::string_view text, std::size_t byte_pos);

// Both scanners read the typographic forms of their characters as the ASCII ones: no-break and
// thin spaces, dashes, full-width digits, letters, signs and "＠".
// E-mail addresses; a full stop (or hyphen) that closes a sentence right after the address is
// not part of it.
std::vector<DetectedSpan> find_email_spans(std::string_view text);
// Telephone numbers: a run of digits, blanks, brackets, plus signs, hyphens and dots holding 10
// or 11 digits, 7 or more with a separator, or 8 to 15 after a leading plus sign; more than 11
// digits written together are none, whatever follows them. A single line break between two groups
// of digits continues the number.
std::vector<DetectedSpan> find_phone_spans(std::string_view text);

// One list per passage: the pattern spans (e-mail, phone, social-security number, card number,
// in that order of precedence), sorted by start and swept free of overlaps: of two overlapping
// spans the strictly longer one stays, else the earlier one.
std::vector<std::vector<DetectedSpan>> detect_pii_spans(const std::vector<std::string>& passages);

// Sorts (start ascending, longer first) and sweeps one list as detect_pii_spans does.
std::vector<DetectedSpan> sweep_spans(std::vector<DetectedSpan> spans);

struct SegmentSpans {
  std::vector<DetectedSpan> spans;
  std::string text;
  std::int64_t segment_id = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::vector<db::Word> words;
};

// The segments whose text is not blank become passages, in order; `owners` holds the index of
// each passage's segment.
struct Passages {
  std::vector<std::string> texts;
  std::vector<std::size_t> owners;
};
Passages passages_of(const std::vector<db::SegmentRow>& segments);

// One record per passage whose list is not empty, with its segment's times and words.
std::vector<SegmentSpans> records_of(const std::vector<db::SegmentRow>& segments,
                                     const Passages& passages,
                                     std::vector<std::vector<DetectedSpan>> lists);

// The pattern detectors over the segments: passages_of, detect_pii_spans, records_of.
std::vector<SegmentSpans> detect_segment_spans(const std::vector<db::SegmentRow>& segments);

}  // namespace tolvanmere::redact
