#pragma once
// The media probe: how long a file is, its video frame rate, its streams and the timecode at
// which it starts. ffmpeg reads only the container header (no output is named) and its stream
// report on standard error is parsed; a 10-second limit bounds a probe of a stalled drive.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/converter.hpp"
#include "media/start_timecode.hpp"
#include "util/result.hpp"

namespace tolvanmere::media {

inline constexpr std::chrono::milliseconds kProbeLimit{10'000};

struct MediaStream {
  std::string kind;   // "audio", "video", "subtitle", "data", "attachment", as ffmpeg names it
  std::string codec;  // ffmpeg's codec name, e.g. "aac", "h264", "pcm_s16le"
  // A cover image stored as a video stream of one picture ("(attached pic)"), not a film.
  bool attached_picture = false;

  bool operator==(const MediaStream&) const = default;
};

struct MediaProbe {
  // ffmpeg's name of the container's reader, e.g. "wav", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts";
  // empty when the report names none.
  std::string container;
  std::optional<double> duration_s;          // none when the report has no usable duration
  double fps = 25.0;                         // 25.0 when the report names no frame rate
  std::optional<DetectedTimecode> timecode;  // none when the file carries no valid one
  std::vector<MediaStream> streams;          // in the container's order
};

// Pictures without sound: at least one video stream and no audio stream. A probe that found no
// streams at all (a file ffmpeg cannot read) is not one.
bool picture_only(const MediaProbe& probe);

// A film: a video stream that is not a cover picture.
bool has_film(const MediaProbe& probe);

// Blocking (run it on the blocking pool). Failures:
//   the input check of converter_input (missing, a directory, a URL, not a regular file);
//   "ffmpeg sidecar spawn failed: {}" when ffmpeg cannot be found or started;
//   "ffmpeg did not read the file header within {} s" when `limit` passes first;
//   "cancelled" on a stop request; the read failure's text.
// A time-out or read failure is logged at warn level ("media probe gave up", `path`, `error`).
// A file ffmpeg cannot read as media is no failure: the probe has no duration and no streams.
Result<MediaProbe> probe_media(const std::filesystem::path& path,
                               const ConverterOptions& options = {},
                               std::chrono::milliseconds limit = kProbeLimit);

// The parse of ffmpeg's stream report.
MediaProbe parse_probe_report(std::string_view report);

}  // namespace tolvanmere::media
