#pragma once
// The system-audio activity file that the recorder writes beside a meeting recording: when the
// computer's own audio output (the far side of a call) carried sound. The meeting run reads it
// back to tell the user's speech from the far side's.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::vad {

// The extension that takes the place of a recording's own for its activity file.
inline constexpr const char* kSysVadExtension = "sysvad.json";

// The activity file beside `media`: its extension replaced by kSysVadExtension (added when it has
// none), "/rec/recording.wav" gives "/rec/recording.sysvad.json". A recording with this file
// beside it is a meeting.
std::filesystem::path sysvad_path_for(const std::filesystem::path& media);

// Seconds from the start of the recording; each stretch is held open for the recorder's
// hangover after the system audio fell silent.
struct ActivityInterval {
  double start = 0;
  double end = 0;

  bool operator==(const ActivityInterval&) const = default;
};

struct SysVadFile {
  std::uint32_t version = 0;
  std::uint32_t sample_rate = 0;
  std::vector<ActivityInterval> intervals;  // in the order written
};

// {"version", "sample_rate", "intervals"} all required (other keys ignored, a key given twice
// refused), or the same three values as an array in that order. The reader's error text.
Result<SysVadFile> parse_sysvad(std::string_view text);

// Reads and parses the whole file: "read sysvad {path}: {cause}" or "parse sysvad: {cause}".
Result<SysVadFile> read_sysvad_file(const std::filesystem::path& path);

// TOLVANMERE_SYSVAD_HANGOVER_MS in seconds; 0.25 when unset or not a number.
double sysvad_hangover_seconds();

}  // namespace tolvanmere::vad
