#include "edit/paragraph_edits.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/jobs.hpp"
#include "db/segments.hpp"
#include "edit/statements.hpp"
#include "paragraphs/paragraph_reflow.hpp"
#include "util/ids.hpp"

namespace tolvanmere::edit {
namespace {

using transcript::TranscriptSegment;

struct StoredParagraph {
  TranscriptSegment segment;
  bool edited = false;
};

// Work the rewrite would throw away: refused in this order, the first one found reported.
Status refuse_annotated(db::Connection& conn, std::string_view job_id) {
  struct Check {
    std::string_view sql;
    std::string_view step;
    std::string_view refusal;
  };
  static constexpr Check kChecks[] = {
      {"SELECT COUNT(*) FROM highlights WHERE job_id = ?1", "count highlights",
       "Job has highlights; delete them before reformatting paragraphs."},
      {"SELECT COUNT(*) FROM redactions WHERE job_id = ?1", "count redactions",
       "Job has redactions; delete them before reformatting paragraphs."},
      {"SELECT COUNT(*) FROM segment_translations st JOIN segments s ON s.id = st.segment_id "
       "WHERE s.job_id = ?1",
       "count translations", "Job has translations; delete them before reformatting paragraphs."},
  };
  for (const Check& check : kChecks) {
    auto count = query_int(conn, check.sql, job_id);
    if (!count) return fail(fmt::format("{}: {}", check.step, count.error()));
    if (*count > 0) return fail(std::string(check.refusal));
  }
  return {};
}

// A stored word list that does not parse reads as no words: such a segment is never cut.
Result<std::vector<StoredParagraph>> read_paragraphs(db::Connection& conn,
                                                     std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT start_seconds, end_seconds, speaker_key, text, edited, words_json, source "
      "FROM segments WHERE job_id = ?1 ORDER BY position ASC");
  if (!stmt) return fail("prepare reflow read: " + stmt.error());
  stmt->bind(1, job_id);
  std::vector<StoredParagraph> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail("query reflow rows: " + row.error());
    if (!*row) return rows;
    StoredParagraph p;
    p.segment.start = stmt->get_double(0);
    p.segment.end = stmt->get_double(1);
    p.segment.speaker_key = stmt->get_text(2);
    p.segment.text = stmt->get_text(3);
    p.edited = stmt->get_int(4) == 1;
    p.segment.words = db::parse_words_json(stmt->get_text(5)).value_or(std::vector<db::Word>{});
    p.segment.source = stmt->get_text(6);
    rows.push_back(std::move(p));
  }
}

std::vector<StoredParagraph> cut(std::vector<StoredParagraph> rows, models::ParagraphStyle style) {
  std::vector<StoredParagraph> out;
  out.reserve(rows.size());
  for (StoredParagraph& row : rows) {
    if (row.edited) {
      out.push_back(std::move(row));
      continue;
    }
    std::vector<TranscriptSegment> one;
    one.push_back(std::move(row.segment));
    for (TranscriptSegment& piece : paragraphs::reflow_segments(std::move(one), style)) {
      out.push_back({std::move(piece), false});
    }
  }
  return out;
}

Status write_paragraphs(db::Connection& conn, std::string_view job_id,
                        const std::vector<StoredParagraph>& rows) {
  if (auto deleted = execute(conn, "DELETE FROM segments WHERE job_id = ?1", job_id); !deleted) {
    return fail("delete segments: " + deleted.error());
  }
  auto insert = conn.prepare(
      "INSERT INTO segments ( job_id, position, start_seconds, end_seconds, speaker_key, text, "
      "edited, words_json, edit_version, source ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10)");
  if (!insert) return fail("prepare reflow insert: " + insert.error());
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const TranscriptSegment& s = rows[p].segment;
    std::string words;
    try {
      words = db::words_json_text(s.words);
    } catch (const std::exception& e) {
      return fail(std::string("serialize words: ") + e.what());
    }
    const std::int64_t edited = rows[p].edited ? 1 : 0;
    insert->reset();
    insert->bind(1, job_id)
        .bind(2, static_cast<std::int64_t>(p))
        .bind(3, s.start)
        .bind(4, s.end)
        .bind(5, s.speaker_key)
        .bind(6, s.text)
        .bind(7, edited)
        .bind(8, words)
        .bind(9, edited)
        .bind(10, s.source);
    if (auto done = insert->run(); !done) {
      return fail(fmt::format("insert reflow row {}: {}", p, done.error()));
    }
  }
  return {};
}

// The rewrite inside the caller's open transaction; the caller commits.
Result<ReflowCounts> reflow_in_tx(db::Connection& conn, std::string_view job_id,
                                  models::ParagraphStyle style) {
  if (auto allowed = refuse_annotated(conn, job_id); !allowed) return fail(allowed.error());
  auto rows = read_paragraphs(conn, job_id);
  if (!rows) return fail(rows.error());
  ReflowCounts counts{rows->size(), 0};
  std::vector<StoredParagraph> paragraphs = cut(std::move(*rows), style);
  counts.after = paragraphs.size();
  if (counts.after == counts.before) return counts;
  if (auto written = write_paragraphs(conn, job_id, paragraphs); !written) {
    return fail(written.error());
  }
  return counts;
}

Result<ReflowCounts> commit_reflow(db::Transaction& tx, ReflowCounts counts) {
  const char* prefix = counts.before == counts.after ? "commit reflow no-op" : "commit reflow";
  if (auto done = commit(tx, prefix); !done) return fail(done.error());
  return counts;
}

}  // namespace

Result<ReflowCounts> reflow_job(db::Connection& conn, std::string_view job_id,
                                models::ParagraphStyle style) {
  auto tx = begin(conn, "reflow_job tx");
  if (!tx) return fail(tx.error());
  auto counts = reflow_in_tx(conn, job_id, style);
  if (!counts) return counts;
  return commit_reflow(*tx, *counts);
}

Result<ReflowCounts> update_paragraph_style_tx(db::Connection& conn, std::string_view job_id,
                                               std::string_view style_text) {
  const models::ParagraphStyle style = models::paragraph_style_from_text(style_text);
  auto tx = begin(conn, "reflow_job tx");
  if (!tx) return fail(tx.error());
  auto stored = execute(conn, "UPDATE jobs SET paragraph_style = ?2, updated_at = ?3 WHERE id = ?1",
                        job_id, models::paragraph_style_name(style), util::now_unix_ms());
  if (!stored) return fail(fmt::format("set paragraph style {}: {}", job_id, stored.error()));
  if (*stored == 0) return fail(fmt::format("job not found: {}", job_id));
  auto counts = reflow_in_tx(conn, job_id, style);
  if (!counts) return counts;
  return commit_reflow(*tx, *counts);
}

Result<ReflowCounts> reformat_paragraphs_tx(db::Connection& conn, std::string_view job_id) {
  auto job = db::get_job_row(conn, job_id);
  if (!job) return fail(job.error());
  const models::ParagraphStyle style =
      *job ? models::paragraph_style_from_text((*job)->paragraph_style)
           : models::ParagraphStyle::Balanced;
  return reflow_job(conn, job_id, style);
}

}  // namespace tolvanmere::edit
