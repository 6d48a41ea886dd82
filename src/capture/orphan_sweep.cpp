/*
 * Reads the recordings directory, one folder per recording, and reports what earlier runs left in
 * it; nothing here deletes or changes a file. Of three separate scans, one finds journals of
 * screen recordings, one finds folders without audio, and one finds media with audio that no job
 * holds. They decide by file names and sizes and by the caller's has_job, and a failed lookup or
 * size query leaves the folder out of the result.
 */
#include "capture/orphan_sweep.hpp"

#include <algorithm>

#include "capture/audio_journal.hpp"
#include "capture/capture_state.hpp"
#include "util/log.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::app::orphan_sweep";

// The first name that exists and is no directory wins, so the order of kRecordingMediaNames
// decides when a folder holds several.
std::optional<std::filesystem::path> media_in(const std::filesystem::path& folder) {
  for (const char* name : kRecordingMediaNames) {
    std::error_code ec;
    auto path = folder / name;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) return path;
  }
  return std::nullopt;
}

// An unreadable time becomes the fallback, the moment the scan began, which sorts that recording
// among the newest instead of losing it.
std::chrono::system_clock::time_point modified_at(const std::filesystem::path& path,
                                                  std::chrono::system_clock::time_point fallback) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return fallback;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time));
}

// A folder a discarded recording left behind: it holds only what a recording writes, none of it
// audio beyond a header.
bool holds_no_audio(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return false;
  // An empty folder ends with this still false and is not reported.
  bool any = false;
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    // is_regular_file follows links, so a link has to be refused by its own test.
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) return false;
    const std::string name = entry.path().filename().string();
    bool known = false;
    for (const char* media : kRecordingMediaNames) {
      // For recording.wav this gives recording.raw.wav and recording.journal; the three media
      // names share a stem, so each gives the same companions.
      auto companion = [&](const char* extension) {
        return std::filesystem::path(media).replace_extension(extension).string() == name;
      };
      if (name == media || companion("raw.wav") || companion("journal")) {
        // The raw copy and the journal are measured as the media are, by name and size.
        const auto size = entry.file_size(entry_ec);
        if (entry_ec || !recording_is_empty(name, size)) return false;
        known = true;
      } else if (companion(vad::kSysVadExtension)) {
        // The activity file is accepted at whatever size, since it holds no audio.
        known = true;
      }
    }
    // One unknown file, such as a note somebody put there, keeps the whole folder out of the
    // result.
    if (!known) return false;
    any = true;
  }
  return any;
}

// The recordings' folders (no links), but the one of `active_id`.
std::vector<std::filesystem::path> recording_folders(const std::filesystem::path& recordings_dir,
                                                     const std::optional<std::string>& active_id) {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  std::filesystem::directory_iterator entries(recordings_dir, ec);
  if (ec) return folders;
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) continue;
    if (active_id && entry.path().filename() == *active_id) continue;
    folders.push_back(entry.path());
  }
  return folders;
}

}  // namespace

std::vector<std::filesystem::path> scan_unfinished_recordings(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id) {
  std::vector<std::filesystem::path> found;
  for (const auto& folder : recording_folders(recordings_dir, active_id)) {
    const auto video = folder / "recording.mp4";
    std::error_code ec;
    // The journal alone decides; the video's path is returned whether or not that file exists.
    if (std::filesystem::is_regular_file(journal_path_for(video), ec)) found.push_back(video);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::filesystem::path> scan_recording_leftovers(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id,
    const std::function<Result<bool>(const std::string& path)>& has_job) {
  std::vector<std::filesystem::path> found;
  for (const auto& folder : recording_folders(recordings_dir, active_id)) {
    if (!holds_no_audio(folder)) continue;
    bool held = false;
    // Asked for each name, present or not, because a job may hold a path whose file is gone.
    for (const char* media : kRecordingMediaNames) {
      auto job = has_job((folder / media).string());
      if (!job || *job) {
        held = true;  // a failed lookup keeps the folder too
        break;
      }
    }
    if (!held) found.push_back(folder);
  }
  return found;
}

std::vector<OrphanRecording> scan_orphan_recordings(
    const std::filesystem::path& recordings_dir, const std::optional<std::string>& active_id,
    const std::function<Result<bool>(const std::string& path)>& has_job) {
  const auto scan_began = std::chrono::system_clock::now();
  std::vector<OrphanRecording> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(recordings_dir, ec);
  if (ec) {
    log::debug(kTarget, "orphan sweep: no recordings directory to scan", {{"error", ec.message()}});
    return found;
  }
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec)) continue;
    std::string id = entry.path().filename().string();
    auto media = media_in(entry.path());
    if (!media) continue;
    auto size = std::filesystem::file_size(*media, entry_ec);
    if (entry_ec || recording_is_empty(media->string(), size)) continue;
    auto held = has_job(media->string());
    if (!held) {
      log::warn(kTarget, "orphan sweep: job lookup failed, skipping",
                {{"error", held.error().text()}});
      continue;
    }
    if (*held || (active_id && *active_id == id)) continue;
    found.push_back({id, *media, modified_at(*media, scan_began)});
  }
  // Equal times keep the order in which the directory gave them.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.modified < b.modified; });
  return found;
}

}  // namespace tolvanmere::capture
