/*
 * Places detected spans on the timeline, stores them as unconfirmed rows and carries out the
 * review of those rows. insert_redactions makes sure of the index, opens a transaction, maps each
 * segment's spans with map_span_times and runs kInsert for each row inside that segment's
 * savepoint. Once the transaction is open, its exits go through `finish`, so a failure still
 * commits the segments released before it. The caller must not have a transaction open on the
 * connection, as SQLite refuses a nested BEGIN. Confirm and reject share `review`, which tells a
 * missing row from a changed one by the change count.
 */
#include "redact/store.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pii/store.hpp"

namespace tolvanmere::redact {
namespace {

// NaN becomes 0 and values beyond the int64 range stick to its limits, as casting either directly
// would be undefined.
std::int64_t round_ms(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// The times are not part of the duplicate check: a span found again with other times leaves the
// stored row as it is, including its user_confirmed. A duplicate is no error, it just inserts zero
// rows.
constexpr std::string_view kInsert =
    "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
    "entity_type, user_confirmed)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, 0\n"
    "WHERE NOT EXISTS (SELECT 1 FROM redactions WHERE job_id = ?1 AND segment_id = ?2 AND "
    "start_char = ?3 AND end_char = ?4 AND entity_type = ?7)";

// Runs one review statement, which must take the row id as ?1 and the job id as ?2. A row that
// belongs to another job is reported just like one that does not exist.
Status review(db::Connection& conn, std::string_view label, std::string_view sql,
              std::int64_t redaction_id, std::string_view job_id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(fmt::format("{} {}: {}", label, redaction_id, stmt.error()));
  if (auto done = stmt->bind(1, redaction_id).bind(2, job_id).run(); !done) {
    return fail(fmt::format("{} {}: {}", label, redaction_id, done.error()));
  }
  if (conn.changes() == 0) {
    return fail(fmt::format("{}: no row for id={} job_id={}", label, redaction_id, job_id));
  }
  return {};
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
                      0,
                      0,
                      span.entity_type};
  const exports::WordSpan* first = nullptr;
  const exports::WordSpan* last = nullptr;
  // Expects the words in text order, since `last` is overwritten by each later match. With words
  // at [0,5), [6,10) and [11,15), a span [6,15) skips the first word because 5 is not past 6, and
  // takes its start from the second and its end from the third.
  for (const exports::WordSpan& word : located) {
    if (!first && word.end > row.start_char) first = &word;
    if (word.start < row.end_char) last = &word;
  }
  if (first && last) {
    const std::int64_t start_ms = round_ms(first->start_seconds * 1000.0);
    const std::int64_t end_ms = round_ms(last->end_seconds * 1000.0);
    if (end_ms >= start_ms) {
      row.start_ms = start_ms;
      row.end_ms = end_ms;
      return row;
    }
  }
  // The negated comparison also turns away NaN times, which `start_seconds >= end_seconds` would
  // let through.
  if (text.empty() || !(start_seconds < end_seconds)) return std::nullopt;
  const auto n = static_cast<double>(utf16_offset(text, text.size()));
  const double length = end_seconds - start_seconds;
  // Assumes speech runs evenly along the text: in a segment from 10 s to 14 s with a text length
  // of 40, a span [10,20) gets 10 + 4 * 0.25 = 11000 ms and 10 + 4 * 0.5 = 12000 ms.
  row.start_ms =
      round_ms(1000.0 * (start_seconds + length * (static_cast<double>(span.start) / n)));
  row.end_ms = round_ms(1000.0 * (start_seconds + length * (static_cast<double>(span.end) / n)));
  return row;
}

Status ensure_redaction_index(db::Connection& conn) {
  // The existence check of every insert looks a span up by job and segment; without this index
  // each insert would scan the whole table.
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS redactions_job_segment_range "
      "ON redactions(job_id, segment_id, start_char, end_char)");
}

Result<std::uint64_t> insert_redactions(db::Connection& conn,
                                        const std::vector<SegmentSpans>& found,
                                        std::string_view job_id) {
  if (auto indexed = ensure_redaction_index(conn); !indexed) {
    return fail("create redactions index: " + indexed.error());
  }
  // One outer transaction with a savepoint per segment: a failing segment is rolled back alone
  // and the segments stored before it stay, without a commit to disk per segment.
  if (auto begun = conn.exec("BEGIN"); !begun)
    return fail("begin insert_redactions tx: " + begun.error());
  // Commits whatever result it is given, a failure included, and then passes that result on. If
  // the commit itself fails, its error replaces the result and the rollback closes the
  // transaction, so the connection is not left inside it.
  auto finish = [&conn](Result<std::uint64_t> result) -> Result<std::uint64_t> {
    if (auto committed = conn.exec("COMMIT"); !committed) {
      (void)conn.exec("ROLLBACK");
      return fail("commit insert_redactions tx: " + committed.error());
    }
    return result;
  };
  std::uint64_t total = 0;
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
    if (rows.empty()) continue;
    // With no savepoint opened there is nothing of this segment to undo, so this failure goes
    // straight to `finish`.
    if (auto begun = conn.exec("SAVEPOINT redact_segment"); !begun) {
      return finish(fail("begin insert_redactions tx: " + begun.error()));
    }
    // ROLLBACK TO undoes the segment's rows but leaves the savepoint on SQLite's stack; RELEASE
    // then takes it off before the commit.
    auto rollback = [&](std::string text) -> Result<std::uint64_t> {
      (void)conn.exec("ROLLBACK TO redact_segment");
      (void)conn.exec("RELEASE redact_segment");
      return finish(fail(std::move(text)));
    };
    std::uint64_t count = 0;
    {
      auto stmt = conn.prepare(kInsert);
      if (!stmt) return rollback("prepare insert_redactions: " + stmt.error());
      for (const NewRedactionRow& row : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        auto done = stmt->bind(1, row.job_id)
                        .bind(2, row.segment_id)
                        .bind(3, row.start_char)
                        .bind(4, row.end_char)
                        .bind(5, row.start_ms)
                        .bind(6, row.end_ms)
                        .bind(7, row.entity_type)
                        .run();
        if (!done) return rollback("insert redaction: " + done.error());
        // Adds 1 for a new row and 0 for a duplicate; it has to be read before another statement
        // changes rows on this connection.
        count += static_cast<std::uint64_t>(conn.changes());
      }
    }
    if (auto released = conn.exec("RELEASE redact_segment"); !released) {
      return rollback("commit insert_redactions tx: " + released.error());
    }
    // Counted only once the savepoint is released. A later failure returns its error without this
    // total, though the rows stay; running the insert again skips them through the check in
    // kInsert.
    total += count;
  }
  return finish(total);
}

Status mark_redaction_scanned(db::Connection& conn, std::string_view job_id) {
  return pii::mark_redaction_scanned(conn, job_id);
}

// Counts confirmed and unconfirmed rows alike; a job without rows gives 0, not an error.
Result<std::uint64_t> count_redactions(db::Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM redactions WHERE job_id = ?1");
  if (!stmt) return fail("prepare count_redactions: " + stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail("query count_redactions: " + row.error());
  return static_cast<std::uint64_t>(*row ? stmt->get_int(0) : 0);
}

// Confirming a row twice succeeds, because SQLite counts the rows an UPDATE matches even when the
// value stays the same.
Status confirm_redaction(db::Connection& conn, std::int64_t redaction_id, std::string_view job_id) {
  return review(conn, "confirm_redaction",
                "UPDATE redactions SET user_confirmed = 1 WHERE id = ?1 AND job_id = ?2",
                redaction_id, job_id);
}

// A second reject of the same id fails, as the row is gone. No trace of the rejection remains in
// the table, so inserting the same span later adds it as a new unconfirmed row.
Status reject_redaction(db::Connection& conn, std::int64_t redaction_id, std::string_view job_id) {
  return review(conn, "reject_redaction", "DELETE FROM redactions WHERE id = ?1 AND job_id = ?2",
                redaction_id, job_id);
}

}  // namespace tolvanmere::redact
