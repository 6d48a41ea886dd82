/*
 * Each step ending in `_tx` follows one path: begin, read what later statements depend on, change
 * rows, read the survivor's new version back, commit. A return before the commit leaves nothing
 * stored, so the order inside a step matters for the data it reads, not for cleanup. Highlights
 * hang on a segment by character offsets, so steps that cut or join text copy the affected
 * highlights through shared helpers that shift those offsets. Positions are kept in step with row
 * changes by moving later segments up or down, or by numbering the whole job again after a
 * deletion across segments.
 */
#include "db/segment_edits.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "db/highlight_edits.hpp"
#include "db/statements.hpp"
#include "db/transcript_writes.hpp"

namespace tolvanmere::db {
namespace {

// Both reads take the segment id first and the job id second, the reverse of the parameter order
// of the functions here. Filtering on the job as well keeps an id from another job from matching.
constexpr std::string_view kReadVersion =
    "SELECT edit_version FROM segments WHERE id = ?1 AND job_id = ?2";
constexpr std::string_view kReadPosition =
    "SELECT position FROM segments WHERE id = ?1 AND job_id = ?2";
// No id is listed, so the database gives each copy a new one. The creation time is a parameter
// because a copy keeps the time of the highlight it came from.
constexpr std::string_view kInsertHighlight =
    "INSERT INTO highlights (job_id, segment_id, start_char, end_char, color, note, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The surviving segment of a split, merge or deletion takes the new text, words and end time.
Result<std::int64_t> rewrite_survivor(Connection& conn, std::string_view job_id, std::int64_t id,
                                      std::string_view text, std::string_view words_json,
                                      double end_seconds) {
  // Start time, speaker, source and position are left as they are. The result is a row count that
  // the callers do not look at: each has already read this segment's position in the same
  // transaction, so the row is there.
  return execute(conn,
                 "UPDATE segments SET text = ?1, words_json = ?2, end_seconds = ?3, edited = 1, "
                 "edit_version = edit_version + 1 WHERE id = ?4 AND job_id = ?5",
                 text, words_json, end_seconds, id, job_id);
}

// A highlight held in memory, so that its old offsets remain usable after its row has been clipped
// or deleted. It carries every column a copy needs except the job and segment, which the copier
// supplies.
struct StoredHighlight {
  std::int64_t id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string color;
  // Kept optional so that a highlight without a note is copied without one, not with an empty
  // text.
  std::optional<std::string> note;
  std::int64_t created_at = 0;
};

// Every highlight of the segment, read completely before any of them is changed. The three
// texts name the prepare, the first step and the later rows.
Result<std::vector<StoredHighlight>> segment_highlights(Connection& conn, std::int64_t segment_id,
                                                        std::string_view prepare_text,
                                                        std::string_view query_text,
                                                        std::string_view collect_text) {
  // The filter names only the segment. The callers read that segment under its job id beforehand,
  // which ties the highlights to the right job.
  auto stmt = conn.prepare(
      "SELECT id, start_char, end_char, color, note, created_at FROM highlights "
      "WHERE segment_id = ?1");
  if (!stmt) return fail(stmt.error().within(prepare_text));
  stmt->bind(1, segment_id);
  std::vector<StoredHighlight> rows;
  while (true) {
    auto row = stmt->step();
    // A step that fails before any row was read counts as a failure of the query; one that fails
    // after at least one row counts as a failure while collecting. A failure on the third step,
    // with two rows held, therefore gets `collect_text`.
    if (!row) return fail(row.error().within(rows.empty() ? query_text : collect_text));
    if (!*row) return rows;
    rows.push_back({stmt->get_int(0), stmt->get_int(1), stmt->get_int(2), stmt->get_text(3),
                    stmt->get_opt_text(4), stmt->get_int(5)});
  }
}

// Writes the colour, note and creation time of `from` under a new id, at the segment and offsets
// given. The original row is not touched, so a caller that means to move a highlight must delete
// it itself.
Status insert_copy(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                   std::int64_t start_char, std::int64_t end_char, const StoredHighlight& from,
                   std::string_view error_prefix) {
  auto inserted = execute(conn, kInsertHighlight, job_id, segment_id, start_char, end_char,
                          from.color, from.note, from.created_at);
  if (!inserted) return fail(inserted.error().within(error_prefix));
  return {};
}

// The left segment's highlights after a cut at `cut`: those before it stay, those after it move
// to the right half (new ids), one across it is clipped and continued on the right half.
Status share_out_highlights(Connection& conn, std::string_view job_id, std::int64_t right_id,
                            std::int64_t cut, const std::vector<StoredHighlight>& highlights) {
  for (const StoredHighlight& h : highlights) {
    // Ranges are half-open, so a highlight that ends exactly at the cut lies wholly in the left
    // text: with a cut at 10, [3, 10) stays as it is.
    if (h.end_char <= cut) continue;
    // Starting at or after the cut means lying wholly in the right text, whose offsets begin again
    // at 0. With a cut at 10, [12, 15) becomes [2, 5) on the right segment and the old row is
    // deleted.
    if (h.start_char >= cut) {
      TRY(insert_copy(conn, job_id, right_id, h.start_char - cut, h.end_char - cut, h,
                      "insert right highlight"));
      auto removed = execute(conn, "DELETE FROM highlights WHERE id = ?1", h.id);
      if (!removed) return fail(removed.error().within("delete moved highlight"));
      continue;
    }
    // What remains starts before the cut and ends after it. With a cut at 10, [4, 15) is shortened
    // to [4, 10) on the left and goes on as [0, 5) on the right. The second part is computed from
    // the copy in memory, so shortening the row first does not disturb it.
    auto clipped = execute(conn, "UPDATE highlights SET end_char = ?1 WHERE id = ?2", cut, h.id);
    if (!clipped) return fail(clipped.error().within("clamp left highlight"));
    TRY(insert_copy(conn, job_id, right_id, 0, h.end_char - cut, h,
                    "insert straddling right highlight"));
  }
  return {};
}

// Highlights of a segment put back as they were, each inside the segment's text; their new ids
// are appended to `ids`.
Status put_back_highlights(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                           std::string_view text, const std::vector<RestoredHighlight>& highlights,
                           std::vector<std::int64_t>& ids) {
  // Offsets count UTF-16 code units, not bytes or code points, so the text is measured the same
  // way: a letter followed by an emoji outside the basic plane has length 3.
  const std::int64_t length = utf16_length(text);
  for (const RestoredHighlight& h : highlights) {
    // Empty and reversed ranges are refused too, while an end equal to the length is allowed: in a
    // text of 8 units [0, 8) passes, but [3, 3) and [5, 9) do not. A refusal part-way relies on
    // the caller's uncommitted transaction to drop the highlights already inserted.
    if (h.start_char < 0 || h.end_char <= h.start_char || h.end_char > length) {
      return fail(ErrorCode::invalid_args,
                  fmt::format("restore highlight: [{}, {}) is not inside segment {} of {} "
                              "characters",
                              h.start_char, h.end_char, segment_id, length));
    }
    ids.push_back(
        TRY(insert_highlight(conn, job_id, segment_id, h.start_char, h.end_char, h.color, h.note)));
  }
  return {};
}

// Every segment of the job numbered 0, 1, 2, ... in the order of its position (ties by id), in
// one statement: a long job renumbers without a statement per row.
Status renumber_positions(Connection& conn, std::string_view job_id) {
  // ROW_NUMBER counts from 1, hence the subtraction. Positions 0, 3, 4 become 0, 1, 2; the first
  // row already has its number, and the last condition keeps it from being written. Edit versions
  // are not raised, since only the order number changes.
  auto renumbered = execute(conn,
                            "UPDATE segments SET position = ordered.k FROM (SELECT id, "
                            "ROW_NUMBER() OVER (ORDER BY position, id) - 1 AS k FROM segments "
                            "WHERE job_id = ?1) AS ordered WHERE segments.id = ordered.id AND "
                            "segments.position <> ordered.k",
                            job_id);
  if (!renumbered) return fail(renumbered.error().within("repack position"));
  return {};
}

}  // namespace

// Opens no transaction of its own, so a caller that needs the rewrite and the version read to
// stand or fall together must wrap it, as `update_segment_tx` does. The version goes up even if
// the new text equals the old one.
Result<std::int64_t> update_segment_edit(Connection& conn, std::string_view job_id,
                                         std::int64_t segment_id, std::string_view text,
                                         std::string_view words_json) {
  auto updated = execute(conn,
                         "UPDATE segments SET text = ?3, words_json = ?4, edited = 1, "
                         "edit_version = edit_version + 1 WHERE id = ?1 AND job_id = ?2",
                         segment_id, job_id, text, words_json);
  if (!updated) return fail(updated.error().within(fmt::format("update segment {}", segment_id)));
  // An UPDATE that matches no row still succeeds, so a wrong segment or job id shows only in the
  // count.
  if (*updated == 0) {
    return fail(
        fmt::format("update_segment_edit: no row for job_id={} segment_id={}", job_id, segment_id));
  }
  auto version = query_int(conn, kReadVersion, segment_id, job_id);
  if (!version) return fail(version.error().within("read edit_version"));
  return version;
}

// One prepared statement serves the whole list. The offsets are stored as given, without a check
// against the text; an empty list still prepares the statement but changes nothing.
Status update_highlight_offsets(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                                const std::vector<HighlightOffsets>& highlights) {
  auto stmt = conn.prepare(
      "UPDATE highlights SET start_char = ?4, end_char = ?5 WHERE id = ?1 AND job_id = ?2 AND "
      "segment_id = ?3");
  if (!stmt) return fail(stmt.error().within("prepare update_highlight_offsets"));
  for (const HighlightOffsets& h : highlights) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the binds in every round.
    stmt->reset();
    stmt->bind(1, h.id)
        .bind(2, job_id)
        .bind(3, segment_id)
        .bind(4, h.start_char)
        .bind(5, h.end_char);
    if (auto done = stmt->run(); !done) {
      return fail(done.error().within(fmt::format("update_highlight_offsets {}", h.id)));
    }
  }
  return {};
}

// The segment is rewritten first, so an unknown segment fails before any highlight is moved. A
// failure at a later highlight also takes back the new text, which keeps text and offsets
// matching.
Result<std::int64_t> update_segment_tx(Connection& conn, const UpdateSegmentRequest& request) {
  auto tx = TRY(begin(conn, "update_segment tx"));
  auto version = TRY(update_segment_edit(conn, request.job_id, request.segment_id, request.text,
                                         request.words_json));
  TRY(update_highlight_offsets(conn, request.job_id, request.segment_id, request.highlights));
  TRY(commit(tx, "commit update_segment tx"));
  return version;
}

// The read-back of the version runs in the same transaction as the change, so that a failed
// read leaves the speaker unchanged instead of reporting a failure for a stored change.
Result<std::int64_t> update_segment_speaker_tx(Connection& conn,
                                               const UpdateSegmentSpeakerRequest& request) {
  auto tx = TRY(begin(conn, "update_segment_speaker tx"));
  // The key is written without comparing it to the stored one, so setting the same speaker again
  // still marks the segment edited and takes, say, version 3 to 4.
  auto updated = execute(conn,
                         "UPDATE segments SET speaker_key = ?3, edited = 1, edit_version = "
                         "edit_version + 1 WHERE id = ?1 AND job_id = ?2",
                         request.segment_id, request.job_id, request.speaker_key);
  if (!updated) {
    return fail(
        updated.error().within(fmt::format("update segment speaker {}", request.segment_id)));
  }
  if (*updated == 0) {
    return fail(fmt::format("update_segment_speaker: no row for job_id={} segment_id={}",
                            request.job_id, request.segment_id));
  }
  auto version = query_int(conn, kReadVersion, request.segment_id, request.job_id);
  if (!version) return fail(version.error().within("read edit_version"));
  TRY(commit(tx, "commit update_segment_speaker tx"));
  return version;
}

Result<SplitResult> split_segment_tx(Connection& conn, const SplitSegmentRequest& r) {
  auto tx = TRY(begin(conn, "split_segment tx"));
  // The right half keeps the meeting channel (`source`) of the segment it was cut from.
  auto left = conn.prepare("SELECT position, source FROM segments WHERE id = ?1 AND job_id = ?2");
  if (!left) return fail(left.error().within("read left position"));
  left->bind(1, r.left_id).bind(2, r.job_id);
  auto found = left->step();
  if (!found) return fail(found.error().within("read left position"));
  if (!*found) return fail(fmt::format("read left position: {}", kNoRows));
  // Position and source are copied out before the reset, because the row's columns can no longer
  // be read after it. The reset ends the read before the UPDATE below changes the same table.
  const std::int64_t position = left->get_int(0);
  const std::string source = left->get_text(1);
  left->reset();

  // Makes room directly after the left half. If it stands at 4, the segments at 5 and 6 go to 6
  // and 7, and the right half is inserted at the free position 5.
  if (auto pushed = execute(conn,
                            "UPDATE segments SET position = position + 1 WHERE job_id = ?1 AND "
                            "position > ?2",
                            r.job_id, position);
      !pushed) {
    return fail(pushed.error().within("push down positions"));
  }
  if (auto updated = rewrite_survivor(conn, r.job_id, r.left_id, r.left_text, r.left_words_json,
                                      r.left_end_seconds);
      !updated) {
    return fail(updated.error().within("update left"));
  }
  auto inserted =
      insert_segments(conn, r.job_id,
                      {{position + 1, r.right_start_seconds, r.right_end_seconds,
                        r.right_speaker_key, r.right_text, r.right_words_json, true, 1, source}});
  if (!inserted) return fail(inserted.error().cause.within("insert right"));
  // One row went in, so the first id is the right half's. Its version is reported as 1 without a
  // read, while the 0 for the left half is a placeholder filled in below.
  SplitResult result{inserted->front(), 0, 1};

  auto version = query_int(conn, kReadVersion, r.left_id, r.job_id);
  if (!version) return fail(version.error().within("read left edit_version"));
  result.left_edit_version = *version;

  auto highlights = TRY(segment_highlights(conn, r.left_id, "prepare split highlight query",
                                           "query split highlights", "collect split highlights"));
  // The right segment has to exist by now, since the moved highlights are stored under its new id.
  // The cut is the length of the left text as just stored, so no highlight left on that segment
  // reaches past its end, provided it fitted the old text.
  TRY(share_out_highlights(conn, r.job_id, result.right_id, utf16_length(r.left_text), highlights));
  TRY(commit(tx, "commit split tx"));
  return result;
}

Result<std::int64_t> merge_segments_tx(Connection& conn, const MergeSegmentsRequest& r) {
  auto tx = TRY(begin(conn, "merge_segments tx"));
  // Read before anything changes: the position is needed to close the gap after the right
  // segment's row has been deleted.
  auto right_position = query_int(conn, kReadPosition, r.right_id, r.job_id);
  if (!right_position) return fail(right_position.error().within("read right position"));
  // The left position itself is not used. The read is there so that a failure to find the left
  // segment ends the step before the rewrite.
  if (auto left = query_int(conn, kReadPosition, r.left_id, r.job_id); !left) {
    return fail(left.error().within("read left position"));
  }
  if (auto updated = rewrite_survivor(conn, r.job_id, r.left_id, r.merged_text, r.merged_words_json,
                                      r.merged_end_seconds);
      !updated) {
    return fail(updated.error().within("update merged left"));
  }
  auto highlights = TRY(segment_highlights(conn, r.right_id, "prepare merge highlight query",
                                           "query merge highlights", "collect merge highlights"));
  // The right text begins after the left text and the joiner. With a left length of 11 and a
  // joiner of 1, a right highlight at [0, 5) lands on [12, 17). Both lengths come from the request
  // and must be in UTF-16 units, like the offsets.
  const std::int64_t shift = r.left_text_len + r.joiner_len;
  for (const StoredHighlight& h : highlights) {
    TRY(insert_copy(conn, r.job_id, r.left_id, h.start_char + shift, h.end_char + shift, h,
                    "insert merged highlight"));
  }
  // Comes after the copying, so the highlights have been read and stored on the left segment
  // before the row they belonged to goes away.
  if (auto deleted =
          execute(conn, "DELETE FROM segments WHERE id = ?1 AND job_id = ?2", r.right_id, r.job_id);
      !deleted) {
    return fail(deleted.error().within("delete right"));
  }
  // Closes the gap at the right segment's old position: if it stood at 5, the segments at 6 and 7
  // move to 5 and 6.
  if (auto pulled = execute(conn,
                            "UPDATE segments SET position = position - 1 WHERE job_id = ?1 AND "
                            "position > ?2",
                            r.job_id, *right_position);
      !pulled) {
    return fail(pulled.error().within("pull up positions"));
  }
  auto version = query_int(conn, kReadVersion, r.left_id, r.job_id);
  if (!version) return fail(version.error().within("read merged edit_version"));
  TRY(commit(tx, "commit merge tx"));
  return version;
}

Result<std::int64_t> delete_across_segments_tx(Connection& conn,
                                               const DeleteAcrossSegmentsRequest& r) {
  auto tx = TRY(begin(conn, "delete_across_segments tx"));
  if (auto head = query_int(conn, kReadPosition, r.head_id, r.job_id); !head) {
    return fail(head.error().within("read head position"));
  }
  if (auto updated = rewrite_survivor(conn, r.job_id, r.head_id, r.merged_text, r.merged_words_json,
                                      r.merged_end_seconds);
      !updated) {
    return fail(updated.error().within("update head"));
  }
  // The head's old offsets refer to the text it had before the rewrite, so all its highlights go
  // rather than being shifted. The job is not named here because the head was read under it above.
  if (auto dropped = execute(conn, "DELETE FROM highlights WHERE segment_id = ?1", r.head_id);
      !dropped) {
    return fail(dropped.error().within("delete head highlights"));
  }
  auto remove = conn.prepare("DELETE FROM segments WHERE id = ?1 AND job_id = ?2");
  // A failed prepare counts only when there is something to delete. With an empty list the loop
  // below never touches `remove`, and the step goes on as a plain rewrite of the head.
  if (!remove && !r.removed_ids.empty()) {
    return fail(remove.error().within(fmt::format("delete segment {}", r.removed_ids.front())));
  }
  for (std::int64_t id : r.removed_ids) {
    remove->reset();
    remove->bind(1, id).bind(2, r.job_id);
    if (auto done = remove->run(); !done) {
      return fail(done.error().within(fmt::format("delete segment {}", id)));
    }
  }
  // The removed segments may have stood anywhere in the job, so a single shift would not do;
  // numbering again closes every gap at once.
  TRY(renumber_positions(conn, r.job_id));
  auto version = query_int(conn, kReadVersion, r.head_id, r.job_id);
  if (!version) return fail(version.error().within("read head edit_version"));
  TRY(commit(tx, "commit delete_across_segments tx"));
  return version;
}

Result<RestoredIds> restore_segments_tx(Connection& conn, const RestoreSegmentsRequest& r) {
  // Checked before the transaction begins, so an empty request does not touch the database.
  if (r.restored.empty()) return fail(ErrorCode::invalid_args, "restore segments: none given");
  auto tx = TRY(begin(conn, "restore_segments tx"));
  auto head = conn.prepare("SELECT position, source FROM segments WHERE id = ?1 AND job_id = ?2");
  if (!head) return fail(head.error().within("read head position"));
  head->bind(1, r.head_id).bind(2, r.job_id);
  auto found = head->step();
  if (!found) return fail(found.error().within("read head position"));
  if (!*found) return fail(ErrorCode::not_found, fmt::format("read head position: {}", kNoRows));
  const std::int64_t position = head->get_int(0);
  const std::string source = head->get_text(1);
  head->reset();

  const auto count = static_cast<std::int64_t>(r.restored.size());
  // Opens as many places after the head as there are segments to return. With the head at 2 and
  // three segments, the one at 3 moves to 6, leaving 3, 4 and 5 free.
  if (auto pushed = execute(conn,
                            "UPDATE segments SET position = position + ?3 WHERE job_id = ?1 AND "
                            "position > ?2",
                            r.job_id, position, count);
      !pushed) {
    return fail(pushed.error().within("push down positions"));
  }
  if (auto updated = rewrite_survivor(conn, r.job_id, r.head_id, r.head_text, r.head_words_json,
                                      r.head_end_seconds);
      !updated) {
    return fail(updated.error().within("update head"));
  }
  std::vector<NewSegment> rows;
  rows.reserve(r.restored.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const RestoredSegment& s = r.restored[static_cast<std::size_t>(i)];
    // The request's order becomes the order in the job: with the head at 2, element 0 gets
    // position 3 and element 1 gets 4. Each takes the head's source, because the request carries
    // none.
    rows.push_back({position + 1 + i, s.start_seconds, s.end_seconds, s.speaker_key, s.text,
                    s.words_json, true, 1, source});
  }
  auto inserted = insert_segments(conn, r.job_id, rows);
  if (!inserted) {
    return fail(inserted.error().cause.within(
        fmt::format("insert restored segment {}", inserted.error().row)));
  }
  // The head comes back as it was, its highlights too: any it got since the deletion lay in the
  // joined text.
  if (auto dropped = execute(conn, "DELETE FROM highlights WHERE segment_id = ?1", r.head_id);
      !dropped) {
    return fail(dropped.error().within("drop head highlights"));
  }
  std::vector<std::int64_t> highlight_ids;
  TRY(put_back_highlights(conn, r.job_id, r.head_id, r.head_text, r.head_highlights,
                          highlight_ids));
  for (std::size_t i = 0; i < r.restored.size(); ++i) {
    // Pairs the new id at `i` with the request's element at `i`, so the ids must come back in the
    // order of the rows handed in. The segments are inserted first because highlights are stored
    // under these ids.
    TRY(put_back_highlights(conn, r.job_id, (*inserted)[i], r.restored[i].text,
                            r.restored[i].highlights, highlight_ids));
  }
  auto version = query_int(conn, kReadVersion, r.head_id, r.job_id);
  if (!version) return fail(version.error().within("read head edit_version"));
  TRY(commit(tx, "commit restore_segments tx"));
  // The id lists are moved out only here, after the loop above has finished reading `inserted`.
  return RestoredIds{*version, std::move(*inserted), std::move(highlight_ids)};
}

}  // namespace tolvanmere::db
