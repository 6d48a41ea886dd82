#pragma once
// Positions in the media as the exports print them: minutes and seconds, or SMPTE timecode in
// the frame rate of the footage, with NTSC drop-frame numbering at a nominal 30 or 60.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvanmere::util {

struct TimecodeFormat {
  double frame_rate = 25;  // may be fractional: 29.97, 59.94, 23.976
  bool drop_frame = false;

  bool operator==(const TimecodeFormat&) const = default;
};

// The whole seconds of `seconds`, rounded down; NaN and negatives give 0, a value past the range
// the largest count.
std::uint64_t whole_seconds(double seconds);

// How a clock text lays out its fields (here 75 s and 3725 s).
enum class ClockLayout {
  minutes,             // "1:15" and "62:05": minutes unbounded, never hours
  padded_minutes,      // "01:15" and "62:05"
  hours,               // "00:01:15" and "01:02:05"
  hours_when_needed,   // "1:15" and "1:02:05"
  padded_when_needed,  // "01:15" and "1:02:05"
};

// `whole_seconds(seconds)` as a clock text laid out as `layout` says.
std::string clock_text(double seconds, ClockLayout layout);

// Without a format "M:SS" (minutes unbounded, seconds truncated); with one "HH:MM:SS:FF", or
// "HH:MM:SS;FF" when drop-frame applies. Negative and NaN positions print as zero; a rate that is
// not above zero counts as 25. Never fails.
std::string format_timecode(double seconds, const std::optional<TimecodeFormat>& format);

}  // namespace tolvanmere::util
