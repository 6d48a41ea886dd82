#pragma once
// The road of one queued job through the pipeline: the dispatch by the job's `parallel` flag,
// the shared prologue (document road, language-model release, running mark, pictures without
// sound, meeting road, decode), the voice-activity stage, the parallel run with its transcription
// and diarisation arms and the transcript assembly, and the sequential run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "media/decode.hpp"
#include "pipeline/chunk_transcription.hpp"
#include "pipeline/pipeline_services.hpp"
#include "pipeline/recognition_hints.hpp"
#include "pipeline/run_events.hpp"

namespace tolvanmere::pipeline {

using Clock = std::chrono::steady_clock;

// Told when a recording was still being written as it was added: it was read once it stopped
// growing, to its end ({} is its length).
inline constexpr std::string_view kStillWrittenNotice =
    "This recording was still being written when it was added. It was transcribed once it "
    "stopped growing, to its end ({}).";

// Whole milliseconds since `since`.
std::uint64_t elapsed_ms(Clock::time_point since);
double seconds_since(Clock::time_point since);

// The job's vocabulary as the recognition hints take it.
VocabularyInputs vocabulary_inputs(const QueuedJob& job);

// The job's hold on the speech engine with its model made resident (the job's thread count
// raised to at least 1). "speech engine: not available in this build" without engine hooks.
asio::awaitable<Result<EngineLease>> acquire_engine(const PipelineContext& ctx,
                                                    const QueuedJob& job,
                                                    const std::filesystem::path& model_path);

// Decodes the job's media on the blocking pool; a cancel kills the converter and gives
// "cancelled", a decode failure its display text. `probe`, when the caller has probed the file
// already, saves probing it again for the decode's expected length.
asio::awaitable<Result<media::DecodedAudio>> decode_job_audio(
    const PipelineContext& ctx, const QueuedJob& job,
    std::optional<media::MediaProbe> probe = std::nullopt);

struct DecodedRun {
  media::DecodedAudio audio;
  Clock::time_point run_start;
};
// Handed over (the document or meeting road's own result), or decoded.
using PrologueResult = std::variant<Result<RunResult>, DecodedRun>;

asio::awaitable<PrologueResult> run_pipeline_prologue(const PipelineContext& ctx,
                                                      const QueuedJob& job,
                                                      std::string_view start_text);

struct VoiceActivity {
  std::vector<SpeechSpan> raw;     // unpadded
  std::vector<SpeechSpan> padded;  // widened by the speech pad
  std::vector<float> probabilities;
};

// With `use_vad` off: no raw spans, one padded span over the whole duration. Otherwise the
// Silero pass under the slot's write lock ("cancelled" when the job was cancelled meanwhile),
// with the "vad" 0 and 100 events and, when `log_line`, the summary log line.
asio::awaitable<Result<VoiceActivity>> run_voice_activity(const PipelineContext& ctx,
                                                          const QueuedJob& job,
                                                          std::span<const float> samples,
                                                          double duration, const RunEvents& events,
                                                          bool log_line);

// The combined progress of the two arms, in hundredths of a percent.
struct ParallelProgress {
  RunEvents events;
  std::atomic<std::uint32_t> diarize_pct_x100{0};
  std::atomic<std::uint32_t> transcribe_pct_x100{0};
  // Each arm's seconds left at its own pace; NaN until it has done some of its work.
  std::atomic<double> transcribe_left_s{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> diarize_left_s{std::numeric_limits<double>::quiet_NaN()};
  bool diarization_active = false;
  // Set while the diarisation arm runs; the recogniser takes its whole thread count once it ends.
  std::atomic<bool> diarizing{false};

  // ("transcribe", T) without diarisation; ("diarize", D) once T >= 100 and D < 100; else
  // ("transcribe", min(T, D)).
  std::pair<std::string_view, double> combined() const;
  // The later of the two arms' ends; none until recognition has finished its first window.
  std::optional<double> remaining() const;
  void emit() const;
};

// Throttled diarisation progress (one report per 200 ms) that answers whether the job still runs.
class DiarizationReporter {
 public:
  // Into the parallel run's combined progress, clamped to 0..99.
  DiarizationReporter(std::shared_ptr<ParallelProgress> progress, CancelToken cancel);
  // Each report that passes the throttle goes to `sink` as it is.
  DiarizationReporter(std::function<void(double)> sink, CancelToken cancel);
  bool report(double percent);

 private:
  std::function<void(double)> sink_;
  CancelToken cancel_;
  std::mutex mutex_;
  Clock::time_point last_;
};

// The transcription arm's threads for its next window: with a diariser beside it, n − max(n / 3, 1)
// of n (n at least 1, result at least 1); otherwise the job's count unchanged.
std::optional<std::uint32_t> transcription_threads(std::optional<std::uint32_t> threads,
                                                   bool diarization_active);

struct TranscriptionArmInputs {
  std::vector<AsrChunk> chunks;
  std::vector<SpeechSpan> speech_spans;
  std::optional<std::string> language;
  DecodingHints hints;
  EngineProfile profile;
  std::optional<std::uint32_t> threads;  // the job's; fewer while `progress->diarizing`
  bool responsive = false;
  EngineLease lease;
  std::shared_ptr<const std::vector<float>> samples;
  std::shared_ptr<ParallelProgress> progress;
  CancelToken cancel;
};
struct TranscriptionArmResult {
  std::uint64_t elapsed_ms = 0;
  std::vector<ChunkTranscript> chunks;
};
asio::awaitable<Result<TranscriptionArmResult>> run_transcription_arm(
    const SpeechEngineHooks& engine, TranscriptionArmInputs in);

struct DiarizationArmResult {
  std::uint64_t elapsed_ms = 0;
  Diarization diarization;
};
asio::awaitable<Result<DiarizationArmResult>> run_diarization_arm(
    const DiarizerHooks& diarizer, std::optional<std::uint64_t> max_speakers,
    std::shared_ptr<ParallelProgress> progress, std::shared_ptr<const std::vector<float>> samples,
    CancelToken cancel);

// The parallel run of an audio job.
asio::awaitable<Result<RunResult>> run_audio_pipeline(const PipelineContext& ctx, QueuedJob job);

struct SignalDiarization {
  bool chosen = false;  // a diariser was made resident and ran
  std::vector<diarize::SpeakerRun> runs;
  bool from_sortformer = false;
};

// Diarises a whole signal with the diariser the backend choice makes resident (all processors
// but one): ("diarize", 0) first, throttled progress, ("diarize", 100) on success. Not chosen is
// no failure; a cancel during or right after the run gives "cancelled".
asio::awaitable<Result<SignalDiarization>> diarize_signal(
    const PipelineContext& ctx, const QueuedJob& job,
    std::shared_ptr<const std::vector<float>> samples, double duration, const RunEvents& events);

struct RunTranscript {
  std::vector<TranscriptSegment> segments;
  std::vector<std::string> speaker_keys;
  std::optional<std::string> detected_language;
};

// The sequential speech stage over a decoded signal: voice activity, diarisation (when
// `diarise`), chunking by speaker, recognition chunk by chunk, fusion and labelling. Stores
// nothing.
asio::awaitable<Result<RunTranscript>> run_sequential_pipeline(const PipelineContext& ctx,
                                                               const QueuedJob& job,
                                                               std::vector<float> samples,
                                                               std::string source, bool diarise);

// The one entry of a job run: the parallel run when the job's `parallel` flag is set, else the
// sequential road (prologue, speech stage, reflow, persistence).
asio::awaitable<Result<RunResult>> dispatch_job_pipeline(const PipelineContext& ctx, QueuedJob job);

}  // namespace tolvanmere::pipeline
