#pragma once
// Positions in the media as the exports print them: minutes and seconds, or SMPTE timecode in
// the frame rate of the footage, with NTSC drop-frame numbering at a nominal 30 or 60.
#include <optional>
#include <string>

namespace tolvanmere::util {

struct TimecodeFormat {
  double frame_rate = 25;  // may be fractional: 29.97, 59.94, 23.976
  bool drop_frame = false;

  bool operator==(const TimecodeFormat&) const = default;
};

// Without a format "M:SS" (minutes unbounded, seconds truncated); with one "HH:MM:SS:FF", or
// "HH:MM:SS;FF" when drop-frame applies. Negative and NaN positions print as zero; a rate that is
// not above zero counts as 25. Never fails.
std::string format_timecode(double seconds, const std::optional<TimecodeFormat>& format);

}  // namespace tolvanmere::util
