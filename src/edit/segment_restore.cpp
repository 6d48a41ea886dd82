/*
 * Undoes a deletion across segments inside a single transaction. The head row is read for its
 * position and source, later rows are moved down to open a gap, the head gets its old content
 * back, and the removed segments are inserted into the gap. The head's new version is read last,
 * just before the commit, and returned with the ids of the new rows.
 */
#include "edit/segment_restore.hpp"

#include <fmt/format.h>

#include "db/transcript_writes.hpp"
#include "edit/statements.hpp"

namespace tolvanmere::edit {

Result<RestoredIds> restore_segments_tx(db::Connection& conn, const RestoreSegmentsRequest& r) {
  if (r.restored.empty()) return fail(ErrorCode::invalid_args, "restore segments: none given");
  auto tx = TRY(begin(conn, "restore_segments tx"));
  auto head = conn.prepare("SELECT position, source FROM segments WHERE id = ?1 AND job_id = ?2");
  if (!head) return fail(head.error().within("read head position"));
  head->bind(1, r.head_id).bind(2, r.job_id);
  auto found = head->step();
  if (!found) return fail(found.error().within("read head position"));
  // The lookup needs both the id and the job to match, so a head that belongs to another job is
  // also reported as not found.
  if (!*found) return fail(ErrorCode::not_found, fmt::format("read head position: {}", kNoRows));
  const std::int64_t position = head->get_int(0);
  const std::string source = head->get_text(1);
  // Position and source are already copied out; the reset ends the read before the same table is
  // updated.
  head->reset();

  const auto count = static_cast<std::int64_t>(r.restored.size());
  // With the head at position 4 and three segments to restore, rows at 5 and 6 move to 8 and 9,
  // leaving 5, 6 and 7 free for the inserts.
  if (auto pushed = execute(conn,
                            "UPDATE segments SET position = position + ?3 WHERE job_id = ?1 AND "
                            "position > ?2",
                            r.job_id, position, count);
      !pushed) {
    return fail(pushed.error().within("push down positions"));
  }
  // The version goes up and not back to its old value, so the undo counts as one more edit of the
  // head.
  if (auto updated =
          execute(conn,
                  "UPDATE segments SET text = ?1, words_json = ?2, end_seconds = ?3, "
                  "edited = 1, edit_version = edit_version + 1 WHERE id = ?4 AND "
                  "job_id = ?5",
                  r.head_text, r.head_words_json, r.head_end_seconds, r.head_id, r.job_id);
      !updated) {
    return fail(updated.error().within("update head"));
  }
  std::vector<db::NewSegment> rows;
  rows.reserve(r.restored.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const RestoredSegment& s = r.restored[static_cast<std::size_t>(i)];
    rows.push_back({position + 1 + i, s.start_seconds, s.end_seconds, s.speaker_key, s.text,
                    s.words_json, true, 1, source});
  }
  auto inserted = db::insert_segments(conn, r.job_id, rows);
  if (!inserted) {
    return fail(inserted.error().cause.within(
        fmt::format("insert restored segment {}", inserted.error().row)));
  }
  auto version = query_int(conn, "SELECT edit_version FROM segments WHERE id = ?1 AND job_id = ?2",
                           r.head_id, r.job_id);
  if (!version) return fail(version.error().within("read head edit_version"));
  TRY(commit(tx, "commit restore_segments tx"));
  return RestoredIds{*version, std::move(*inserted)};
}

}  // namespace tolvanmere::edit
