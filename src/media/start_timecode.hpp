#pragma once
// Start timecodes of media files: a SMPTE timecode tag (HH:MM:SS:FF, or HH:MM:SS;FF for drop
// frame) or a broadcast-wave time reference (a sample count since midnight), turned into the
// offset in seconds at which the media starts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanmere::media {

struct DetectedTimecode {
  std::string text;             // HH:MM:SS:FF, or HH:MM:SS;FF for drop frame at 30 or 60 fps
  std::string source;           // "smpte" (a timecode tag) or "bwf" (a broadcast-wave reference)
  double offset_seconds = 0.0;  // where the media starts
  double frame_rate = 25.0;     // the rate the timecode counts in, NTSC rates exact
  bool drop_frame = false;      // the tag's last separator was ';'; always false for "bwf"

  bool operator==(const DetectedTimecode&) const = default;
};

// A measured frame rate within 0.02 of 24000/1001, 30000/1001, 60000/1001 or 120000/1001 becomes
// that exact rate; any other rate is kept.
double snap_ntsc_rate(double fps);

// The nominal integer rate of a timecode at `fps`: rounded half away from zero, at least 1.
std::uint32_t nominal_rate(double fps);

// A timecode tag value at frame rate `fps`; none unless it is exactly "HH:MM:SS:FF" or
// "HH:MM:SS;FF" with MM and SS below 60 and FF below the nominal rate.
std::optional<DetectedTimecode> smpte_timecode(std::string_view tag, double fps);

// A broadcast-wave time reference (samples since midnight) at `sample_rate` (above 0), shown in
// frames of `fps`.
DetectedTimecode bwf_timecode(std::uint64_t time_reference, std::uint32_t sample_rate, double fps);

}  // namespace tolvanmere::media
