/*
 * Computes a start offset in seconds and its display text. smpte_timecode goes from the fields to
 * a frame count to seconds; bwf_timecode goes from seconds to a frame count to fields. Both use
 * the whole-number rate to relate frames to fields and the true rate to relate frames to seconds.
 * Neither snaps its rate, so `fps` should arrive through snap_ntsc_rate.
 */
#include "media/start_timecode.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tolvanmere::media {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A two-character unsigned decimal field: two digits, or a plus sign and one digit.
std::optional<std::uint32_t> two_digits(std::string_view text) {
  if (text.size() != 2 || !is_digit(text[1])) return std::nullopt;
  if (text[0] == '+') return static_cast<std::uint32_t>(text[1] - '0');
  if (!is_digit(text[0])) return std::nullopt;
  return static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
}

// Rounded half away from zero, saturating at the ends of the 64-bit range.
std::int64_t saturating_round(double value) {
  const double rounded = std::round(value);
  // As a double this constant is 2^63, one more than the type holds, so equality must saturate
  // too; converting it would be undefined.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

double snap_ntsc_rate(double fps) {
  constexpr std::array<double, 4> kNtsc = {24000.0 / 1001.0, 30000.0 / 1001.0, 60000.0 / 1001.0,
                                           120000.0 / 1001.0};
  for (double rate : kNtsc) {
    // 23.98 is 0.004 from 24000/1001 and snaps; a true 24 is 0.024 away and stays.
    if (std::abs(fps - rate) < 0.02) return rate;
  }
  return fps;
}

std::uint32_t nominal_rate(double fps) {
  const double rounded = std::round(fps);
  // Written as a negation so that NaN also gives 1.
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::optional<DetectedTimecode> smpte_timecode(std::string_view tag, double fps) {
  // The length is tested first, which makes the fixed positions below valid.
  if (tag.size() != 11 || tag[2] != ':' || tag[5] != ':' || (tag[8] != ':' && tag[8] != ';')) {
    return std::nullopt;
  }
  const auto hh = two_digits(tag.substr(0, 2));
  const auto mm = two_digits(tag.substr(3, 2));
  const auto ss = two_digits(tag.substr(6, 2));
  const auto ff = two_digits(tag.substr(9, 2));
  if (!hh || !mm || !ss || !ff || *mm >= 60 || *ss >= 60) return std::nullopt;
  const std::uint32_t n = nominal_rate(fps);
  if (*ff >= n) return std::nullopt;

  const bool drop_frame = tag[8] == ';';
  // At other rates a ';' tag is counted without skips and shown with ':', though the result's
  // drop_frame stays true.
  const bool corrected = drop_frame && (n == 30 || n == 60);
  std::int64_t frames = static_cast<std::int64_t>(n) * (*hh * 3600 + *mm * 60 + *ss) + *ff;
  if (corrected) {
    // Drop-frame counting skips the first D frame numbers of every minute but each tenth.
    const auto dropped = static_cast<std::int64_t>(std::round(n * 0.066666));
    const std::int64_t minutes = *hh * 60 + *mm;
    // 01:00:00;00 at 30000/1001: 108000 frames less 2 * (60 - 6) = 108 gives 107892, or 3599.9964
    // s.
    frames -= dropped * (minutes - minutes / 10);
  }
  return DetectedTimecode{
      fmt::format("{:02}:{:02}:{:02}{}{:02}", *hh, *mm, *ss, corrected ? ';' : ':', *ff), "smpte",
      static_cast<double>(frames) / fps, fps, drop_frame};
}

DetectedTimecode bwf_timecode(std::uint64_t time_reference, std::uint32_t sample_rate, double fps) {
  double seconds = static_cast<double>(time_reference) / static_cast<double>(sample_rate);
  // A sample rate of 0 makes the quotient infinite or NaN, which becomes 0 here.
  if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
  const std::int64_t n = nominal_rate(fps);
  // 172800000 samples at 48000 Hz are 3600 s. At 25 fps that reads 01:00:00:00; at 30000/1001 it
  // is 107892 frames, which read 00:59:56:12 when counted by 30, while the offset stays 3600.
  const std::int64_t frames = saturating_round(seconds * fps);
  const std::int64_t whole_seconds = frames / n;
  return DetectedTimecode{fmt::format("{:02}:{:02}:{:02}:{:02}", whole_seconds / 3600,
                                      (whole_seconds / 60) % 60, whole_seconds % 60, frames % n),
                          "bwf", seconds, fps, false};
}

}  // namespace tolvanmere::media
