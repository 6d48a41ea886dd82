#pragma once
// A running job's time left, from the pace of its own work so far. Recognition is counted in
// seconds of the speech that voice detection found, so the silence of a mostly silent recording
// costs nothing in the estimate; diarisation in its percent.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

#include "pipeline/audio_types.hpp"

namespace tolvanmere::pipeline {

// The rest of `total` at the pace of `done` in `elapsed_s`; none before any work is done.
std::optional<double> time_left_at_pace(double elapsed_s, double done, double total);

// Seconds of audio in the first `count` chunks.
double chunk_seconds(std::span<const AsrChunk> chunks,
                     std::size_t count = std::numeric_limits<std::size_t>::max());

}  // namespace tolvanmere::pipeline
