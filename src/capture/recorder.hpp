#pragma once
// The recorder of an audio recording: on a thread of its own it takes the microphone's and the
// system audio's chunks, mixes them into recording.wav (16 kHz mono 16-bit) with the system audio
// placed by when it was captured (stream_alignment.hpp), writes the system audio's activity
// beside it, sends level ticks, watches the microphone for a stall and the disk
// for its floor, and finishes its files when signalled. Its stop waits for the finish, bounded,
// so the files are complete before anything measures or hands them over.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/chunk_channel.hpp"
#include "capture/crosstalk_gate.hpp"
#include "capture/stream_alignment.hpp"
#include "capture/sysvad_detector.hpp"
#include "events/shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::capture {

inline constexpr std::uint64_t kDiskFloorBytes = 524'288'000;  // 500 MiB

struct RecorderTimings {
  std::chrono::milliseconds pass{100};
  std::chrono::milliseconds late_wait{50};
  std::chrono::milliseconds mic_stall{5000};
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds disk_check{2500};
  // No audio at all from any stream for this long stops the recording by itself.
  std::chrono::milliseconds capture_lost{30'000};
  // How much microphone audio waits for a system stream that is behind before the system's
  // part of it is written as silence.
  std::chrono::milliseconds system_wait{2000};
  std::uint64_t disk_floor = kDiskFloorBytes;
};

struct RecorderServices {
  std::shared_ptr<events::EventEmitter> events;  // may be null
  // Free bytes on the volume of the path, or why they are unknown.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  // Starts the automatic finalisation with its reason (for the user) and label (for the log).
  // Called at most once per recording.
  std::function<void(std::string reason, std::string label)> auto_stop;
};

struct RecorderInput {
  std::string recording_id;
  std::filesystem::path output_path;
  ChunkReceiver mic;
  ChunkReceiver system;
  bool has_system_audio = false;
  Clock::time_point started_at = Clock::now();
  CrosstalkSettings gate = CrosstalkSettings::from_env();
  SysVadSettings activity = SysVadSettings::from_env();
  AlignmentSettings alignment;
  bool write_raw = false;  // TOLVANMERE_CAPTURE_RAW=1 with system audio: recording.raw.wav
};

// The running recorder as its owner sees it.
class RecorderControl {
 public:
  // Ends the recording: the recorder drains what is queued, finishes its files and ends. A
  // signal given before the recorder waits is kept.
  void signal_stop();
  // Waits at most `limit` for the files to be finished; true when they are.
  bool wait_finished(std::chrono::milliseconds limit);
  // The recorder's failure, once it ended with one.
  std::optional<std::string> failure();

 private:
  friend class Recorder;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool finished_ = false;
  std::optional<std::string> failure_;
};

// Starts the recorder thread "tolvanmere-recorder". The mixed file is created before this
// returns: "create wav {path}: {cause}".
Result<std::shared_ptr<RecorderControl>> start_recorder(RecorderInput input,
                                                        RecorderServices services,
                                                        RecorderTimings timings = {});

// Free bytes for the user on the volume of `path` (or its nearest existing parent).
// "free space of {path}: {cause}".
Result<std::uint64_t> available_disk_space(const std::filesystem::path& path);

// The free space below which a meeting is recorded as audio instead of video: 10 GiB, or the
// whole number of bytes in TOLVANMERE_VIDEO_MIN_FREE_BYTES (tests on a fuller disk set it).
inline constexpr std::uint64_t kVideoMinFreeBytes = 10'737'418'240;
std::uint64_t video_min_free_bytes();

// "0 B", "1023 B", "1.0 KB", ..., "1024.0 TB": powers of 1024, one decimal.
std::string format_size_human(std::uint64_t bytes);

}  // namespace tolvanmere::capture
