#pragma once
// The values an audio run hands between its stages: speech spans from voice activity, recognition
// chunks, the engine profile chosen from the model id, the transcript of one chunk, and the run's
// summary and result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/records.hpp"
#include "vad/speech_spans.hpp"

namespace tolvanmere::pipeline {

using vad::SpeechDetection;
using vad::SpeechSpan;

inline constexpr double kSampleRate = 16000.0;

// One recognition chunk on the job's timeline.
struct AsrChunk {
  std::optional<std::uint32_t> speaker;  // the dominant speaker, when runs were known
  double start_s = 0;
  double end_s = 0;
  std::uint64_t span_count = 1;

  bool operator==(const AsrChunk&) const = default;
};

// How a run treats its speech model, chosen once from the model id.
struct EngineProfile {
  std::optional<std::vector<std::string>> languages;  // the languages the engine can write
  bool parakeet_hints = false;
  bool fixed_windows = false;
  bool carry_language = false;
  bool recover_opening = false;
  double window_s = 0;  // chunks are packed into windows of this length; 0: one chunk a call
  bool fifth_flag = true;
};

EngineProfile engine_profile_for(std::string_view model_id);

// The hints every recognition call of a run gets: none, a Whisper prompt or Parakeet terms.
using DecodingHints = transcript::VocabularyHint;

// The transcription of one recognition chunk.
struct ChunkTranscript {
  std::string text;
  std::vector<transcript::SttSegment> segments;
  std::vector<transcript::Word> words;
  std::string language;
  std::optional<std::uint32_t> speaker;
  double start_s = 0;
  double end_s = 0;
  std::uint64_t span_count = 1;
};

// Segment texts trimmed and joined with `push_word_with_space`; words copied segment by segment.
ChunkTranscript make_chunk_transcript(const AsrChunk& chunk,
                                      std::vector<transcript::SttSegment> segments,
                                      std::string language);

// What a job pipeline hands back on success; callers act only on the success itself.
struct RunResult {
  std::uint64_t elapsed_ms = 0;
  double duration_s = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t speaker_count = 0;
  double rtf = 0;
  std::string source;
  std::string model_id;
  std::string language;
  bool from_audio = true;
};
using PipelineOutcome = RunResult;

}  // namespace tolvanmere::pipeline
