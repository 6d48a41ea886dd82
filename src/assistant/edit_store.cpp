/*
 * Stores one call's edits against a transcript and later settles them as the user decides.
 * Committing checks the transcript's version, splices the edits that have no waiting reason into
 * working copies, then writes the changed segments and one row per edit in a single transaction.
 * Settling starts from such a row: its status must still be the expected one, and accept and undo
 * also search for its words near the stored position. Stored positions count in the segment's
 * current text, so a rewrite that changes the word count also shifts the other open edits behind
 * it.
 */
#include "assistant/edit_store.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/assistant_edits.hpp"
#include "db/columns.hpp"
#include "db/segment_edits.hpp"
#include "db/segments.hpp"
#include "db/statements.hpp"
#include "db/transaction.hpp"
#include "util/ids.hpp"

namespace tolvanmere::assistant {
namespace {

Result<db::Transaction> begin_tx(db::Connection& conn) {
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("begin"));
  return tx;
}

Status commit_tx(db::Transaction& tx) {
  if (auto done = tx.commit(); !done) return fail(done.error().within("commit"));
  return {};
}

// One segment while edits are spliced in. The vector of these runs parallel to the loaded rows, so
// an index means the same segment in both, and only segments marked as changed are written back.
struct WorkingSegment {
  std::string text;
  std::vector<EditorWord> words;
  bool changed = false;
};

std::vector<db::Word> as_words(const std::vector<EditorWord>& words) {
  std::vector<db::Word> out;
  out.reserve(words.size());
  for (const EditorWord& w : words) out.push_back({w.text, w.start, w.end, w.confidence});
  return out;
}

// Splices the applied edits into the working segments, latest start first within a segment.
Status splice_applied(const std::vector<db::SegmentRow>& rows, std::vector<WorkingSegment>& working,
                      const std::vector<GatedEdit>& edits) {
  std::vector<const PlannedEdit*> applied;
  for (const GatedEdit& e : edits) {
    if (!e.final_reason) applied.push_back(&e.planned);
  }
  // Word positions were planned against the unedited segment. Going from the back, a splice moves
  // only words behind the edits still to come: with edits at words 2 and 7, doing 7 first leaves
  // word 2 where it was.
  std::stable_sort(applied.begin(), applied.end(), [](const PlannedEdit* a, const PlannedEdit* b) {
    if (a->segment_index != b->segment_index) return a->segment_index < b->segment_index;
    return a->word_start > b->word_start;
  });
  for (const PlannedEdit* e : applied) {
    if (e->segment_index >= working.size()) {
      return fail(
          fmt::format("edit {} no longer matches segment {}", e->edit_number, e->segment_id));
    }
    WorkingSegment& seg = working[e->segment_index];
    const std::size_t first = e->word_start;
    const std::size_t last = first + e->old_words.size();
    // The bounds test comes first, so the loop never reads past the segment. One differing word
    // fails the whole call, and no segment has been written to the database at this point.
    bool matches = last <= seg.words.size() && rows[e->segment_index].id == e->segment_id;
    for (std::size_t i = first; matches && i < last; ++i) {
      matches = seg.words[i].text == e->old_words[i - first];
    }
    if (!matches) {
      return fail(
          fmt::format("edit {} no longer matches segment {}", e->edit_number, e->segment_id));
    }
    SplicedSegment spliced = splice_segment(seg.text, seg.words, first, last, e->new_words);
    // The words are rebuilt from the spliced text, so that the next edit of this segment starts
    // from words and text that belong together.
    const std::string json = db::words_json_text(spliced.words);
    const db::SegmentRow& row = rows[e->segment_index];
    seg.words = segment_words(spliced.text, json, row.start_seconds, row.end_seconds);
    seg.text = std::move(spliced.text);
    seg.changed = true;
  }
  return {};
}

// Turns a planned position into one in the text after all applied edits. Only applied edits with a
// smaller start in the same segment count: if one at word 2 replaces one word by three, an edit
// planned at word 10 is stored at 12. Waiting edits add nothing, as their words are not in the
// text yet.
std::int64_t shifted_start(const GatedEdit& edit, const std::vector<GatedEdit>& edits) {
  std::int64_t shift = 0;
  for (const GatedEdit& other : edits) {
    if (other.final_reason || other.planned.segment_index != edit.planned.segment_index ||
        other.planned.word_start >= edit.planned.word_start) {
      continue;
    }
    shift += static_cast<std::int64_t>(other.planned.new_words.size()) -
             static_cast<std::int64_t>(other.planned.old_words.size());
  }
  return static_cast<std::int64_t>(edit.planned.word_start) + shift;
}

Result<std::int64_t> insert_edit_row(db::Connection& conn, const EditBatch& batch,
                                     const GatedEdit& edit, std::int64_t created_at,
                                     const std::vector<GatedEdit>& edits) {
  const PlannedEdit& p = edit.planned;
  std::optional<std::string> reason;
  if (edit.final_reason) reason = std::string(reason_name(*edit.final_reason));
  db::AssistantEditRow row;
  row.job_id = batch.job_id;
  row.segment_id = p.segment_id;
  row.word_start = shifted_start(edit, edits);
  row.old_text = join_words(p.old_words);
  row.new_text = join_words(p.new_words);
  row.edit_class = std::string(edit_class_name(p.edit_class));
  row.reason = std::move(reason);
  row.audio_check = edit.audio_check;
  row.status = edit.final_reason ? EditStatus::pending : EditStatus::applied;
  row.client = batch.client;
  row.batch_id = batch.batch_id;
  row.created_at = created_at;
  auto inserted = db::insert_assistant_edit(conn, row);
  if (!inserted) return fail(inserted.error().within("insert assistant edit"));
  return inserted;
}

// Hashes ids and texts as the check at the start of the commit does, so the version handed back is
// the one a following batch has to send as its base version.
std::string working_version(const std::vector<db::SegmentRow>& rows,
                            const std::vector<WorkingSegment>& working) {
  std::vector<ReviewSegment> segments(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    segments[i].id = rows[i].id;
    segments[i].text = working[i].text;
  }
  return transcript_base_version(segments);
}

}  // namespace

Result<CommitAnswer> commit_edits_tx(db::Connection& conn, const EditBatch& batch,
                                     const std::vector<GatedEdit>& edits) {
  auto tx = TRY(begin_tx(conn));
  auto rows = TRY(db::load_job_segments(conn, batch.job_id));
  ReviewMaterial material = collect_uncertain_words(rows, batch.language, batch.strict);
  const std::string current = transcript_base_version(material.segments);
  // The comparison happens inside the transaction that also writes, so the segments that were
  // checked are the ones that get spliced. A mismatch is an answer, not an error, and returns
  // before the first write.
  if (current != batch.base_version) return CommitAnswer(StaleTranscript{current});

  std::vector<WorkingSegment> working;
  working.reserve(rows.size());
  for (ReviewSegment& s : material.segments) working.push_back({s.text, std::move(s.words)});
  TRY(splice_applied(rows, working, edits));
  for (std::size_t i = 0; i < working.size(); ++i) {
    if (!working[i].changed) continue;
    TRY(db::update_segment_edit(conn, batch.job_id, rows[i].id, working[i].text,
                                db::words_json_text(as_words(working[i].words))));
  }
  const std::int64_t created_at = util::now_unix_ms();
  CommittedEdits committed;
  // Ids are collected in the order of the edits, so they match up by index. Each row needs the
  // whole list because its position depends on the other applied edits.
  for (const GatedEdit& edit : edits) {
    auto id = TRY(insert_edit_row(conn, batch, edit, created_at, edits));
    committed.ids.push_back(id);
  }
  committed.base_version = working_version(rows, working);
  TRY(commit_tx(tx));
  return CommitAnswer(std::move(committed));
}

namespace {

// Insists on the status the action starts from, which stops an edit from being settled twice:
// after an accept the row is accepted, so a second accept fails here instead of splicing the words
// again.
Result<AssistantEdit> load_open_edit(db::Connection& conn, std::int64_t id, EditStatus expected) {
  auto row = db::load_assistant_edit(conn, id);
  if (!row) return fail(row.error().within(fmt::format("get assistant edit {}", id)));
  if (!*row) return fail(ErrorCode::not_found, fmt::format("edit {} not found", id));
  AssistantEdit edit = std::move(**row);
  if (edit.status != expected) {
    return fail(fmt::format("edit {} is {}, not {}", id, edit_status_name(edit.status),
                            edit_status_name(expected)));
  }
  return edit;
}

Status set_edit_status(db::Connection& conn, std::int64_t id, EditStatus status) {
  auto done = db::set_assistant_edit_status(conn, id, status, util::now_unix_ms());
  if (!done) return fail(done.error().within(fmt::format("set assistant edit {} status", id)));
  return {};
}

// Moves the other open edits of the segment that lie behind `at`, and stores `at` on the edit.
Status move_edit_positions(db::Connection& conn, const AssistantEdit& edit, std::size_t at,
                           std::int64_t delta) {
  // With an equal word count nothing behind the edit moves, so the shift is skipped. The edit's
  // own id is passed along because its position is set separately below.
  const auto p = static_cast<std::int64_t>(at);
  if (delta != 0) {
    auto moved = db::shift_assistant_edits(conn, edit.job_id, edit.segment_id, p, delta, edit.id);
    if (!moved) return fail(moved.error().within("move edits"));
  }
  auto placed = db::set_assistant_edit_start(conn, edit.id, p);
  if (!placed)
    return fail(placed.error().within(fmt::format("set assistant edit {} position", edit.id)));
  return {};
}

struct SegmentWords {
  const db::SegmentRow* row = nullptr;
  std::vector<EditorWord> words;
  std::vector<std::string> texts;
};

// The result points into the rows it was given, so the caller has to keep that vector alive and
// unchanged while using it.
std::optional<SegmentWords> find_segment(const std::vector<db::SegmentRow>& rows,
                                         std::int64_t segment_id) {
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const db::SegmentRow& r) { return r.id == segment_id; });
  if (row == rows.end()) return std::nullopt;
  SegmentWords out{
      &*row, segment_words(row->text, row->words_json, row->start_seconds, row->end_seconds), {}};
  for (const EditorWord& w : out.words) out.texts.push_back(w.text);
  return out;
}

// Replaces the words from first up to last, and gives the edit itself the position in at. The two
// are separate because an undo may take a neighbouring word into the range that is not part of the
// edit. Text and positions have to change in the same transaction, which the caller opens.
Result<bool> write_splice(db::Connection& conn, const AssistantEdit& edit, const SegmentWords& seg,
                          std::size_t first, std::size_t last,
                          const std::vector<std::string>& replacement, std::size_t at,
                          std::int64_t delta) {
  SplicedSegment spliced = splice_segment(seg.row->text, seg.words, first, last, replacement);
  TRY(db::update_segment_edit(conn, edit.job_id, edit.segment_id, spliced.text,
                              db::words_json_text(spliced.words)));
  TRY(move_edit_positions(conn, edit, at, delta));
  return true;
}

// Finds `from` near the edit's position and writes `to` in its place; false when not found.
Result<bool> rewrite_edit_words(db::Connection& conn, const AssistantEdit& edit,
                                std::string_view from, std::string_view to,
                                std::string_view language) {
  auto rows = TRY(db::load_job_segments(conn, edit.job_id));
  auto seg = find_segment(rows, edit.segment_id);
  if (!seg) return false;
  const std::vector<std::string> from_words = split_words(from);
  const std::vector<std::string> to_words = split_words(to);
  // The stored position is only a hint for the search. A negative one is raised to 0 before the
  // cast, which would otherwise turn it into a huge unsigned number.
  const auto hint = static_cast<std::size_t>(std::max<std::int64_t>(edit.word_start, 0));
  auto p = locate_edit_words(seg->texts, from_words, hint, language);
  if (!p) return false;
  const auto delta =
      static_cast<std::int64_t>(to_words.size()) - static_cast<std::int64_t>(from_words.size());
  return write_splice(conn, edit, *seg, *p, *p + from_words.size(), to_words, *p, delta);
}

// Undo of an edit that only removed words: nothing is left to find, so the old words go back in
// front of the word now at the stored position (behind the last word when the removal ended the
// line), provided that position still lies inside the segment.
Result<bool> reinsert_deleted_words(db::Connection& conn, const AssistantEdit& edit) {
  auto rows = TRY(db::load_job_segments(conn, edit.job_id));
  auto seg = find_segment(rows, edit.segment_id);
  if (!seg || edit.word_start < 0) return false;
  const auto at = static_cast<std::size_t>(edit.word_start);
  const std::size_t n = seg->words.size();
  const std::vector<std::string> restored = split_words(edit.old_text);
  // With 5 words, position 5 is still valid and means behind the last one; 6 lies outside the
  // segment and makes the edit stale.
  if (at > n || restored.empty()) return false;
  const auto delta = static_cast<std::int64_t>(restored.size());
  // An empty segment has no neighbour word to splice against, so the restored text is written
  // directly with an empty word list.
  if (n == 0) {
    TRY(db::update_segment_edit(conn, edit.job_id, edit.segment_id, join_words(restored), "[]"));
    TRY(move_edit_positions(conn, edit, 0, delta));
    return true;
  }
  // The splice replaces one existing word by itself plus the restored ones, so its range is never
  // empty. For the words a b c, restoring x at 1 replaces b by x b; at 3 it replaces c by c x. The
  // delta counts only the restored words, as the neighbour was there before.
  std::vector<std::string> replacement = restored;
  if (at < n) {
    replacement.push_back(seg->texts[at]);
    return write_splice(conn, edit, *seg, at, at + 1, replacement, at, delta);
  }
  replacement.insert(replacement.begin(), seg->texts[at - 1]);
  return write_splice(conn, edit, *seg, at - 1, at, replacement, at, delta);
}

// Accept looks for the old text and writes the new; undo does the reverse, or reinserts when the
// new text is empty and there is nothing to look for. Words that are not found are no failure: the
// row becomes stale and that is committed too, so the edit no longer counts as open.
Result<bool> settle_with_rewrite(db::Connection& conn, std::int64_t id, bool undo) {
  auto tx = TRY(begin_tx(conn));
  auto edit = TRY(load_open_edit(conn, id, undo ? EditStatus::applied : EditStatus::pending));
  auto language = TRY(edit_language(conn, edit.job_id));
  bool found = TRY(undo && split_words(edit.new_text).empty()
                       ? reinsert_deleted_words(conn, edit)
                       : rewrite_edit_words(conn, edit, undo ? edit.new_text : edit.old_text,
                                            undo ? edit.old_text : edit.new_text, language));
  const EditStatus settled = !found ? EditStatus::stale
                             : undo ? EditStatus::undone
                                    : EditStatus::accepted;
  TRY(set_edit_status(conn, id, settled));
  TRY(commit_tx(tx));
  return !found;
}

// Reject and keep leave the text as it stands, so only the row's status changes and no positions
// shift.
Status settle_without_rewrite(db::Connection& conn, std::int64_t id, EditStatus expected,
                              EditStatus settled) {
  TRY(load_open_edit(conn, id, expected));
  return set_edit_status(conn, id, settled);
}

// Lists the ids from the back of each segment to the front, so accepting one does not move the
// words of those that still follow.
Result<std::vector<std::int64_t>> job_edit_ids(db::Connection& conn, std::string_view job_id,
                                               EditStatus status) {
  auto edits = TRY(list_job_edits(conn, job_id));
  std::erase_if(edits, [status](const AssistantEdit& e) { return e.status != status; });
  std::stable_sort(edits.begin(), edits.end(), [](const AssistantEdit& a, const AssistantEdit& b) {
    if (a.segment_id != b.segment_id) return a.segment_id < b.segment_id;
    return a.word_start > b.word_start;
  });
  std::vector<std::int64_t> ids;
  for (const AssistantEdit& e : edits) ids.push_back(e.id);
  return ids;
}

}  // namespace

Result<std::vector<AssistantEdit>> list_job_edits(db::Connection& conn, std::string_view job_id) {
  return db::list_assistant_edits(conn, job_id);
}

// The detected language wins when it is present and not empty, then the language column, then an
// empty string. A job without a row is an error.
Result<std::string> edit_language(db::Connection& conn, std::string_view job_id) {
  auto languages = db::read_job_languages(conn, job_id);
  if (!languages) return fail(languages.error().within(fmt::format("read job {}", job_id)));
  if (!*languages) return fail(fmt::format("read job {}: {}", job_id, db::kNoRows));
  auto& [detected, language] = **languages;
  if (detected && !detected->empty()) return *detected;
  return language.value_or("");
}

Result<bool> accept_pending_edit(db::Connection& conn, std::int64_t id) {
  return settle_with_rewrite(conn, id, false);
}

Result<bool> undo_applied_edit(db::Connection& conn, std::int64_t id) {
  return settle_with_rewrite(conn, id, true);
}

Status reject_pending_edit(db::Connection& conn, std::int64_t id) {
  return settle_without_rewrite(conn, id, EditStatus::pending, EditStatus::rejected);
}

Status keep_applied_edit(db::Connection& conn, std::int64_t id) {
  return settle_without_rewrite(conn, id, EditStatus::applied, EditStatus::kept);
}

Result<bool> resolve_edit(db::Connection& conn, std::int64_t id, std::string_view action) {
  if (action == "accept") return accept_pending_edit(conn, id);
  if (action == "undo") return undo_applied_edit(conn, id);
  Status done;
  if (action == "reject") {
    done = reject_pending_edit(conn, id);
  } else if (action == "keep") {
    done = keep_applied_edit(conn, id);
  } else {
    return fail(fmt::format("unknown action {}", action));
  }
  TRY(std::move(done));
  return false;
}

Result<ResolvedCount> resolve_all_edits(db::Connection& conn, std::string_view job_id,
                                        std::string_view action) {
  // The action is checked before any row is read, so an unknown one fails even for a job without
  // edits. Undo is refused here and works on single edits only.
  if (action != "accept" && action != "reject" && action != "keep") {
    return fail(fmt::format("unknown action {}", action));
  }
  auto ids =
      TRY(job_edit_ids(conn, job_id, action == "keep" ? EditStatus::applied : EditStatus::pending));
  ResolvedCount count;
  for (std::int64_t id : ids) {
    auto stale = TRY(resolve_edit(conn, id, action));
    ++(stale ? count.stale : count.done);
  }
  return count;
}

}  // namespace tolvanmere::assistant
