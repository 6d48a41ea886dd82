#pragma once
// The assistant host: the library operations the assistant tools use, each run as a database
// task on the blocking pool. Tests put a real library behind it; a host built before the
// library is open answers every operation with kStillStarting.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <functional>
#include <nlohmann/json.hpp>
#include "assistant/audio_check.hpp"
#include "assistant/edit_store.hpp"
#include "assistant/meeting_library.hpp"
#include "db/db_state.hpp"
#include "db/folders.hpp"
#include "db/jobs.hpp"
#include "db/preps.hpp"
#include "db/segments.hpp"
#include "search/hybrid_search.hpp"
#include "search/library_search.hpp"
#include "util/hook_check.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

inline constexpr std::string_view kStillStarting =
    "Vornik is still starting; try again in a moment.";

struct JobListRow {
  db::JobRow job;
  std::int64_t segment_count = 0;
};

struct JobDetail {
  db::JobRow job;
  std::vector<db::SegmentRow> segments;
};

struct UpcomingPrep {
  db::MeetingPrep prep;
  std::uint64_t file_count = 0;
};

struct RecordedMeeting {
  db::JobRow job;
  bool has_user_notes = false;
};

struct HighlightSpan {
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
};

struct MeetingListing {
  std::vector<UpcomingPrep> upcoming;
  std::vector<RecordedMeeting> recorded;
};

class AssistantHost {
 public:
  virtual ~AssistantHost() = default;
  virtual asio::awaitable<Result<std::vector<db::Folder>>> list_folders() = 0;
  // Every job but the built-in help documents, newest first.
  virtual asio::awaitable<Result<std::vector<JobListRow>>> list_jobs() = 0;
  // "job not found: {id}" when there is no such job.
  virtual asio::awaitable<Result<JobDetail>> get_job(std::string id) = 0;
  // Never downloads a model: without the search model the hits match words only.
  virtual asio::awaitable<Result<std::vector<search::LibrarySearchHit>>> search(
      search::LibrarySearchRequest request) = 0;
  // Whether searches also go by meaning (the search model is installed).
  virtual bool meaning_search_ready() { return true; }
  // Preps no job is linked to (planned time ascending, unplanned last), and up to `rows`
  // meeting recordings, newest first (only those waiting for follow-up when asked).
  virtual asio::awaitable<Result<MeetingListing>> list_meetings(bool waiting_only,
                                                                std::uint32_t rows) = 0;

  // ---- Transcribing, one meeting, preps and meeting notes (meeting_store.hpp) ----
  // The id of the job the enqueue request (the interface's enqueue_job record) made.
  virtual asio::awaitable<Result<std::string>> enqueue(nlohmann::ordered_json request) = 0;
  virtual asio::awaitable<Status> mark_made_by_assistant(std::string job_id,
                                                         std::string client) = 0;
  virtual asio::awaitable<Result<MeetingLookup>> get_meeting(std::string id) = 0;
  virtual asio::awaitable<MeetingWrite<db::MeetingPrep>> store_prep(
      db::SavePrep prep, std::optional<std::string> base_version, std::string made_by) = 0;
  // The number of candidate terms found in the linked document.
  virtual asio::awaitable<Result<std::size_t>> link_prep_file(std::string prep_id,
                                                              std::string path) = 0;
  virtual asio::awaitable<MeetingWrite<std::string>> save_meeting_notes(std::string job_id,
                                                                        std::string base_version,
                                                                        std::string markdown,
                                                                        std::string client) = 0;
  virtual asio::awaitable<MeetingWrite<std::string>> save_user_notes(std::string job_id,
                                                                     std::string base_version,
                                                                     std::string markdown,
                                                                     bool append,
                                                                     std::string client) = 0;
  virtual asio::awaitable<MeetingWrite<SavedContext>> save_context(std::string id,
                                                                   std::string base_version,
                                                                   std::string markdown,
                                                                   std::string client) = 0;
  // ---- Assistant edits, highlights and speaker names; each emits "assistant-edits-changed"
  // after it changed the library.
  // The vocabulary terms that apply to the job (job, folder, global).
  virtual asio::awaitable<Result<std::vector<std::string>>> list_vocabulary(std::string job_id) = 0;
  virtual asio::awaitable<Result<CommitAnswer>> store_edits(EditBatch batch,
                                                            std::vector<GatedEdit> edits) = 0;
  // What the recording says in each cut (audio_recheck.hpp), one text per cut in cut order.
  virtual asio::awaitable<Result<std::vector<std::string>>> recheck_audio(
      db::JobRow job, std::vector<AudioCheckRequest> cuts) = 0;
  // Nothing when added, else the transcript's current version (stale: nothing added).
  virtual asio::awaitable<Result<std::optional<std::string>>> add_highlights(
      std::string job_id, std::string base_version, std::string color,
      std::optional<std::string> note, std::vector<HighlightSpan> spans) = 0;
  // False when a speaker no longer had the expected name: nothing was renamed.
  virtual asio::awaitable<Result<bool>> rename_speakers(
      std::string job_id, std::vector<std::pair<std::string, std::string>> speakers,
      std::string new_name) = 0;
};

// What the host reaches through modules above it: queueing a transcription, reading a
// document into a prep and hearing the audio again on the speech engine. An absent action
// answers kStillStarting; an absent audio check kNoAudioCheck.
struct HostActions {
  std::function<asio::awaitable<Result<std::string>>(nlohmann::ordered_json request)> enqueue;
  std::function<asio::awaitable<Result<std::size_t>>(std::string prep_id, std::string path)>
      attach_prep_file;
  std::function<asio::awaitable<Result<std::vector<std::string>>>(
      db::JobRow job, std::vector<AudioCheckRequest> cuts)>
      recheck_audio;

  Status validate() const {
    return util::hooks_status("assistant host actions",
                              util::unset_hooks({{"enqueue", bool(enqueue)},
                                                 {"attach_prep_file", bool(attach_prep_file)},
                                                 {"recheck_audio", bool(recheck_audio)}}));
  }
};

inline constexpr std::string_view kNoAudioCheck =
    "no speech engine is available to re-hear the audio";

// The host over the application's library; `search.db` may be null while the program starts.
std::shared_ptr<AssistantHost> make_library_host(search::SearchServices services,
                                                 HostActions actions = {});

}  // namespace tolvanmere::assistant
