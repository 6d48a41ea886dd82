/*
 * Turns the spans detected in a job's segments into rows with a character range and, where one can
 * be worked out, a time range, then hands them to the database layer in a single call.
 * insert_redactions locates a segment's words once and maps each of its spans through
 * map_span_times. The insert starts only after the last segment is mapped, and nothing is kept
 * between calls.
 */
#include "redact/redaction_store.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/redaction_rows.hpp"
#include "pii/store.hpp"

namespace tolvanmere::redact {
namespace {

// The bounds are tested before the cast because converting a double outside the int64 range is
// undefined. Halves round away from zero, so 1234.5 gives 1235.
std::int64_t round_ms(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<NewRedactionRow> map_span_times(const DetectedSpan& span, std::string_view text,
                                              double start_seconds, double end_seconds,
                                              const std::vector<exports::WordSpan>& located,
                                              std::int64_t segment_id, std::string_view job_id) {
  if (span.end <= span.start) return std::nullopt;
  NewRedactionRow row{std::string(job_id),
                      segment_id,
                      static_cast<std::int64_t>(span.start),
                      static_cast<std::int64_t>(span.end),
                      std::nullopt,
                      std::nullopt,
                      span.entity_type};
  const exports::WordSpan* first = nullptr;
  const exports::WordSpan* last = nullptr;
  for (const exports::WordSpan& word : located) {
    if (!first && word.end > row.start_char) first = &word;
    if (word.start < row.end_char) last = &word;
  }
  if (first && last) {
    const std::int64_t start_ms = round_ms(first->start_seconds * 1000.0);
    const std::int64_t end_ms = round_ms(last->end_seconds * 1000.0);
    // A span lying only in the gap between two words gets the later word as `first` and the
    // earlier one as `last`, so its end can come before its start; it then falls through to
    // interpolation.
    if (end_ms >= start_ms) {
      row.start_ms = start_ms;
      row.end_ms = end_ms;
      return row;
    }
  }
  // No timeline to place it on: the character range alone places it in the text.
  if (text.empty() || !(start_seconds < end_seconds)) return row;
  // The divisor must count the same units as span.start and span.end, so that both fractions stay
  // within 0 and 1.
  const auto n = static_cast<double>(utf16_offset(text, text.size()));
  const double length = end_seconds - start_seconds;
  row.start_ms =
      round_ms(1000.0 * (start_seconds + length * (static_cast<double>(span.start) / n)));
  row.end_ms = round_ms(1000.0 * (start_seconds + length * (static_cast<double>(span.end) / n)));
  return row;
}

Result<std::uint64_t> insert_redactions(db::Connection& conn,
                                        const std::vector<SegmentSpans>& found,
                                        std::string_view job_id) {
  std::vector<std::vector<NewRedactionRow>> batches;
  for (const SegmentSpans& segment : found) {
    std::vector<exports::WordSpan> located;
    if (!segment.words.empty())
      located = exports::locate_spans_in_text(segment.text, segment.words);
    std::vector<NewRedactionRow> rows;
    for (const DetectedSpan& span : segment.spans) {
      if (auto row = map_span_times(span, segment.text, segment.start_seconds, segment.end_seconds,
                                    located, segment.segment_id, job_id)) {
        rows.push_back(std::move(*row));
      }
    }
    // A segment whose spans were all empty adds no batch.
    if (!rows.empty()) batches.push_back(std::move(rows));
  }
  return db::insert_redaction_batches(conn, batches);
}

}  // namespace tolvanmere::redact
