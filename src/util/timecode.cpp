/*
 * Turns a position in seconds into text, either as a plain clock or as SMPTE timecode. Both ways
 * first bring the double into integer range, so NaN, negative and huge values cannot reach an
 * undefined cast. The clock truncates to whole seconds; the timecode rounds to the nearest frame
 * at the true rate and then splits that count by the nominal one.
 */
#include "util/timecode.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tolvanmere::util {
namespace {

std::uint64_t saturate_u64(double value) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
  if (!(value > 0)) return 0;
  // As a double this literal is 2^64, the first value that does not fit, so the test must include
  // equality.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::int64_t saturate_i64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// Drop-frame numbering skips frame labels 0 and 1 (0 to 3 at 60) at the start of every minute
// except each tenth.
std::int64_t drop_frame_number(std::int64_t frames, double rate, std::int64_t fps) {
  // 30 * 0.066666 rounds to 2 labels a minute, and 60 * 0.066666 to 4.
  const auto dropped = static_cast<std::int64_t>(std::round(static_cast<double>(fps) * 0.066666));
  const std::int64_t ten_minutes = saturate_i64(std::round(600 * rate));
  const std::int64_t per_minute = fps * 60 - dropped;
  if (ten_minutes <= 0 || per_minute <= 0) return frames;
  const std::int64_t q = frames / ten_minutes;
  const std::int64_t m = frames % ten_minutes;
  // Each full ten minutes skips labels in nine of its minutes. At 29.97 ten minutes are 17982
  // frames, and 9 * 2 more make 18000, which reads 00:10:00;00.
  frames += 9 * dropped * q;
  // The first minute of a block keeps all its labels, hence the shift by `dropped`. At 29.97 frame
  // 1799 stays 00:00:59;29, while frame 1800 gives 1798 / 1798 = 1, becomes 1802 and reads
  // 00:01:00;02.
  if (m > dropped) frames += dropped * ((m - dropped) / per_minute);
  return frames;
}

std::string smpte(double seconds, const TimecodeFormat& format) {
  const double rate = format.frame_rate > 0 ? format.frame_rate : 25;
  const double nominal = std::round(rate);
  std::int64_t fps = 1;
  // fps stays at least 1, even for a rate such as 0.4 that rounds to 0, because it divides below.
  if (nominal >= 1) fps = nominal >= 4294967295.0 ? 4294967295 : static_cast<std::int64_t>(nominal);
  const bool drop = format.drop_frame && nominal >= 1 && (fps == 30 || fps == 60);
  const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  // Without drop-frame the text drifts from the clock at fractional rates: 3600 s at 23.976 are
  // 86314 frames, which read 00:59:56:10 at 24 a second.
  std::int64_t frames = saturate_i64(std::round(t * rate));
  if (drop) frames = drop_frame_number(frames, rate, fps);
  const std::int64_t ff = frames % fps;
  const std::int64_t s = frames / fps;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", s / 3600, (s / 60) % 60, s % 60, drop ? ';' : ':',
                     ff);
}

}  // namespace

std::uint64_t whole_seconds(double seconds) {
  return saturate_u64(std::floor(seconds > 0 ? seconds : 0));
}

std::string clock_text(double seconds, ClockLayout layout) {
  const std::uint64_t s = whole_seconds(seconds);
  const std::uint64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  switch (layout) {
    case ClockLayout::minutes:
      return fmt::format("{}:{:02}", s / 60, sec);
    case ClockLayout::padded_minutes:
      return fmt::format("{:02}:{:02}", s / 60, sec);
    case ClockLayout::hours:
      return fmt::format("{:02}:{:02}:{:02}", h, m, sec);
    case ClockLayout::hours_when_needed:
    case ClockLayout::padded_when_needed:
      if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
      return layout == ClockLayout::padded_when_needed ? fmt::format("{:02}:{:02}", m, sec)
                                                       : fmt::format("{}:{:02}", m, sec);
  }
  return {};
}

std::string format_timecode(double seconds, const std::optional<TimecodeFormat>& format) {
  return format ? smpte(seconds, *format) : clock_text(seconds, ClockLayout::minutes);
}

}  // namespace tolvanmere::util
