/*
 * Changes a job's speaker rows and, when two speakers are merged, the segments that refer to them
 * by key. Merging takes several statements and runs in its own transaction; the other changes are
 * single statements that open none. Failures are wrapped with the step and the key concerned.
 */
#include "db/speaker_edits.hpp"

#include <fmt/format.h>

#include "db/statements.hpp"

namespace tolvanmere::db {
namespace {

// Counts cross the command boundary as unsigned 32-bit values: the low 32 bits.
std::uint32_t low_bits(std::int64_t count) {
  // A count of 4294967297 would come out as 1; counts below 2^32 pass unchanged.
  return static_cast<std::uint32_t>(count);
}

// "{role} speaker_key={key} not found in job_id={job}" when the job has no such speaker row.
Status require_speaker(Connection& conn, std::string_view job_id, std::string_view key,
                       std::string_view role) {
  auto count = query_int(
      conn, "SELECT COUNT(*) FROM speakers WHERE job_id = ?1 AND speaker_key = ?2", job_id, key);
  if (!count) return fail(count.error().within(fmt::format("check {} speaker", role)));
  // Without this check an unknown key would go unnoticed, because the statements of the merge
  // succeed even when they match no row.
  if (*count == 0) {
    return fail(
        ErrorCode::not_found,
        fmt::format("merge_speakers: {} speaker_key={} not found in job_id={}", role, key, job_id));
  }
  return {};
}

}  // namespace

Error reassign_segments_error(std::string_view src, std::string_view dst, const Error& cause) {
  return cause.within(fmt::format("reassign segments {} → {}", src, dst));
}

Error delete_src_speaker_error(std::string_view src, const Error& cause) {
  return cause.within(fmt::format("delete src speaker {}", src));
}

Error commit_merge_speakers_error(const Error& cause) {
  return cause.within("commit merge_speakers tx");
}

Result<std::uint32_t> merge_speakers_tx(Connection& conn, std::string_view job_id,
                                        std::string_view src, std::string_view dst) {
  // With equal keys the update would leave the segments where they are and the delete would then
  // remove the very speaker they use.
  if (src == dst) return fail(fmt::format("merge_speakers: src and dst are the same ({})", src));
  auto tx = TRY(begin(conn, "merge_speakers tx"));
  TRY(require_speaker(conn, job_id, src, "src"));
  TRY(require_speaker(conn, job_id, dst, "dst"));
  // Segments move before the speaker row is deleted, so none is left pointing at a removed key.
  // Each moved segment counts as edited and its version goes up by one.
  auto moved = execute(conn,
                       "UPDATE segments SET speaker_key = ?3, edited = 1, edit_version = "
                       "edit_version + 1 WHERE job_id = ?1 AND speaker_key = ?2",
                       job_id, src, dst);
  if (!moved) return fail(reassign_segments_error(src, dst, moved.error()));
  auto removed =
      execute(conn, "DELETE FROM speakers WHERE job_id = ?1 AND speaker_key = ?2", job_id, src);
  if (!removed) return fail(delete_src_speaker_error(src, removed.error()));
  // Commits directly instead of through the `commit` helper, so that the failure text comes from
  // `commit_merge_speakers_error`.
  if (auto done = tx.commit(); !done) return fail(commit_merge_speakers_error(done.error()));
  return low_bits(*moved);
}

Result<std::uint32_t> prune_orphan_speakers_row(Connection& conn, std::string_view job_id) {
  // Removes the speakers that no segment of the job uses. A job without segments loses all its
  // speakers, and finding nothing to remove gives 0, not an error.
  auto removed = execute(conn,
                         "DELETE FROM speakers WHERE job_id = ?1 AND speaker_key NOT IN ( SELECT "
                         "DISTINCT speaker_key FROM segments WHERE job_id = ?1 )",
                         job_id);
  if (!removed) {
    return fail(removed.error().within(fmt::format("prune orphan speakers for job {}", job_id)));
  }
  return low_bits(*removed);
}

Status add_speaker_row(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                       std::string_view display_name, const std::optional<std::string>& color) {
  // A plain insert: it does not update a speaker that is already there. The colour is passed on as
  // an optional, so it may be absent.
  auto added = execute(conn,
                       "INSERT INTO speakers (job_id, speaker_key, display_name, color) VALUES "
                       "(?1, ?2, ?3, ?4)",
                       job_id, speaker_key, display_name, color);
  if (!added) return fail(added.error().within(fmt::format("add speaker {}", speaker_key)));
  return {};
}

Status rename_speaker_row(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                          std::string_view display_name) {
  auto renamed =
      execute(conn, "UPDATE speakers SET display_name = ?3 WHERE job_id = ?1 AND speaker_key = ?2",
              job_id, speaker_key, display_name);
  if (!renamed) return fail(renamed.error().within(fmt::format("rename speaker {}", speaker_key)));
  // Zero rows means that the job has no such speaker, which the UPDATE alone would not report.
  // Segments need no change on a rename, since they hold the key and `load_job_segments` looks the
  // name up.
  if (*renamed == 0) {
    return fail(
        fmt::format("rename_speaker: no row for job_id={} speaker_key={}", job_id, speaker_key));
  }
  return {};
}

}  // namespace tolvanmere::db
