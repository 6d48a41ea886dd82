#pragma once
// Storage of detected redaction spans: each span placed on the job's timeline and inserted once
// as an unconfirmed row; the review's confirm and reject; the count of a job's rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/job_writes.hpp"
#include "db/redaction_rows.hpp"
#include "db/sqlite.hpp"
#include "export/text_ranges.hpp"
#include "redact/detect.hpp"
#include "util/result.hpp"

namespace tolvanmere::redact {

using db::NewRedactionRow;

// Times from the located words the span touches, else interpolated along the segment; a span of
// a segment without a timeline (no located words, no duration: a document's passage) keeps its
// character range with both times empty. Nothing for an empty span.
std::optional<NewRedactionRow> map_span_times(const DetectedSpan& span, std::string_view text,
                                              double start_seconds, double end_seconds,
                                              const std::vector<exports::WordSpan>& located,
                                              std::int64_t segment_id, std::string_view job_id);

using db::ensure_redaction_index;

// Inserts every span not already stored for the same job, segment, range and type; one
// transaction per segment. Returns the number of rows inserted. Texts: "begin insert_redactions
// tx: ", "prepare insert_redactions: ", "insert redaction: ", "commit insert_redactions tx: ".
Result<std::uint64_t> insert_redactions(db::Connection& conn,
                                        const std::vector<SegmentSpans>& found,
                                        std::string_view job_id);

// Stamps the job's redaction_scanned_at; "job not found: {}" when no job has the id.
using db::mark_redaction_scanned;

// The review of stored rows lives with the table.
using db::confirm_redaction;
using db::count_redactions;
using db::reject_redaction;

}  // namespace tolvanmere::redact
