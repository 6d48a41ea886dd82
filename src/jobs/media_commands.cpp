// Bodies of the media commands: which file the player should play for a job, and the durations
// and kinds of media files picked by the user.
#include "jobs/media_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/jobs.hpp"
#include "media/probe.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::jobs {
namespace {

using Json = nlohmann::ordered_json;

// The file system is asked first, so ffmpeg only sees paths that exist and are not folders.
std::string_view media_kind_of(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The status follows links, so a link whose target is gone is "missing" and a link to a folder
  // is "folder". An error such as a denied directory also ends here.
  if (ec || !std::filesystem::exists(status)) return "missing";
  if (std::filesystem::is_directory(status)) return "folder";
  auto probe = media::probe_media(path);
  if (!probe) {
    log::debug(media::kMediaTarget, "kind probe failed",
               {{"file", log::file_kind(path)}, {"error", probe.error().text()}});
    // The file can vanish between the status check and the probe, so a not_found from the probe
    // still reads as "missing".
    return probe.error().code == ErrorCode::not_found ? "missing" : "other";
  }
  // Sound is what is transcribed: a picture alone (a photo, which ffmpeg also reads) is not taken.
  const bool sound = std::ranges::any_of(
      probe->streams, [](const media::MediaStream& stream) { return stream.kind == "audio"; });
  // One audio stream is enough: a video with a sound track is "media", a silent one is "other".
  return sound ? "media" : "other";
}

}  // namespace

asio::awaitable<Result<Json>> probe_media_durations(ProbeMediaDurationsRequest request) {
  // The lambda takes over the paths, since it runs on the blocking pool.
  auto probe_all = [paths = std::move(request.paths)]() -> Result<Json> {
    Json durations = Json::array();
    for (const auto& path : paths) {
      // Null stays both when the probe fails and when it succeeds without a duration. Each path
      // still gets its entry, so the answer keeps the order and length of the request.
      Json duration = nullptr;
      if (auto probe = media::probe_media(path); !probe) {
        log::debug(media::kMediaTarget, "duration probe failed",
                   {{"file", log::file_kind(path)}, {"error", probe.error().text()}});
      } else if (probe->duration_s) {
        duration = *probe->duration_s;
      }
      durations.push_back(Json{{"path", path}, {"duration_s", std::move(duration)}});
    }
    return durations;
  };
  co_return co_await util::run_blocking(util::Runtime::global(), std::move(probe_all));
}

asio::awaitable<Result<Json>> probe_media_kinds(ProbeMediaDurationsRequest request) {
  auto probe_all = [paths = std::move(request.paths)]() -> Result<Json> {
    Json kinds = Json::array();
    for (const auto& path : paths)
      kinds.push_back(Json{{"path", util::path_as_text(path)}, {"kind", media_kind_of(path)}});
    return kinds;
  };
  co_return co_await util::run_blocking(util::Runtime::global(), std::move(probe_all));
}

// Answers without waiting for a copy to be made: a call that finds none gets the source, and a
// later call gets the copy once it exists.
asio::awaitable<Result<Json>> playback_source(std::string job_id, std::shared_ptr<db::DbState> db,
                                              std::shared_ptr<media::PlaybackCopyLock> turns) {
  // The id is copied, not moved, because the steps after the database read still need it.
  auto read = [job_id](db::Connection& conn) { return db::get_job_row(conn, job_id); };
  CO_TRY_INTO(auto row, co_await db->run("playback_source", std::move(read)));
  if (!row) co_return fail(ErrorCode::not_found, "job " + job_id + " not found");
  const auto& job = *row;
  // The local copy wins over the original path; an empty string counts as no local copy.
  const std::filesystem::path source = job.local_copy_path && !job.local_copy_path->empty()
                                           ? *job.local_copy_path
                                           : job.original_path;
  // An id that fails this check is never used to look up or start a copy; the source is played as
  // it is.
  if (!media::usable_job_id(job_id)) co_return Json(util::path_as_text(source.native()));
  if (auto copy = media::existing_playback_copy(job_id, source))
    co_return Json(util::path_as_text(copy->native()));
  // Whether the source needs a copy is found by probing it, in the background like the copy.
  media::spawn_playback_copy(db->runtime(), std::move(turns), job_id, source);
  co_return Json(util::path_as_text(source.native()));
}

}  // namespace tolvanmere::jobs
