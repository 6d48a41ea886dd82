#pragma once
// Recordings left behind when the application ended between capture and hand-over: a folder
// under the recordings directory whose media holds more than a header and that no job points to.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::capture {

struct OrphanRecording {
  std::string recording_id;  // the folder's name
  std::filesystem::path media_path;
  std::chrono::system_clock::time_point modified;
};

// Media names looked for in each folder, in this order.
inline constexpr const char* kRecordingMediaNames[] = {"recording.wav", "recording.mov",
                                                       "recording.mp4"};

// The screen recordings that a crash left with a journal of their sound (the files to complete
// from it before anything else looks at them). The folder of `active_id` is left alone.
std::vector<std::filesystem::path> scan_unfinished_recordings(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id);

// Oldest first. `has_job` answers whether a job holds the path; its failure skips the folder
// (logged). The folder of `active_id` is left alone.
std::vector<OrphanRecording> scan_orphan_recordings(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id,
    const std::function<Result<bool>(const std::string& path)>& has_job);

// The folders that discarded recordings left behind: they hold only the files a recording
// writes, none with audio beyond its header, and no job holds their media (a failed lookup
// keeps the folder). The folder of `active_id` is left alone.
std::vector<std::filesystem::path> scan_recording_leftovers(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id,
    const std::function<Result<bool>(const std::string& path)>& has_job);

}  // namespace tolvanmere::capture
