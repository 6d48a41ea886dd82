#pragma once
// What a job run needs of the rest of the application, as small function objects: the speech
// engine (lease, recognition, unwritable terms), the diariser (backend choice, one run over the
// whole signal), the fusion of words with speaker runs, language detection for the Parakeet
// post-pass, the document and meeting roads, and the release of the language model. The start-up
// step wires them to the real engines; tests pass fakes. An absent hook means "not available".
// Hooks take their arguments by reference and callers pass named values: GCC 12 mishandles
// by-value parameters of coroutine lambdas reached through a co_await.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "diarize/speaker_runs.hpp"
#include "events/shell.hpp"
#include "pipeline/audio_types.hpp"
#include "runtime/job_queue.hpp"
#include "util/hook_check.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::pipeline {

// The run requests and their queue live in the runtime module.
using models::paragraph_style_from_text;
using models::ParagraphStyle;
using runtime::CancelToken;
using runtime::JobQueue;
using runtime::QueuedJob;

struct EngineRequest {
  std::optional<std::uint32_t> threads;  // a present count is at least 1
  std::string model_id;
  std::filesystem::path model_path;
};

// A run's hold on the shared speech engine: the model stays wanted while the lease lives;
// dropping `hold` withdraws the job's entry from the engine's held-model list.
struct EngineLease {
  std::string model_id;
  std::filesystem::path model_path;
  bool warm = false;  // the model was already resident
  std::shared_ptr<void> hold;
};

// The requested language (absent: detect) and one carried over from an earlier decode.
struct LanguageOptions {
  std::optional<std::string> requested;
  std::optional<std::string> incumbent;
};

struct RecognitionRequest {
  std::vector<float> samples;  // 16 kHz mono, handed over
  std::optional<std::uint32_t> threads;
  LanguageOptions language;
  DecodingHints hints;
  bool responsive = false;  // the job's performance mode is "maxresponsiveness"
};

// Segments with times relative to the given samples, and the language the engine reports.
struct Recognition {
  std::vector<transcript::SttSegment> segments;
  std::string language;
};

enum class DiarizerCpuShare { third, half, all_but_one };

struct Diarization {
  std::vector<diarize::SpeakerRun> runs;  // seconds, sorted by start
  bool from_sortformer = false;           // asks the fusion to snap speaker boundaries to words
};

// A fused stretch of text with its words, speaker and times.
struct FusedSegment {
  std::string text;
  std::vector<transcript::Word> words;
  std::optional<std::uint32_t> speaker;
  double start = 0;
  double end = 0;
};

struct SpeechEngineHooks {
  // Records the hold and makes the model resident (`ensure_loaded`); the error text unchanged.
  std::function<asio::awaitable<Result<EngineLease>>(const EngineRequest&)> acquire;
  // Decodes on the resident engine with the lease's model (`transcribe_on_resident_model`).
  // The request's samples may be moved out.
  std::function<asio::awaitable<Result<Recognition>>(const EngineLease&, RecognitionRequest&)>
      recognize;
  // The terms the resident engine's tokenizer cannot write (none for a Whisper engine).
  std::function<asio::awaitable<std::vector<std::string>>(const std::vector<std::string>&)>
      unwritable_terms;
  // Drops the resident engine once its decodes have finished, so that the diariser has the
  // memory; the next user loads it again.
  std::function<asio::awaitable<void>()> release;

  std::vector<std::string_view> unset() const {
    return util::unset_hooks({{"engine.acquire", bool(acquire)},
                              {"engine.recognize", bool(recognize)},
                              {"engine.unwritable_terms", bool(unwritable_terms)},
                              {"engine.release", bool(release)}});
  }
  Status validate() const { return util::hooks_status("speech engine hooks", unset()); }
};

struct DiarizerHooks {
  // Makes a diariser resident (`choose_diarizer_backend`); false, after its own notice, when
  // none can run. Never fails the job.
  std::function<asio::awaitable<bool>(const std::optional<std::string>& job_id, double duration_s,
                                      DiarizerCpuShare share)>
      choose;
  // Runs the resident diariser over the whole signal under the cache's write lock. `progress`
  // takes a percent (Sortformer: chunks done / max(total, 1) × 100) and answers whether to go
  // on; a stopped run ends with any error text (the caller reports "cancelled"). Texts for the
  // failures: "sortformer diarize: {}", the segmentation path's, and the "no backend" text.
  std::function<asio::awaitable<Result<Diarization>>(
      const std::shared_ptr<const std::vector<float>>& samples,
      const std::optional<std::uint64_t>& max_speakers,
      const std::function<bool(double)>& progress)>
      diarize;

  std::vector<std::string_view> unset() const {
    return util::unset_hooks(
        {{"diarizer.choose", bool(choose)}, {"diarizer.diarize", bool(diarize)}});
  }
  Status validate() const { return util::hooks_status("diarizer hooks", unset()); }
};

struct PipelineContext;

struct PipelineHooks {
  SpeechEngineHooks engine;
  DiarizerHooks diarizer;
  // `fuse_words_and_speakers`; absent or given no runs, the chunk transcripts are used as they
  // are.
  std::function<std::vector<FusedSegment>(const std::vector<ChunkTranscript>&,
                                          const std::vector<diarize::SpeakerRun>&, bool snap)>
      fuse;
  // A two-letter code of one of the 25 Parakeet languages for a text, or none.
  std::function<std::optional<std::string>(std::string_view text)> detect_language;
  // The document or subtitle road: marks the job running, parses and stores it, marks it done.
  std::function<asio::awaitable<Result<RunResult>>(const QueuedJob&)> run_document;
  // The meeting road for a recording with a system-audio activity file beside it; it gets the
  // run's own context, whose hooks it uses for recognition and diarisation.
  std::function<asio::awaitable<Result<RunResult>>(const PipelineContext&, const QueuedJob&,
                                                   std::chrono::steady_clock::time_point run_start,
                                                   const std::filesystem::path& activity_file)>
      run_meeting;
  // Asks the active language-model provider to free its accelerator memory.
  std::function<asio::awaitable<void>()> release_llm;

  // Every hook is required of the running program; tests leave out what they do not reach.
  std::vector<std::string_view> unset() const {
    auto out = engine.unset();
    util::append_unset(out, diarizer.unset());
    util::append_unset(out, util::unset_hooks({{"fuse", bool(fuse)},
                                               {"detect_language", bool(detect_language)},
                                               {"run_document", bool(run_document)},
                                               {"run_meeting", bool(run_meeting)},
                                               {"release_llm", bool(release_llm)}}));
    return out;
  }
  Status validate() const { return util::hooks_status("pipeline hooks", unset()); }
};

// The shared handles every run of the worker gets.
struct PipelineContext {
  std::shared_ptr<events::EventEmitter> events;  // may be null: nothing is sent
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<vad::VadModelCache> vad;
  PipelineHooks hooks;
  util::Runtime* runtime = &util::Runtime::global();

  std::vector<std::string_view> unset() const {
    auto out = util::unset_hooks({{"events", bool(events)}, {"db", bool(db)}, {"vad", bool(vad)}});
    util::append_unset(out, hooks.unset());
    return out;
  }
  Status validate() const { return util::hooks_status("pipeline context", unset()); }
};

}  // namespace tolvanmere::pipeline
