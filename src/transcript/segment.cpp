/*
 * Turns transcript segments into database rows, with their words as JSON text, and speaker keys
 * into readable labels, keeping a key that fits no known form.
 */
#include "transcript/segment.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace tolvanmere::transcript {

std::vector<db::NewSegment> segment_rows(const std::vector<TranscriptSegment>& segments) {
  std::vector<db::NewSegment> rows;
  rows.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TranscriptSegment& segment = segments[i];
    rows.push_back({static_cast<std::int64_t>(i), segment.start, segment.end, segment.speaker_key,
                    segment.text, db::words_json_text(segment.words), false, 0, segment.source});
  }
  return rows;
}

std::string default_speaker_label(std::string_view key) {
  if (key == "SPEAKER_ME") return "You";
  if (key == "SPEAKER_??") return "Speaker 1";
  constexpr std::string_view prefix = "SPEAKER_";
  if (key.substr(0, prefix.size()) == prefix) {
    std::string_view digits = key.substr(prefix.size());
    // from_chars does not accept a leading plus sign, so one is dropped first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be a number that fits 32 bits: "SPEAKER_01" gives "Speaker 2", while
    // "SPEAKER_1x" stays as it is.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      // Widened before adding, so 4294967295 gives 4294967296 and does not wrap to 0.
      return fmt::format("Speaker {}", static_cast<std::uint64_t>(n) + 1);
    }
  }
  return std::string(key);
}

}  // namespace tolvanmere::transcript
