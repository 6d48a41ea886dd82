#pragma once
// The hand-over of a finished meeting recording to the library: a transcription job named after
// the recording's prep, its note draft's heading or the meeting application, carrying the prep's
// language, hotwords and folder, linked to the prep and marked for the assistant's follow-up when
// the user allowed it; and the recording state that hands its recordings over this way.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "capture/recording_commands.hpp"
#include "db/preps.hpp"
#include "jobs/job_operations.hpp"

namespace tolvanmere::jobs {

// The job name: "{date} - {prep title}", "{date} - {draft heading}", "{date} - Meeting - {app}"
// or "{date} - Meeting", `date_text` as "2025/03/14 09:05".
std::string meeting_job_name(std::string_view date_text, const std::optional<db::MeetingPrep>& prep,
                             const std::optional<std::string>& draft,
                             const std::vector<std::string>& meeting_apps);

// "%Y/%m/%d %H:%M" in the local time zone.
std::string meeting_date_text(std::chrono::system_clock::time_point at);

// The request the ingest enqueues; reads the draft and the prep under the database mutex.
Result<EnqueueJobRequest> build_meeting_request(db::Connection& conn,
                                                const capture::FinishedRecording& input);

// Enqueues the job and links it, and registers the job's meeting notice; the new (or already
// existing) job's id.
asio::awaitable<Result<std::string>> meeting_ingest(capture::FinishedRecording input,
                                                    JobServices services);

// The recording state's hand-over: a stopped recording becomes a meeting job through `jobs`.
struct MeetingHandOver {
  JobServices jobs;
  asio::awaitable<Result<std::string>> operator()(capture::FinishedRecording recording) const {
    return meeting_ingest(std::move(recording), jobs);
  }
};

// The recording state whose stopped recordings become meeting jobs through `jobs`.
std::shared_ptr<capture::RecordingState> make_recording_state(capture::CaptureServices services,
                                                              JobServices jobs);

}  // namespace tolvanmere::jobs
