/*
 * Rewrites a job's stored segments as paragraphs of a given style, inside one transaction. The job
 * is first checked for annotations, then its rows are read, cut one by one and, if their number
 * changed, deleted and inserted again. An error at any step returns before the commit is reached.
 * Changing the style stores it in the same transaction, so a refused rewrite does not commit the
 * new style either.
 */
#include "edit/paragraph_edits.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "db/segments.hpp"
#include "db/transcript_writes.hpp"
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
    db::JobAnnotation kind;
    std::string_view step;
    std::string_view refusal;
  };
  // The step labels a count that failed, while the refusal is the whole message for a count above
  // zero.
  static constexpr Check kChecks[] = {
      {db::JobAnnotation::highlights, "count highlights",
       "Job has highlights; delete them before reformatting paragraphs."},
      {db::JobAnnotation::redactions, "count redactions",
       "Job has redactions; delete them before reformatting paragraphs."},
      {db::JobAnnotation::translations, "count translations",
       "Job has translations; delete them before reformatting paragraphs."},
  };
  for (const Check& check : kChecks) {
    auto count = db::count_job_annotations(conn, check.kind, job_id);
    if (!count) return fail(count.error().within(check.step));
    if (*count > 0) return fail(std::string(check.refusal));
  }
  return {};
}

// A stored word list that does not parse reads as no words: such a segment is never cut.
Result<std::vector<StoredParagraph>> read_paragraphs(db::Connection& conn,
                                                     std::string_view job_id) {
  auto stored = TRY(db::read_segments_for_reflow(conn, job_id));
  std::vector<StoredParagraph> rows;
  rows.reserve(stored.size());
  for (db::NewSegment& row : stored) {
    StoredParagraph p;
    p.segment.start = row.start_seconds;
    p.segment.end = row.end_seconds;
    p.segment.speaker_key = std::move(row.speaker_key);
    p.segment.text = std::move(row.text);
    p.edited = row.edited;
    p.segment.words = db::parse_words_json(row.words_json).value_or(std::vector<db::Word>{});
    p.segment.source = std::move(row.source);
    rows.push_back(std::move(p));
  }
  return rows;
}

// Only splits, never joins, because each row goes to the reflow alone. Edited rows pass through
// whole and keep their place: with A plain and B edited, a cut of A in two gives A1, A2, B.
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
  if (auto deleted = db::delete_job_segments(conn, job_id); !deleted) {
    return fail(deleted.error().within("delete segments"));
  }
  std::vector<db::NewSegment> stored;
  stored.reserve(rows.size());
  // The position in the list becomes the stored index, counted from 0, so the order of the read is
  // the order kept.
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const TranscriptSegment& s = rows[p].segment;
    std::string words;
    try {
      // The old rows are already deleted here. An exception is turned into an error so that the
      // callers return without committing.
      words = db::words_json_text(s.words);
    } catch (const std::exception& e) {
      return fail(std::string("serialize words: ") + e.what());
    }
    const bool edited = rows[p].edited;
    // Filled by position, so it must follow the field order of db::NewSegment. The number after
    // the edited flag comes from that flag alone.
    stored.push_back({static_cast<std::int64_t>(p), s.start, s.end, s.speaker_key, s.text,
                      std::move(words), edited, edited ? 1 : 0, s.source});
  }
  auto inserted = db::insert_segments(conn, job_id, stored);
  if (inserted) return {};
  // A failed prepare belongs to no row, so only the other case names one.
  if (inserted.error().prepare) return fail(inserted.error().cause.within("prepare reflow insert"));
  return fail(
      inserted.error().cause.within(fmt::format("insert reflow row {}", inserted.error().row)));
}

// The rewrite inside the caller's open transaction; the caller commits.
Result<ReflowCounts> reflow_in_tx(db::Connection& conn, std::string_view job_id,
                                  models::ParagraphStyle style) {
  TRY(refuse_annotated(conn, job_id));
  auto rows = TRY(read_paragraphs(conn, job_id));
  // The old count must be taken before the rows are moved into cut.
  ReflowCounts counts{rows.size(), 0};
  std::vector<StoredParagraph> paragraphs = cut(std::move(rows), style);
  counts.after = paragraphs.size();
  // An equal count is taken as nothing cut, and the stored rows stay untouched. Three rows with
  // one cut in two give 4 against 3 and are rewritten.
  if (counts.after == counts.before) return counts;
  TRY(write_paragraphs(conn, job_id, paragraphs));
  return counts;
}

// Commits even when no row was rewritten, because update_paragraph_style_tx still has its new
// style to save. The prefix only tells the two cases apart in an error.
Result<ReflowCounts> commit_reflow(db::Transaction& tx, ReflowCounts counts) {
  const char* prefix = counts.before == counts.after ? "commit reflow no-op" : "commit reflow";
  TRY(commit(tx, prefix));
  return counts;
}

}  // namespace

Result<ReflowCounts> reflow_job(db::Connection& conn, std::string_view job_id,
                                models::ParagraphStyle style) {
  auto tx = TRY(begin(conn, "reflow_job tx"));
  auto counts = TRY(reflow_in_tx(conn, job_id, style));
  return commit_reflow(tx, counts);
}

Result<ReflowCounts> update_paragraph_style_tx(db::Connection& conn, std::string_view job_id,
                                               std::string_view style_text) {
  // The text is mapped to a style first and that style's own name is stored, not the text as sent.
  const models::ParagraphStyle style = models::paragraph_style_from_text(style_text);
  auto tx = TRY(begin(conn, "reflow_job tx"));
  auto stored = db::set_paragraph_style(conn, job_id, models::paragraph_style_name(style));
  if (!stored) return fail(stored.error().within(fmt::format("set paragraph style {}", job_id)));
  // No updated row means there is no such job, so the call ends before the reflow.
  if (*stored == 0) return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  // Calls reflow_in_tx and not reflow_job, which would begin a transaction of its own while this
  // one is open.
  auto counts = TRY(reflow_in_tx(conn, job_id, style));
  return commit_reflow(tx, counts);
}

Result<ReflowCounts> reformat_paragraphs_tx(db::Connection& conn, std::string_view job_id) {
  auto job = TRY(db::get_job_row(conn, job_id));
  // A job that is not found is not refused here; the reflow goes on with Balanced.
  const models::ParagraphStyle style = job ? models::paragraph_style_from_text(job->paragraph_style)
                                           : models::ParagraphStyle::Balanced;
  return reflow_job(conn, job_id, style);
}

}  // namespace tolvanmere::edit
