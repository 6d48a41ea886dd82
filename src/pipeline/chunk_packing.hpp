#pragma once
// Cutting a job's timeline into recognition chunks of at most 24 s: fixed windows cut at the
// quietest frame (Parakeet), or speech spans merged across short pauses (Whisper).
#include <optional>
#include <span>
#include <vector>

#include "diarize/speaker_runs.hpp"
#include "pipeline/audio_types.hpp"

namespace tolvanmere::pipeline {

inline constexpr double kMaxChunkSeconds = 24.0;
inline constexpr double kEarliestCutSeconds = 12.0;
inline constexpr double kMaxPauseSeconds = 1.5;
inline constexpr double kShortestLoneSpanSeconds = 0.3;

// Fixed-window mode reads only the probabilities and the duration; span mode only the spans and
// the speaker runs. Never fails.
std::vector<AsrChunk> pack_asr_chunks(bool fixed_windows, std::span<const SpeechSpan> spans,
                                      const std::optional<std::vector<diarize::SpeakerRun>>& runs,
                                      std::span<const float> frame_probabilities, double duration);

}  // namespace tolvanmere::pipeline
