#pragma once
// The library writes of a job run: the running mark before any work, the stored transcript
// (speakers, segments, detected language and 'done' in one transaction) at the end, and the
// final 'error' or 'cancelled' status of a failed run. Every final status is written only while
// the job is still open, so a job cancelled or deleted meanwhile stays so.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "db/job_enqueue.hpp"
#include "db/job_status.hpp"
#include "db/sqlite.hpp"
#include "media/probe.hpp"
#include "runtime/cancel_token.hpp"
#include "transcript/segment.hpp"
#include "util/result.hpp"

namespace tolvanmere::pipeline {

using transcript::TranscriptSegment;

using runtime::CancelToken;

inline constexpr std::string_view kCancelledText = "cancelled";

// "job {id} was deleted while it ran".
std::string job_deleted_text(std::string_view job_id);

using transcript::default_speaker_label;

// Deletes the job's segments and word reviews and inserts the list with positions 0, 1, ... in
// list order. Runs inside the caller's transaction. Texts: "delete old segments: {}", "clear word
// reviews: {}", "prepare segment insert: {}", "insert segment {}: {}".
Status replace_job_segments(db::Connection& conn, std::string_view job_id,
                            const std::vector<TranscriptSegment>& segments);

// One row per key; a key the job already has keeps its row and display name. Texts: "prepare
// speaker insert: {}", "insert speaker {}: {}".
Status ensure_speakers(db::Connection& conn, std::string_view job_id,
                       const std::vector<std::string>& speaker_keys);

// "set_detected_language {id}: {}".
using db::set_detected_language;

// 'done' with the duration and profile where given (absent keeps the stored value) and
// updated_at = finished_at = now, only while the job is 'running'. "mark job done {id}: {}";
// false when the job was no longer running.
Result<bool> mark_job_done(db::Connection& conn, std::string_view job_id,
                           std::optional<double> duration_s,
                           std::optional<std::string> pipeline_profile);

struct PersistRequest {
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> pipeline_profile;
  std::optional<std::string> detected_language;
  std::vector<std::string> speaker_keys;
  double duration_s = 0;
  // Pictures without sound: the job is marked so, and as a video.
  bool no_audio_stream = false;
};

// The body of the database task: inside one transaction, checks that the job is still running
// ("cancelled" when it was cancelled, the deleted text when its row is gone), then writes the
// speakers, the segments, the language and 'done'; any failure rolls everything back.
Status persist_transcript_locked(db::Connection& conn, std::string_view job_id,
                                 const PersistRequest& request);

// "cancelled" when the token is set; success without writing for a job without id; otherwise
// terminal punctuation (TOLVANMERE_TERMINAL_PUNCT) and the transaction above on the blocking
// pool ("join db work: {}" when the task itself fails).
asio::awaitable<Status> persist_transcript(db::DbState& db, std::optional<std::string> job_id,
                                           const CancelToken& cancel, PersistRequest request);

// The running mark: 'running' with the error columns cleared, for a job that is queued (or
// already running). Never creates a row: a missing job fails with the deleted text, a job
// cancelled meanwhile with "cancelled". Text: "mark job running {id}: {}".
Status mark_running_locked(db::Connection& conn, std::string_view job_id);
asio::awaitable<Status> mark_running_task(db::DbState& db, std::string job_id);
// Records whether the job's media holds a film ('video') or sound alone ('audio'), from its probe.
asio::awaitable<Status> record_media_kind(db::DbState& db, std::string job_id,
                                          const media::MediaProbe& probe);
// Stores what the run did about its file as it read it on the project (db::kSourceNoticeKey), or
// takes an earlier run's notice away for none.
asio::awaitable<Status> record_source_notice(db::DbState& db, std::string job_id,
                                             std::optional<std::string> notice);

// The worker's claim of a job it took from the queue: 'running' with the error columns cleared,
// written only while the job is still 'queued'. False, writing nothing, when it is not: a job
// queued twice (start-up recovery and a retry, say) runs once. A missing job fails with the deleted
// text. Text: "claim job {id}: {}".
Result<bool> claim_queued_job_locked(db::Connection& conn, std::string_view job_id);

// 'error' with the code "pipeline", the error's text and its own code, only while the job is
// queued or running. "mark job error {id}: {}".
Status mark_job_error(db::Connection& conn, std::string_view job_id, const Error& error);
// 'cancelled', only while the job is queued or running. "mark job cancelled {id}: {}".
Status mark_job_cancelled_if_open(db::Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::pipeline
