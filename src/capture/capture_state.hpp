#pragma once
// The recording in progress: one at a time. Start opens the microphone (and, when asked, the
// computer's own audio) and the recorder; stop ends the capture, waits for the recorder to
// finish its files and measures them; the commands layer announces the stop and hands the file
// to the library. Calls block (up to the capture threads' 5 s start-up answer), so the commands
// run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/capture_error.hpp"
#include "capture/capture_threads.hpp"
#include "capture/recorder.hpp"
#include "capture/screen_recording.hpp"
#include "events/shell.hpp"
#include "platform/audio_devices.hpp"
#include "util/hook_check.hpp"
#include "util/json_record.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {

inline constexpr std::string_view kDictationHoldsMicrophone =
    "Voice dictation is active. Press Esc on the dictation widget (or wait for it to finish) "
    "before starting a recording.";
inline constexpr std::string_view kDictationBlocksScreenRecording =
    "Voice dictation is active. Press Esc on the dictation widget before starting a recording.";

struct StartRecordingRequest {
  std::optional<std::string> mic_device;
  bool include_system_audio = false;
};

struct StartVideoRecordingRequest {
  std::optional<std::uint32_t> meeting_pid;
  bool include_mic = true;
  std::optional<std::string> meeting_label;
};

struct StartRecordingReply {
  std::string recording_id;
  std::string output_path;
  std::optional<std::string> mic_device;
  bool system_audio = false;
};
TOLVANMERE_JSON_RECORD(StartRecordingReply, recording_id, output_path, mic_device, system_audio)

struct StoppedRecording {
  std::string recording_id;
  std::string output_path;
  double duration_s = 0;
  std::uint64_t bytes_written = 0;
  std::optional<std::string> job_id;
};
TOLVANMERE_JSON_RECORD(StoppedRecording, recording_id, output_path, duration_s, bytes_written,
                       job_id)

struct ActiveRecordingInfo {
  std::string recording_id;
  std::string output_path;
  std::uint64_t elapsed_ms = 0;
};
TOLVANMERE_JSON_RECORD(ActiveRecordingInfo, recording_id, output_path, elapsed_ms)

struct CaptureServices {
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<events::EventEmitter> events;  // may be null
  // The recordings directory, or why it is unknown.
  std::function<Result<std::filesystem::path>()> recordings_dir;
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space =
      available_disk_space;
  // The process-wide recording flag and keep-awake request.
  std::function<void(bool)> recording_active;
  // Starts the automatic finalisation of `recording_id`; the recorder calls it at most once.
  std::function<void(std::string recording_id, std::string label)> auto_finalize;
  RecorderTimings timings;
  // A dictation holds the microphone; a recording is refused meanwhile.
  std::function<bool()> microphone_claimed;
  // How long a stop waits for the recorder to finish its files.
  std::chrono::milliseconds finish_limit{5000};
  // Screen recordings: the converter (empty: ffmpeg, found as the media layer does), the X
  // display (empty: $DISPLAY) and the monitor's periods and limits.
  std::optional<std::filesystem::path> converter;
  std::optional<std::string> display;
  ScreenTimings screen_timings;

  Status validate() const {
    return util::hooks_status(
        "capture services", util::unset_hooks({{"audio", bool(audio)},
                                               {"recordings_dir", bool(recordings_dir)},
                                               {"free_space", bool(free_space)},
                                               {"recording_active", bool(recording_active)},
                                               {"auto_finalize", bool(auto_finalize)},
                                               {"microphone_claimed", bool(microphone_claimed)}}));
  }
};

// True for a file that holds no more than its header: 44 bytes for ".wav" (any letter case),
// 2048 for any other file.
bool recording_is_empty(std::string_view output_path, std::uint64_t bytes_written);

class CaptureState {
 public:
  explicit CaptureState(CaptureServices services);
  ~CaptureState();

  Result<StartRecordingReply> start_recording(const StartRecordingRequest& request);
  // A screen recording into recording.mp4, at most `max_height` lines high, with whatever audio
  // sources start.
  Result<StartRecordingReply> start_video_recording(const StartVideoRecordingRequest& request,
                                                    std::uint32_t max_height);
  // Ends the capture, waits (bounded) for the recorder's files, measures and forgets the
  // recording. "no recording is in progress" when none runs or its stop has begun.
  Result<StoppedRecording> stop_active_recording();
  std::optional<ActiveRecordingInfo> active_recording_info();

  const CaptureServices& services() const { return services_; }

 private:
  struct Active;
  Result<StoppedRecording> stop_screen_recording();
  std::mutex mutex_;
  std::unique_ptr<Active> active_;
  CaptureServices services_;
};

// What a recording writes beside its audio file, as the extension that replaces the audio's.
inline constexpr const char* kRecordingCompanionExtensions[] = {vad::kSysVadExtension, "raw.wav",
                                                                "journal"};

// Deletes a cancelled or empty recording's file and the files written beside it, then its
// folder when that is empty. The error names the file that could not be deleted.
Status delete_cancelled_recording(const std::filesystem::path& output_path);

}  // namespace tolvanmere::capture
