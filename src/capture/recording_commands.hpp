#pragma once
// The recording commands and the operations around them that need the library: the stop that
// hands a recording over as a meeting job, the automatic finalisation, the exit's finalisation
// and the start-up sweep of orphaned recordings.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "capture/capture_state.hpp"
#include "commands/job_operations.hpp"

namespace tolvanmere::commands {

// Recordings kept on disk whose hand-over to the library failed, waiting for another try.
struct PendingHandOvers;

// The application's recording state: the capture state and what the hand-over needs.
struct RecordingState {
  std::shared_ptr<capture::CaptureState> capture;
  JobServices jobs;
  std::shared_ptr<PendingHandOvers> pending;
};

// Said when a stopped recording could not be handed to the library: for a full disk, and for
// any other cause. Either way the recording stays on disk and is tried again.
inline constexpr std::string_view kKeptForRoomText =
    "The disk is full: the recording is kept and goes into the library as soon as there is room.";
inline constexpr std::string_view kKeptForRetryText =
    "The recording is kept but could not be added to the library yet; it is tried again.";

// Builds the state; its recorder's automatic stops finalise through `jobs` on the runtime.
std::shared_ptr<RecordingState> make_recording_state(capture::CaptureServices services,
                                                     JobServices jobs);

// Stops the recording in progress, announces it and hands a non-empty file to the library.
// None when nothing was recording. `reason` goes into the log records.
asio::awaitable<std::optional<capture::StoppedRecording>> finalize_recording(
    std::shared_ptr<RecordingState> state, std::string reason);

// Finalises `recording_id` unless another stop ended it first; announces the ingested job.
asio::awaitable<void> auto_finalize_recording(std::shared_ptr<RecordingState> state,
                                              std::string recording_id, std::string label);

// Hands every orphaned recording under `recordings_dir` to the library, oldest first.
asio::awaitable<void> sweep_orphan_recordings(std::shared_ptr<RecordingState> state,
                                              std::filesystem::path recordings_dir);

}  // namespace tolvanmere::commands
