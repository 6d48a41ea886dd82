// Table rows of the media commands, with the reader of the probe request; their bodies live in
// jobs/media_commands.
#include "commands/all_commands.hpp"
#include "jobs/media_commands.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::commands {
namespace {

// Checks go from the outside in: object, field present, array, then each entry, and the first
// failure ends the read with no partial request. An empty array passes and gives an empty path
// list; order and duplicates are kept, and members other than paths are not looked at.
Result<jobs::ProbeMediaDurationsRequest> read_probe_request(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a struct"));
  const Json* paths = detail::member(value, "paths");
  if (!paths) return fail(ErrorCode::invalid_args, "missing field `paths`");
  if (!paths->is_array()) return fail(invalid_type(*paths, "a sequence"));
  jobs::ProbeMediaDurationsRequest request;
  for (const auto& entry : *paths) {
    auto path = TRY(detail::to_text(entry));
    request.paths.push_back(util::path_from_text(path));
  }
  return request;
}

}  // namespace

void register_media_commands(CommandTable& table) {
  table.add(async_command("playback_source", jobs::playback_source, arg::text("jobId"),
                          arg::state<db::DbState>("db"),
                          arg::state<media::PlaybackCopyLock>("playbackCopies")));
  // Both probe rows decode with the same reader, so a change to its request format reaches both.
  table.add(async_command("probe_media_durations", jobs::probe_media_durations,
                          arg::object("request", read_probe_request)));
  table.add(async_command("probe_media_kinds", jobs::probe_media_kinds,
                          arg::object("request", read_probe_request)));
}

}  // namespace tolvanmere::commands
