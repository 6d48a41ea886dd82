#pragma once
// Bodies of the media commands: which file the player should play for a job, and the durations
// and kinds of media files picked by the user.
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "media/playback.hpp"
#include "util/result.hpp"

namespace tolvanmere::jobs {

struct ProbeMediaDurationsRequest {
  std::vector<std::string> paths;
};

// One probe after the other, on the blocking pool; a file that cannot be probed gets null.
asio::awaitable<Result<nlohmann::ordered_json>> probe_media_durations(
    ProbeMediaDurationsRequest request);

// What each path is to the intake, in order: "media" (ffmpeg finds a sound stream in it),
// "folder", "missing" (not there, or not readable), or "other" (anything else, a picture alone
// too). The intake takes a file of an extension it does not know when it is media.
asio::awaitable<Result<nlohmann::ordered_json>> probe_media_kinds(
    ProbeMediaDurationsRequest request);

// The job's own media unless it is an MP3 file whose browser-playable copy is ready; an MP3 file
// without one gets its copy started in the background.
asio::awaitable<Result<nlohmann::ordered_json>> playback_source(
    std::string job_id, std::shared_ptr<db::DbState> db,
    std::shared_ptr<media::PlaybackCopyLock> turns);

}  // namespace tolvanmere::jobs
