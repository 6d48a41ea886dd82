#pragma once
// Storage of detected redaction spans: each span placed on the job's timeline and inserted once
// as an unconfirmed row; the review's confirm and reject; the count of a job's rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "export/text_ranges.hpp"
#include "redact/detect.hpp"
#include "util/result.hpp"

namespace tolvanmere::redact {

struct NewRedactionRow {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string entity_type;
};

// Times from the located words the span touches, else interpolated along the segment; nothing
// for an empty span, or when neither works (empty text, segment without duration).
std::optional<NewRedactionRow> map_span_times(const DetectedSpan& span, std::string_view text,
                                              double start_seconds, double end_seconds,
                                              const std::vector<exports::WordSpan>& located,
                                              std::int64_t segment_id, std::string_view job_id);

// Makes sure the index behind the existence check of insert_redactions is there.
Status ensure_redaction_index(db::Connection& conn);

// Inserts every span not already stored for the same job, segment, range and type; one
// transaction per segment. Returns the number of rows inserted. Texts: "begin insert_redactions
// tx: ", "prepare insert_redactions: ", "insert redaction: ", "commit insert_redactions tx: ".
Result<std::uint64_t> insert_redactions(db::Connection& conn,
                                        const std::vector<SegmentSpans>& found,
                                        std::string_view job_id);

// Stamps the job's redaction_scanned_at; "job not found: {}" when no job has the id.
Status mark_redaction_scanned(db::Connection& conn, std::string_view job_id);

Result<std::uint64_t> count_redactions(db::Connection& conn, std::string_view job_id);

// "confirm_redaction: no row for id={} job_id={}" when the pair names no row of that job.
Status confirm_redaction(db::Connection& conn, std::int64_t redaction_id, std::string_view job_id);
// "reject_redaction: no row for id={} job_id={}" likewise; the row is deleted.
Status reject_redaction(db::Connection& conn, std::int64_t redaction_id, std::string_view job_id);

}  // namespace tolvanmere::redact
