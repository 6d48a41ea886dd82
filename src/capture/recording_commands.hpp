#pragma once
// The recording commands' bodies and the operations around a recording that need the library:
// the stop that hands a recording over as a meeting job, the automatic finalisation, the exit's
// finalisation and the start-up sweep of orphaned recordings. The library's side of the hand-over
// comes in as a function, so that the capture knows no job operations.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "capture/capture_state.hpp"
#include "db/db_state.hpp"
#include "settings/settings_state.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::capture {

// What the library gets of a finished recording.
struct FinishedRecording {
  std::string path;
  std::string recording_id;
  std::vector<std::string> meeting_apps;
  std::optional<std::string> folder_id;
  std::chrono::system_clock::time_point started_at;
};

// Hands a finished recording to the library as a job: the job's id (a new one, or the one that
// already holds the file).
using HandOver = std::function<asio::awaitable<Result<std::string>>(FinishedRecording)>;

// Recordings kept on disk whose hand-over to the library failed, waiting for another try.
struct PendingHandOvers;

// The application's recording state: the capture state and what the hand-over needs.
struct RecordingState {
  std::shared_ptr<CaptureState> capture;
  std::shared_ptr<db::DbState> db;
  HandOver hand_over;
  std::shared_ptr<PendingHandOvers> pending;
};

// Said when a stopped recording could not be handed to the library: for a full disk, and for
// any other cause. Either way the recording stays on disk and is tried again.
inline constexpr std::string_view kKeptForRoomText =
    "The disk is full: the recording is kept and goes into the library as soon as there is room.";
inline constexpr std::string_view kKeptForRetryText =
    "The recording is kept but could not be added to the library yet; it is tried again.";

// Builds the state; its recorder's automatic stops finalise through `hand_over` on the runtime.
std::shared_ptr<RecordingState> make_recording_state(CaptureServices services,
                                                     std::shared_ptr<db::DbState> db,
                                                     HandOver hand_over);

// The moment a recording of `duration_s` that ends now started (whole milliseconds).
std::chrono::system_clock::time_point recording_started_at(double duration_s);

// Stops the recording in progress, announces it and hands a non-empty file to the library.
// None when nothing was recording. `reason` goes into the log records.
asio::awaitable<std::optional<StoppedRecording>> finalize_recording(
    std::shared_ptr<RecordingState> state, std::string reason);

// Finalises `recording_id` unless another stop ended it first; announces the ingested job.
asio::awaitable<void> auto_finalize_recording(std::shared_ptr<RecordingState> state,
                                              std::string recording_id, std::string label);

// Hands every orphaned recording under `recordings_dir` to the library, oldest first.
asio::awaitable<void> sweep_orphan_recordings(std::shared_ptr<RecordingState> state,
                                              std::filesystem::path recordings_dir);

// ---- The recording commands ----

// The meeting applications the interface saw during a recording, for the job's name.
struct MeetingAppsHint {
  std::string recording_id;
  std::vector<std::string> apps;
};
struct FormatRequest {
  std::string format;
};

Result<MeetingAppsHint> read_meeting_apps(const nlohmann::ordered_json& value);
Result<StartRecordingRequest> read_start_request(const nlohmann::ordered_json& value);
Result<StartVideoRecordingRequest> read_video_request(const nlohmann::ordered_json& value);
Result<FormatRequest> read_format_request(const nlohmann::ordered_json& value);

asio::awaitable<Result<StartRecordingReply>> start_recording(std::shared_ptr<RecordingState> state,
                                                             StartRecordingRequest request);
asio::awaitable<Result<StartRecordingReply>> start_video_recording(
    std::shared_ptr<RecordingState> state, std::shared_ptr<settings::SettingsState> settings,
    StartVideoRecordingRequest request);
// An empty recording is deleted, not handed over; the apps of `hint` count only for the recording
// it names.
asio::awaitable<Result<StoppedRecording>> stop_recording(std::shared_ptr<RecordingState> state,
                                                         std::optional<MeetingAppsHint> hint);
asio::awaitable<Status> cancel_recording(std::shared_ptr<RecordingState> state);
asio::awaitable<std::optional<ActiveRecordingInfo>> active_recording(
    std::shared_ptr<RecordingState> state);

struct InputDeviceInfo {
  std::string name;
  bool is_default = false;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::uint16_t channels = 0;
};
TOLVANMERE_JSON_RECORD(InputDeviceInfo, name, is_default, min_sample_rate, max_sample_rate,
                       channels)

// The default device first, then by name.
asio::awaitable<Result<std::vector<InputDeviceInfo>>> list_input_devices(
    std::shared_ptr<RecordingState> state);

inline constexpr std::string_view kInputVolumeUnsupported =
    "input volume control is not supported on this platform";

struct AudioRouting {
  std::string output_device_name;
  bool looks_like_headphones = false;
};
TOLVANMERE_JSON_RECORD(AudioRouting, output_device_name, looks_like_headphones)

asio::awaitable<AudioRouting> audio_routing(std::shared_ptr<RecordingState> state);

asio::awaitable<std::optional<std::string>> get_mic_device(
    std::shared_ptr<settings::SettingsState> settings);
asio::awaitable<Status> set_mic_device(std::shared_ptr<settings::SettingsState> settings,
                                       std::optional<std::string> device);

struct FreeSpace {
  std::uint64_t free_bytes = 0;
  std::string free_human;
  std::uint64_t threshold_bytes = 0;
  std::string threshold_human;
  std::string data_dir;
};
TOLVANMERE_JSON_RECORD(FreeSpace, free_bytes, free_human, threshold_bytes, threshold_human,
                       data_dir)

// Of the data directory's volume, against the room a video recording needs.
asio::awaitable<Result<FreeSpace>> get_free_space();

struct VideoFormatSupport {
  bool platform_supported = false;
  std::string reason;
};
TOLVANMERE_JSON_RECORD(VideoFormatSupport, platform_supported, reason)

VideoFormatSupport video_format_support();

struct RecordingFormat {
  std::string format;
  bool downgraded = false;
  std::optional<std::string> downgrade_reason;
  std::uint64_t free_bytes = 0;
  std::string free_human;
  std::uint64_t threshold_bytes = 0;
};
TOLVANMERE_JSON_RECORD(RecordingFormat, format, downgraded, downgrade_reason, free_bytes,
                       free_human, threshold_bytes)

// "video" falls back to "audio" while the data directory has less room than a video needs.
asio::awaitable<RecordingFormat> get_meeting_recording_format(
    std::shared_ptr<settings::SettingsState> settings);
asio::awaitable<Result<RecordingFormat>> set_meeting_recording_format(
    std::shared_ptr<settings::SettingsState> settings, FormatRequest request);

}  // namespace tolvanmere::capture
