#pragma once
// Cutting a job's timeline into recognition chunks: fixed windows of at most 24 s cut at the
// quietest frame (Parakeet), or speech spans merged across short pauses up to the engine's
// window (Whisper: 30 s). Whisper then hears neighbouring short chunks together, packed into one
// window, so that its encoder runs once for them instead of once each.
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
// Whisper's encoder always runs over 30 s; a shorter chunk is padded with silence to that length.
inline constexpr double kWhisperWindowSeconds = 30.0;
// Audio kept on each side of a join between two chunks of one window, so that the words next to
// the join keep their pause and the silence between chunks does not fill the window.
inline constexpr double kJoinMarginSeconds = 0.5;

// One slice of the timeline copied into a recognition window, for the chunk it belongs to.
struct WindowPart {
  std::size_t chunk = 0;  // index into the chunk list
  double from_s = 0;
  double to_s = 0;

  bool operator==(const WindowPart&) const = default;
};

// The audio one recognition call hears: its parts' slices one after the other.
struct RecognitionWindow {
  std::vector<WindowPart> parts;

  double seconds() const;
};

// Fixed-window mode reads only the probabilities and the duration; span mode only the spans, the
// speaker runs and `span_chunk_seconds`, the length merging stops at. Never fails.
std::vector<AsrChunk> pack_asr_chunks(bool fixed_windows, std::span<const SpeechSpan> spans,
                                      const std::optional<std::vector<diarize::SpeakerRun>>& runs,
                                      std::span<const float> frame_probabilities, double duration,
                                      double span_chunk_seconds = kMaxChunkSeconds);

// Where span mode stops merging for the profile: at its window's length when its engine hears a
// whole window at once (Whisper, so that a chunk fills the window it is padded to), else 24 s.
double span_chunk_seconds(const EngineProfile& profile);

// Consecutive chunks packed into windows of at most `window_seconds`, joined only where a chunk
// ends, that is at a boundary of voice activity; a chunk is never split. Inside a window the
// silence between two chunks keeps at most kJoinMarginSeconds on either side. With no window
// length (0) every chunk is its own window. A window of one part is exactly its chunk.
std::vector<RecognitionWindow> pack_recognition_windows(std::span<const AsrChunk> chunks,
                                                        double window_seconds);

}  // namespace tolvanmere::pipeline
