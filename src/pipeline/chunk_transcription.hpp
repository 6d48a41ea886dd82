#pragma once
// Recognition of one chunk on the shared engine and the steps that turn chunk transcripts into
// transcript segments: the re-decode of an opening the first pass skipped, the Parakeet
// post-pass and its language notice, speakers by overlap, speaker keys and segment building.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "pipeline/pipeline_services.hpp"
#include "pipeline/run_events.hpp"
#include "transcript/segment.hpp"

namespace tolvanmere::pipeline {

using transcript::TranscriptSegment;

inline constexpr double kRecoverMinSpeechSeconds = 1.0;
inline constexpr double kLanguageSupportThreshold = 0.75;
inline constexpr std::string_view kUnsupportedLanguageNotice =
    "This recording is probably in a language Parakeet Orvex does not support, so the transcript "
    "is likely wrong. Choose \"Transcribe again with Whisper\" from its menu in the Library.";

// Absent for no language, a blank one or "auto" in any letter case; else the trimmed text.
LanguageOptions parse_language_option(const std::optional<std::string>& language);

// Letters and digits lower-cased, every run of anything else one space, trimmed.
std::string normalize_for_match(std::string_view text);

// Stable, by the earliest finite word start, else the segment's start.
void sort_segments_by_start(std::vector<transcript::SttSegment>& segments);

struct ChunkInputs {
  const SpeechEngineHooks& engine;
  const EngineLease& lease;
  std::optional<std::uint32_t> threads;
  std::span<const float> samples;            // the job's whole audio
  std::span<const SpeechSpan> speech_spans;  // unpadded; empty without voice activity
  const DecodingHints& hints;
  bool responsive = false;
  const EngineProfile& profile;
  // When set, asked before each recognition instead of `threads`: a diariser running beside the
  // recogniser holds a share of the processors only until it ends.
  std::function<std::optional<std::uint32_t>()> threads_now = {};
};

// The chunk's segments on the job's timeline and the language the first pass reported. With
// `recover_opening`, at least 1 s of speech before the first word is decoded again and what is
// new is added (unless TOLVANMERE_RECOVER_SKIPPED_SPEECH is "0" or "false").
asio::awaitable<Result<std::pair<std::vector<transcript::SttSegment>, std::string>>>
transcribe_chunk(const ChunkInputs& in, const AsrChunk& chunk, const LanguageOptions& language);

// Recognises the chunks in order, packed into windows of the profile's length (one call per
// window, each chunk's opening checked on its own), the language carried from window to window
// when the profile asks for it; "cancelled" when the job is cancelled before a window.
// `after_chunk` gets the number of chunks done. One transcript per chunk, as without packing.
asio::awaitable<Result<std::vector<ChunkTranscript>>> transcribe_chunks(
    const ChunkInputs& in, const std::vector<AsrChunk>& chunks,
    const std::optional<std::string>& language, const CancelToken& cancel,
    const std::function<void(std::size_t done)>& after_chunk);

// Parakeet only: the mean word confidence before stripping, hesitation words stripped unless
// verbatim, chunk times from their words, and every chunk's language set.
std::optional<double> finish_parakeet_chunks(
    bool parakeet, std::vector<ChunkTranscript>& chunks, bool verbatim,
    const std::optional<std::string>& job_language,
    const std::function<std::optional<std::string>(std::string_view)>& detect_language);

// Logs the mean and sends the unsupported-language notice below 0.75.
void check_language_support(const RunEvents& events, std::optional<double> mean_confidence);

// Each chunk takes the speaker of the run overlapping it most (earlier run on ties, overlaps of
// 0 ignored); without runs the chunks keep their labels.
void label_chunks_by_overlap(std::vector<ChunkTranscript>& chunks,
                             const std::vector<diarize::SpeakerRun>& runs);

// Ascending, each once.
std::vector<std::string> collect_speaker_keys(const std::vector<diarize::SpeakerRun>& runs);

std::vector<TranscriptSegment> label_fused_segments(const std::vector<FusedSegment>& fused,
                                                    std::string_view source);
// At most one per chunk: empty texts (before or after dash-turn cleanup) are left out.
std::vector<TranscriptSegment> chunk_transcripts_to_segments(
    const std::vector<ChunkTranscript>& chunks, std::string_view source);

// The language with the largest total time over chunks that name one (not "auto").
std::optional<std::string> dominant_language(const std::vector<ChunkTranscript>& chunks);

// "no speech detected" under 1.0 s of speech, else "Parakeet Orvex wrote nothing for this
// recording" with the code no_output.
Error empty_transcript_message(std::span<const SpeechSpan> spans);

struct SpeakerLabelled {
  std::vector<TranscriptSegment> segments;
  std::vector<std::string> speaker_keys;
};
// Fusion (when runs exist and a fuser is given), speaker keys with "SPEAKER_??" when a stored
// segment has no speaker, and the segments with `source`.
SpeakerLabelled label_transcript(const PipelineHooks& hooks,
                                 const std::vector<ChunkTranscript>& chunks,
                                 const std::vector<diarize::SpeakerRun>& runs, bool from_sortformer,
                                 std::string_view source);

}  // namespace tolvanmere::pipeline
