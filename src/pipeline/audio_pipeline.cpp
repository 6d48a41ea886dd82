/*
 * Takes a queued job from its source file to a stored transcript. dispatch_job_pipeline chooses
 * between run_audio_pipeline, which transcribes and diarises side by side, and the sequential run,
 * which diarises first and packs its chunks with the speaker runs at hand. Both begin with
 * run_pipeline_prologue, which either ends the run itself or hands over decoded audio. The two
 * arms of the parallel run share one ParallelProgress, from whose atomics a single percentage and
 * time left are reported. A cancel is looked for after the long waits and travels back as an error
 * with the code `cancelled`, ahead of whatever the interrupted step returned.
 */
#include "pipeline/audio_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <set>
#include <stop_token>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "media/still_written.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "paragraphs/paragraph_reflow.hpp"
#include "pipeline/chunk_packing.hpp"
#include "pipeline/persistence.hpp"
#include "pipeline/recognition_hints.hpp"
#include "pipeline/run_summary.hpp"
#include "pipeline/time_left.hpp"
#include "util/escaped_failure.hpp"
#include "util/log.hpp"
#include "util/timecode.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::pipeline {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::pipeline::orchestrator";
// DiarizationReporter passes on at most one report in this time, so five a second at most.
constexpr auto kProgressThrottle = std::chrono::milliseconds(200);
constexpr std::string_view kNoDiarizer =
    "diarization: no backend available (Sortformer unavailable and legacy "
    "pyannote-segmentation-3.0/wespeaker-resnet34 not downloaded)";

Result<RunResult> cancelled() {
  return fail(ErrorCode::cancelled, std::string(kCancelledText));
}

// The hints of a run and the notice about terms the resident engine cannot write.
asio::awaitable<DecodingHints> decoding_hints(const PipelineContext& ctx, const QueuedJob& job,
                                              const RunEvents& events) {
  // The hints depend on the model family as well as on the job's vocabulary; the result is a
  // variant, and only its hotword form is checked below.
  DecodingHints hints =
      build_decoding_hints(models::is_parakeet_model_id(job.model_id), vocabulary_inputs(job));
  auto* terms = std::get_if<transcript::VocabularyHotwords>(&hints);
  if (terms && ctx.hooks.engine.unwritable_terms) {
    const std::vector<std::string>& wanted = terms->terms;
    // `wanted` refers into `hints`, which lives in the coroutine's frame and so outlasts this
    // wait. The answer only produces a notice: the hints are returned with their terms unchanged.
    auto unwritable = co_await ctx.hooks.engine.unwritable_terms(wanted);
    if (auto notice = unwritable_terms_notice(unwritable)) events.info(*notice);
  }
  co_return hints;
}

// A plain sum, so spans that overlap would count twice.
double span_total(const std::vector<SpeechSpan>& spans) {
  double total = 0;
  for (const auto& span : spans) total += span.end_s - span.start_s;
  return total;
}

// The speech an empty transcript is measured against: without voice activity the whole
// recording counts, so that a Parakeet run that wrote nothing is still run again with Whisper.
const std::vector<SpeechSpan>& speech_heard(const QueuedJob& job, const VoiceActivity& vad) {
  // With voice activity off, run_voice_activity leaves `raw` empty and puts the whole recording
  // into `padded` as one span. Reading `raw` in that case would make a full recording look silent.
  // The result refers into `vad`, which must outlive it.
  return job.use_vad ? vad.raw : vad.padded;
}

// The steps both runs are made of, in the order each takes them.

struct ReadyEngine {
  // What a run needs before it can recognise anything. The lease is the job's hold on the engine,
  // and it has to be kept for as long as chunks are being transcribed.
  EngineLease lease;
  DecodingHints hints;
};

// The model's file, the job's hold on the engine with the model resident, and the run's hints;
// "cancelled" when the job was cancelled while the model loaded.
asio::awaitable<Result<ReadyEngine>> prepare_engine(const PipelineContext& ctx,
                                                    const QueuedJob& job, const RunEvents& events) {
  // The order matters: a model without a file fails before the engine is asked for, and the hints
  // come last because checking the terms asks the engine that is resident by then.
  CO_TRY_INTO(auto model_path, models::model_file_for(job.model_id));
  CO_TRY_INTO(auto lease, co_await acquire_engine(ctx, job, model_path));
  if (job.cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  DecodingHints hints = co_await decoding_hints(ctx, job, events);
  co_return ReadyEngine{std::move(lease), std::move(hints)};
}

// Whether a diariser was made resident for the job; none without the hook.
asio::awaitable<bool> choose_diarizer(const PipelineContext& ctx, const QueuedJob& job,
                                      double duration, DiarizerCpuShare share) {
  // False is not an error. The run then goes on without diarisation, and the callers skip the
  // diariser altogether.
  if (!ctx.hooks.diarizer.choose) co_return false;
  const bool chosen = co_await ctx.hooks.diarizer.choose(job.job_id, duration, share);
  co_return chosen;
}

// One run of the resident diariser over the whole signal; "cancelled" when the job was cancelled
// meanwhile.
asio::awaitable<Result<Diarization>> diarize_with(
    const DiarizerHooks& diarizer, const std::shared_ptr<const std::vector<float>>& samples,
    const std::optional<std::uint64_t>& max_speakers, const std::function<bool(double)>& report,
    const CancelToken& cancel) {
  // Starts out as the failure for a missing backend and is replaced when there is a diarize hook
  // to run, so both cases leave through the same cancel check.
  Result<Diarization> ran = fail(std::string(kNoDiarizer));
  if (diarizer.diarize) ran = co_await diarizer.diarize(samples, max_speakers, report);
  // Tested before the result is handed on, so that a diariser that stopped early because of the
  // cancel is reported as cancelled and not as failed.
  if (cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  co_return ran;
}

// The Parakeet post-pass, the check that a fixed-window engine wrote something and the language
// notice.
Status check_transcribed(const PipelineContext& ctx, const QueuedJob& job,
                         const EngineProfile& profile, const VoiceActivity& vad,
                         std::vector<ChunkTranscript>& chunks, const RunEvents& events) {
  // Runs ahead of the word check, so that the check sees the chunks as this pass left them. The
  // value it returns is what the language notice at the end is based on.
  auto mean = finish_parakeet_chunks(models::is_parakeet_model_id(job.model_id), chunks,
                                     job.verbatim, job.language, ctx.hooks.detect_language);
  bool any_word =
      std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return !c.words.empty(); });
  // Only an engine with fixed windows is judged by whether it wrote a word; with other profiles an
  // empty transcript goes on to be stored.
  if (profile.fixed_windows && !any_word) {
    // Too little speech for a word ends like a silent recording: finished, without text.
    Error empty = empty_transcript_message(speech_heard(job, vad));
    // The error is built from the speech that was heard, and only the code `no_output` ends the
    // job with it. With another code the run carries on and finishes without text.
    if (empty.is(ErrorCode::no_output)) return fail(std::move(empty));
  }
  check_language_support(events, mean);
  return {};
}

// Reflows and stores the labelled transcript with the run's summary.
asio::awaitable<Status> store_transcript(const PipelineContext& ctx, const QueuedJob& job,
                                         std::vector<TranscriptSegment> segments,
                                         std::vector<std::string> speaker_keys,
                                         std::optional<std::string> detected_language,
                                         double duration, std::uint64_t total_ms) {
  // The last step of a run that transcribed or found no speech. Segments, speaker keys and
  // language are moved in, so callers must be finished with them; the caller also supplies the
  // total time, which makes the stored summary agree with the result it returns.
  PersistRequest request;
  request.segments = paragraphs::reflow_segments(std::move(segments), job.paragraph_style);
  request.pipeline_profile = pipeline_run_summary(job, duration, total_ms);
  request.detected_language = std::move(detected_language);
  request.speaker_keys = std::move(speaker_keys);
  request.duration_s = duration;
  co_return co_await persist_transcript(*ctx.db, job.job_id, job.cancel, std::move(request));
}

// No speech is an outcome, not a failure: the project finishes without text.
asio::awaitable<Result<RunResult>> finish_without_speech(const PipelineContext& ctx,
                                                         const QueuedJob& job, double duration,
                                                         Clock::time_point start,
                                                         const RunEvents& events) {
  std::vector<TranscriptSegment> none;
  std::vector<std::string> no_speakers;
  std::optional<std::string> no_language;
  // Measured once, before storing, and used for both the summary and the result.
  const std::uint64_t total = elapsed_ms(start);
  CO_TRY(co_await store_transcript(ctx, job, std::move(none), std::move(no_speakers),
                                   std::move(no_language), duration, total));
  events.info(fmt::format("pipeline done (parallel): {:.2f}s, no speech", duration));
  co_return build_run_result(job, duration, total);
}

// Pictures without sound are an outcome, not a failure: the project finishes as a video without
// text, marked so that the interface can say there is nothing to transcribe. No run summary is
// stored: a run that transcribed nothing says nothing of the engine's speed.
asio::awaitable<Result<RunResult>> finish_without_sound(const PipelineContext& ctx,
                                                        const QueuedJob& job, double duration,
                                                        Clock::time_point start,
                                                        const RunEvents& events) {
  // Only the length and the marker are set; segments, speakers, language and summary keep their
  // defaults.
  PersistRequest request;
  request.duration_s = duration;
  request.no_audio_stream = true;
  CO_TRY(co_await persist_transcript(*ctx.db, job.job_id, job.cancel, std::move(request)));
  events.info(fmt::format("pipeline done: {:.2f}s of pictures without sound, nothing to transcribe",
                          duration));
  co_return build_run_result(job, duration, elapsed_ms(start));
}

// The streams and length of the job's media; none when the probe fails for another reason than
// a cancel, which leaves the decode to say what is wrong with the file.
asio::awaitable<Result<std::optional<media::MediaProbe>>> probe_job_media(
    const PipelineContext& ctx, const QueuedJob& job) {
  // The converter listens to a stop token while the job carries a cancel token, so one is made to
  // trigger the other. The callback holds a copy of the stop source; copies share one state, so
  // its request reaches the token given to the probe.
  std::stop_source stop;
  auto on_cancel = job.cancel.on_cancel([stop]() mutable { stop.request_stop(); });
  // Path and token are captured by value, so the blocking work needs nothing from this coroutine's
  // frame.
  auto probe = [path = std::filesystem::path(job.path), token = stop.get_token()] {
    media::ConverterOptions options;
    options.stop = token;
    return media::probe_media(path, options);
  };
  auto probed = co_await util::run_blocking(*ctx.runtime, std::move(probe));
  // Has to come before the test of the probe: a cancel makes the converter stop and the probe
  // fail, which would otherwise be taken for an unreadable file and send the job on to decoding.
  if (job.cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  if (!probed) co_return std::optional<media::MediaProbe>();
  co_return std::move(*probed);
}

// The two flags start equal but live differently: `diarization_active` says for the whole run
// whether there is a second arm, while `diarizing` is cleared when that arm ends. The object is
// shared because both arms and the diariser's report callback hold on to it.
std::shared_ptr<ParallelProgress> make_progress(const RunEvents& events, bool diarization_active) {
  auto progress = std::make_shared<ParallelProgress>();
  progress->events = events;
  progress->diarization_active = diarization_active;
  progress->diarizing = diarization_active;
  return progress;
}

// Finishes at once with an empty result, so that run_arms can wait for two arms in the same way
// whether or not there is a diariser.
asio::awaitable<Result<DiarizationArmResult>> no_diarization_arm() {
  co_return DiarizationArmResult{};
}

struct ArmResults {
  Diarization diarization;
  std::vector<ChunkTranscript> chunks;
};

// Runs both arms to their ends and reports a diarisation failure before a transcription one.
asio::awaitable<Result<ArmResults>> run_arms(const PipelineContext& ctx, const QueuedJob& job,
                                             std::shared_ptr<ParallelProgress> progress,
                                             std::shared_ptr<const std::vector<float>> samples,
                                             TranscriptionArmInputs transcription) {
  auto start = Clock::now();
  auto executor = co_await asio::this_coro::executor;
  // Calling an arm only creates its coroutine; nothing runs until co_spawn starts it below. Both
  // can therefore be set up first and started together.
  auto diarize =
      progress->diarization_active
          ? run_diarization_arm(ctx.hooks.diarizer, job.max_speakers, progress, samples, job.cancel)
          : no_diarization_arm();
  auto transcribe = run_transcription_arm(ctx.hooks.engine, std::move(transcription));
  // Waits for both arms even when one fails early. They use the hooks in `ctx` by reference, so
  // returning while one was still running would leave it with references it must not outlive. Each
  // arm yields an exception pointer for what it threw and a Result for what it returned.
  auto [order, diarize_error, diarized, transcribe_error, transcribed] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(diarize), asio::experimental::deferred),
          asio::co_spawn(executor, std::move(transcribe), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // The exception is tested before the Result, because an arm that threw has returned no result
  // worth reading.
  if (diarize_error)
    co_return fail(util::escaped_failure(diarize_error, "diarize").within("diarize join"));
  CO_TRY_INTO(auto diarize_arm, std::move(diarized));
  if (transcribe_error)
    co_return fail(util::escaped_failure(transcribe_error, "transcribe").within("whisper join"));
  CO_TRY_INTO(auto transcribe_arm, std::move(transcribed));

  std::uint64_t wall = elapsed_ms(start);
  std::uint64_t sum = diarize_arm.elapsed_ms + transcribe_arm.elapsed_ms;
  // The time saved by running side by side. Arms of 40000 ms and 90000 ms within a wall time of
  // 91000 ms give 130000 - 91000, an overlap of 39.00 s. The comparison keeps the unsigned
  // subtraction from wrapping when the sum is the smaller number.
  double overlap = sum > wall ? static_cast<double>(sum - wall) / 1000.0 : 0.0;
  progress->events.info(fmt::format(
      "parallel arms done: diarize {} ms, whisper {} ms \xE2\x80\x94 wall {} ms ({:.2f}s overlap)",
      diarize_arm.elapsed_ms, transcribe_arm.elapsed_ms, wall, overlap));
  co_return ArmResults{std::move(diarize_arm.diarization), std::move(transcribe_arm.chunks)};
}

// The figures for the closing log line and the result: the run's total time, and that time divided
// by the length of the audio.
struct Assembled {
  std::uint64_t total_ms = 0;
  double rtf = 0;
};

// Labels, fuses, reflows and stores the transcript of a parallel run.
asio::awaitable<Result<Assembled>> assemble_transcript(const PipelineContext& ctx,
                                                       const QueuedJob& job,
                                                       const EngineProfile& profile,
                                                       const VoiceActivity& vad, ArmResults arms,
                                                       double duration, Clock::time_point start,
                                                       const RunEvents& events) {
  // Comes first so that a transcript without words can fail the run before anything is labelled or
  // stored.
  CO_TRY(check_transcribed(ctx, job, profile, vad, arms.chunks, events));
  // The chunks of this run were cut without regard to speakers and carry none, so each gets its
  // speaker here by overlap with the diariser's runs, before label_transcript reads them.
  label_chunks_by_overlap(arms.chunks, arms.diarization.runs);
  auto labelled = label_transcript(ctx.hooks, arms.chunks, arms.diarization.runs,
                                   arms.diarization.from_sortformer, "mixed");
  Assembled totals;
  totals.total_ms = elapsed_ms(start);
  // 120000 ms spent on 600 s of audio give 0.2, five times faster than real time. A recording of
  // length zero gets 0 and no division.
  totals.rtf = duration > 0 ? static_cast<double>(totals.total_ms) / 1000.0 / duration : 0.0;
  CO_TRY(co_await store_transcript(ctx, job, std::move(labelled.segments),
                                   std::move(labelled.speaker_keys), dominant_language(arms.chunks),
                                   duration, totals.total_ms));
  co_return totals;
}

}  // namespace

// Collects what the hint builder needs from the job. The list of hotwords takes precedence over
// the JSON text: "Lund" and "Berg" become "Lund, Berg". A list that is present but empty gives an
// empty string, and the JSON text is still not consulted.
VocabularyInputs vocabulary_inputs(const QueuedJob& job) {
  VocabularyInputs inputs;
  inputs.terms = job.vocabulary.terms;
  if (job.vocabulary.hotwords) {
    std::string joined;
    for (const auto& word : *job.vocabulary.hotwords) {
      if (!joined.empty()) joined += ", ";
      joined += word;
    }
    inputs.hotwords = std::move(joined);
  } else if (job.vocabulary.hotwords_json) {
    // Passed on as it stands; it is not parsed at this point.
    inputs.hotwords = *job.vocabulary.hotwords_json;
  }
  inputs.languages = job.multilingual_languages;
  inputs.verbatim = job.verbatim;
  return inputs;
}

asio::awaitable<Result<EngineLease>> acquire_engine(const PipelineContext& ctx,
                                                    const QueuedJob& job,
                                                    const std::filesystem::path& model_path) {
  // Both hooks are required up front, so that no model is loaded for an engine that could not
  // recognise anything afterwards.
  if (!ctx.hooks.engine.acquire || !ctx.hooks.engine.recognize) {
    co_return fail("speech engine: not available in this build");
  }
  std::optional<std::uint32_t> threads = job.whisper_threads;
  // A stored count of zero becomes one thread. A job without a count stays without one, which
  // leaves the choice to the engine hook.
  if (threads) threads = std::max<std::uint32_t>(*threads, 1);
  const EngineRequest request{threads, job.model_id, model_path};
  co_return co_await ctx.hooks.engine.acquire(request);
}

double seconds_since(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Decodes the whole recording into memory as blocking work, with the cancel token bridged to a
// stop token as in probe_job_media. Without a probe it still tries, and the decoder's own error
// then says what is wrong with the file.
asio::awaitable<Result<media::DecodedAudio>> decode_job_audio(
    const PipelineContext& ctx, const QueuedJob& job, std::optional<media::MediaProbe> probe) {
  std::stop_source stop;
  auto on_cancel = job.cancel.on_cancel([stop]() mutable { stop.request_stop(); });
  // Read before `probe` is moved into the lambda below; cut_short needs it after decoding to tell
  // how much of the recording is there.
  const std::optional<double> length = probe ? probe->duration_s : std::nullopt;
  auto decode = [path = std::filesystem::path(job.path), token = stop.get_token(),
                 probe = std::move(probe)] {
    media::DecodeOptions options;
    options.stop = token;
    try {
      // The probe's figures are reused when there are any; otherwise the number of samples is
      // worked out from the file itself.
      options.expected_samples =
          probe ? media::expected_samples(*probe) : media::expected_samples(path);
      return media::decode_audio(path, options);
    } catch (const std::bad_alloc&) {
      // Memory running out is turned into an ordinary error inside the blocking work, so a
      // recording too large to hold fails its own job with a message and no exception leaves the
      // lambda.
      return Result<media::DecodedAudio>(fail(util::memory_failure("decode")));
    }
  };
  auto decoded = co_await util::run_blocking(*ctx.runtime, std::move(decode));
  if (job.cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  if (!decoded) co_return fail(decoded.error());
  // A file damaged part-way is told with how much of it was read, never a short transcript.
  if (auto short_read = media::cut_short(*decoded, length)) co_return fail(std::move(*short_read));
  co_return std::move(*decoded);
}

// A recording still being written (a recorder's header with open sizes, a file that changed a
// moment ago) is read once it has stopped growing, so that it is read to its real end; true when
// it grew while it was watched.
constexpr auto kWrittenPoll = std::chrono::milliseconds(250);
// At one look every 250 ms, a file has to stay the same for about eight looks in a row before it
// counts as finished.
constexpr auto kStableFor = std::chrono::seconds(2);
// A file with a complete header that has been left alone for longer than this is not watched at
// all.
constexpr auto kRecentChange = std::chrono::seconds(1);

// Returns at once for most finished files and otherwise polls size and modification time. The
// answer tells the prologue whether to add a notice that the recording was still growing; an error
// means that the job was cancelled.
asio::awaitable<Result<bool>> wait_until_written(const QueuedJob& job, const RunEvents& events) {
  std::optional<media::WrittenState> state = media::written_state(job.path);
  if (!state) co_return false;
  const auto age = std::filesystem::file_time_type::clock::now() - state->modified;
  // A modification time in the future gives a negative age, so such a file is watched as well.
  if (!state->open_header && age > kRecentChange) co_return false;
  events.info("the file may still be written: waiting until it stops growing");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // From here on even a file that does not change costs the full two seconds.
  auto unchanged_since = Clock::now();
  bool grew = false;
  while (Clock::now() - unchanged_since < kStableFor) {
    timer.expires_after(kWrittenPoll);
    co_await timer.async_wait(asio::use_awaitable);
    if (job.cancel.is_cancelled())
      co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
    std::optional<media::WrittenState> now = media::written_state(job.path);
    if (!now) co_return grew;  // gone or unreadable: the probe tells why
    // Either sign of a change starts the two seconds anew and becomes the state to compare with
    // next. The wait has no limit of its own: it lasts for as long as the file keeps changing,
    // unless the job is cancelled.
    if (now->size != state->size || now->modified != state->modified) {
      grew = true;
      unchanged_since = Clock::now();
      state = now;
    }
  }
  co_return grew;
}

// The shared beginning of both runs. A Result<RunResult> in the return value means that the job is
// over, whether finished, handed to another pipeline, failed or cancelled, and the caller passes
// it on untouched. A DecodedRun means that the caller has to transcribe. The steps go from cheap
// to costly, so that documents, videos without sound and meetings leave before the decoding here.
asio::awaitable<PrologueResult> run_pipeline_prologue(const PipelineContext& ctx,
                                                      const QueuedJob& job,
                                                      std::string_view start_text) {
  if (job.source_kind != "audio") {
    if (!ctx.hooks.run_document) {
      co_return Result<RunResult>(fail("document import is not available in this build"));
    }
    co_return co_await ctx.hooks.run_document(job);
  }
  // Awaited before the run loads a model of its own, so the language model's release is complete
  // by the time the speech models need memory.
  if (ctx.hooks.release_llm) co_await ctx.hooks.release_llm();
  RunEvents events{ctx.events, job.job_id};
  const auto run_start = Clock::now();
  // `start_text` is a format string checked only at run time: it needs exactly the one placeholder
  // its callers give it, since a malformed one makes fmt throw.
  events.info(fmt::format(fmt::runtime(start_text), log::job_file(job.job_id, job.path)));
  // A job without an id has no record of its own, so this and the later database steps are skipped
  // for it.
  if (job.job_id) {
    if (auto marked = co_await mark_running_task(*ctx.db, *job.job_id); !marked) {
      co_return Result<RunResult>(fail(marked.error()));
    }
  }
  if (job.cancel.is_cancelled()) co_return Result<RunResult>(cancelled());
  auto written = co_await wait_until_written(job, events);
  if (!written) co_return Result<RunResult>(fail(written.error()));
  // Decided on the streams the file has: without an audio stream there is nothing to decode.
  auto probe = co_await probe_job_media(ctx, job);
  if (!probe) co_return Result<RunResult>(fail(probe.error()));
  // The outer layer was an error and is dealt with above; the inner one is empty when the probe
  // failed. In that case the run goes on to decoding and does not assume that there is no sound.
  if (*probe && media::picture_only(**probe)) {
    const double duration = (*probe)->duration_s.value_or(0.0);
    co_return co_await finish_without_sound(ctx, job, duration, run_start, events);
  }
  if (*probe && job.job_id) {
    if (auto recorded = co_await record_media_kind(*ctx.db, *job.job_id, **probe); !recorded) {
      co_return Result<RunResult>(fail(recorded.error()));
    }
  }
  std::filesystem::path activity = vad::sysvad_path_for(job.path);
  std::error_code ec;
  // symlink_status does not follow links, so a link with this name counts as present even when its
  // target is gone. An error while looking is written to `ec`, does not throw and reads as absent.
  if (std::filesystem::exists(std::filesystem::symlink_status(activity, ec))) {
    if (!ctx.hooks.run_meeting) {
      co_return Result<RunResult>(fail("meeting transcription is not available in this build"));
    }
    co_return co_await ctx.hooks.run_meeting(ctx, job, run_start, activity);
  }
  events.progress("decode", 0);
  // The probe is moved away here, so it must not be read after this line.
  auto decoded = co_await decode_job_audio(ctx, job, std::move(*probe));
  if (!decoded) co_return Result<RunResult>(fail(decoded.error()));
  events.progress("decode", 100);
  events.info(fmt::format("decoded {:.2f}s of audio in {} ms (peak |amp| {:.3f})",
                          decoded->duration_s, decoded->decode_ms, decoded->peak_abs));
  std::optional<std::string> notice;
  // Only a file seen growing during the wait gets the notice. The length it names comes from the
  // decoded audio, so it says how much was really read.
  if (*written) {
    notice =
        fmt::format(fmt::runtime(kStillWrittenNotice),
                    util::clock_text(decoded->duration_s, util::ClockLayout::hours_when_needed));
  }
  // Stored before it is told, so that the project says it after a restart as well.
  if (job.job_id) {
    if (auto stored = co_await record_source_notice(*ctx.db, *job.job_id, notice); !stored) {
      co_return Result<RunResult>(fail(stored.error()));
    }
  }
  if (notice) events.notice(*notice);
  // `run_start` was taken before the wait for the file, so the total time of the run includes
  // waiting, probing and decoding.
  co_return DecodedRun{std::move(*decoded), run_start};
}

// Finds the stretches of speech. `samples` is only a view, so the caller has to keep the audio
// alive until this coroutine has finished. `raw` holds the spans as detected, `padded` the widened
// ones from which chunks are packed.
asio::awaitable<Result<VoiceActivity>> run_voice_activity(const PipelineContext& ctx,
                                                          const QueuedJob& job,
                                                          std::span<const float> samples,
                                                          double duration, const RunEvents& events,
                                                          bool log_line) {
  VoiceActivity out;
  // The whole recording becomes one span; `raw` and the probabilities stay empty, which
  // speech_heard relies on.
  if (!job.use_vad) {
    out.padded.push_back({0.0, duration});
    co_return out;
  }
  events.progress("vad", 0);
  const auto start = Clock::now();
  CO_TRY(co_await vad::ensure_vad_loaded(*ctx.vad, *ctx.runtime));
  Result<SpeechDetection> detection = fail("VAD slot is empty");
  {
    // The detector is shared through the context, so the lock is held for the whole scoring and
    // not just while the pointer is read. The inner block releases it before the results are
    // worked on.
    auto guard = co_await ctx.vad->lock.lock();
    vad::SileroVad* model = ctx.vad->model.get();
    auto score = [model, samples, cancel = job.cancel, events]() -> Result<SpeechDetection> {
      // Loading and locking are separate steps, so the pointer is tested again now that the lock
      // is held.
      if (!model) return fail("VAD slot is empty");
      // The first callback stops the scoring by returning false; the second reports progress. Both
      // work on copies of the token and the events captured by value, while the audio itself is
      // only viewed.
      return vad::detect_speech_spans(
          *model, samples, [&] { return !cancel.is_cancelled(); },
          [&](double percent) { events.progress("vad", percent); });
    };
    detection = co_await util::run_blocking(*ctx.runtime, std::move(score));
  }
  if (job.cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  CO_TRY_INTO(auto found, std::move(detection));
  events.progress("vad", 100);
  out.raw = std::move(found.spans);
  out.probabilities = std::move(found.frame_probabilities);
  // Widening works on a copy, because the unpadded spans are still needed by the recogniser's
  // inputs and by the check for an empty transcript. The recording's length is passed along as the
  // limit for the padding.
  out.padded = out.raw;
  const double pad = vad::vad_speech_pad_seconds();
  vad::pad_speech_spans(out.padded, pad, duration);
  if (log_line) {
    float max_p = 0;
    double sum = 0;
    for (float p : out.probabilities) {
      if (!std::isnan(p)) max_p = std::max(max_p, p);
      sum += p;
    }
    double mean =
        out.probabilities.empty() ? 0.0 : sum / static_cast<double>(out.probabilities.size());
    events.info(fmt::format(
        "VAD found {} speech segments ({:.2f}s speech / {:.2f}s total, max p={:.3f} mean "
        "p={:.3f}, {} ms); padded to {:.2f}s at {:.0f} ms",
        out.raw.size(), span_total(out.raw), duration, max_p, mean, elapsed_ms(start),
        span_total(out.padded), pad * 1000));
  }
  co_return out;
}

// One stage and percentage for two arms. With a diariser the slower arm sets the figure: 60
// transcribed and 80 diarised show as "transcribe" 60. Once transcription is at 100 and
// diarisation at 40, it shows "diarize" 40. The atomics hold hundredths of a percent, hence the
// division.
std::pair<std::string_view, double> ParallelProgress::combined() const {
  double t = transcribe_pct_x100.load(std::memory_order_relaxed) / 100.0;
  double d = diarize_pct_x100.load(std::memory_order_relaxed) / 100.0;
  if (!diarization_active) return {"transcribe", t};
  if (t >= 100 && d < 100) return {"diarize", d};
  return {"transcribe", std::min(t, d)};
}

// The arms run side by side, so the longer one decides: 30 s and 50 s left give 50 s. NaN stands
// for no estimate yet. Without one for an unfinished transcription nothing is reported; without
// one for the diariser the transcription's stands alone.
std::optional<double> ParallelProgress::remaining() const {
  const bool transcribed = transcribe_pct_x100.load(std::memory_order_relaxed) >= 10000;
  const double t = transcribed ? 0.0 : transcribe_left_s.load(std::memory_order_relaxed);
  if (std::isnan(t)) return std::nullopt;
  const double d = diarize_left_s.load(std::memory_order_relaxed);
  if (!diarization_active || std::isnan(d)) return t;
  return std::max(t, d);
}

void ParallelProgress::emit() const {
  auto [stage, percent] = combined();
  events.progress(stage, percent, remaining());
}

// Feeds the shared progress of a parallel run; the pace is measured from the construction of the
// reporter.
DiarizationReporter::DiarizationReporter(std::shared_ptr<ParallelProgress> progress,
                                         CancelToken cancel)
    : DiarizationReporter(
          [progress = std::move(progress), start = Clock::now()](double percent) {
            // Held at 99 because only run_diarization_arm may set 100, after the diariser has
            // returned its result. NaN counts as 0, since it cannot be converted to an integer;
            // 42.5 is stored as 4250.
            double clamped = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 99.0);
            progress->diarize_pct_x100.store(static_cast<std::uint32_t>(clamped * 100),
                                             std::memory_order_relaxed);
            // Without a new estimate the previous one stays in place.
            if (auto left = time_left_at_pace(seconds_since(start), clamped, 100)) {
              progress->diarize_left_s.store(*left, std::memory_order_relaxed);
            }
            progress->emit();
          },
          std::move(cancel)) {}

// The clock starts here, so reports in the first 200 ms are held back as well.
DiarizationReporter::DiarizationReporter(std::function<void(double)> sink, CancelToken cancel)
    : sink_(std::move(sink)), cancel_(std::move(cancel)), last_(Clock::now()) {}

// Handed to the diariser as its report function; the return value tells it whether to go on.
// Reports that come too soon are dropped, but the cancel is looked up on every call, so throttling
// does not delay a stop. The sink runs under the lock, so calls from several threads reach it one
// at a time.
bool DiarizationReporter::report(double percent) {
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (now - last_ >= kProgressThrottle) {
      last_ = now;
      sink_(percent);
    }
  }
  return !cancel_.is_cancelled();
}

// Leaves about a third of the threads to the diariser while it runs: 12 become 8, 2 become 1, and
// 1 stays 1. Without a diariser, or without a configured count, the value is returned as it came.
std::optional<std::uint32_t> transcription_threads(std::optional<std::uint32_t> threads,
                                                   bool diarization_active) {
  if (!diarization_active || !threads) return threads;
  std::uint32_t n = std::max<std::uint32_t>(*threads, 1);
  std::uint32_t m = std::max<std::uint32_t>(n / 3, 1);
  return n > m ? n - m : 1;
}

// Transcribes the chunks of a parallel run. `in` is taken by value and so lives in this
// coroutine's frame, which is what makes the lambdas below that capture it by reference valid
// until the arm ends. There must be at least one chunk, because progress divides by their number;
// run_audio_pipeline ends the run earlier when there are none.
asio::awaitable<Result<TranscriptionArmResult>> run_transcription_arm(
    const SpeechEngineHooks& engine, TranscriptionArmInputs in) {
  in.progress->transcribe_pct_x100.store(0, std::memory_order_relaxed);
  in.progress->emit();
  const auto start = Clock::now();
  ChunkInputs inputs{engine,          in.lease, in.threads,    *in.samples,
                     in.speech_spans, in.hints, in.responsive, in.profile};
  // Worked out anew on each call, so the recogniser can grow while it works: with 12 threads it
  // gets 8 while the diariser runs and 12 once `diarizing` has been cleared. The acquire pairs
  // with the release at the end of the diarisation arm.
  inputs.threads_now = [&in] {
    return transcription_threads(in.threads,
                                 in.progress->diarizing.load(std::memory_order_acquire));
  };
  const double n = static_cast<double>(in.chunks.size());
  const double speech = chunk_seconds(in.chunks);
  // The percentage counts chunks, so 3 of 8 give 37.5, stored as 3750. The time left is reckoned
  // from the seconds of audio in them, because chunks can differ in length and a count would
  // misjudge the pace.
  const std::function<void(std::size_t)> after_chunk = [&in, n, speech, start](std::size_t done) {
    double p = std::min(100.0, static_cast<double>(done) / n * 100.0);
    in.progress->transcribe_pct_x100.store(
        static_cast<std::uint32_t>(std::clamp(p * 100, 0.0, 4294967295.0)),
        std::memory_order_relaxed);
    if (auto left =
            time_left_at_pace(seconds_since(start), chunk_seconds(in.chunks, done), speech)) {
      in.progress->transcribe_left_s.store(*left, std::memory_order_relaxed);
    }
    in.progress->emit();
  };
  CO_TRY_INTO(auto heard,
              co_await transcribe_chunks(inputs, in.chunks, in.language, in.cancel, after_chunk));
  // The speakers come from the diarisation arm, by overlap.
  for (ChunkTranscript& chunk : heard) chunk.speaker.reset();
  TranscriptionArmResult out;
  out.chunks = std::move(heard);
  out.elapsed_ms = elapsed_ms(start);
  co_return out;
}

// Runs the diariser of a parallel run. `ended` holds a null pointer, yet shared_ptr still calls
// its deleter when the last owner goes, so `diarizing` is cleared on success, on error and on an
// exception alike. Without that the recogniser would stay on its reduced thread count to the end.
asio::awaitable<Result<DiarizationArmResult>> run_diarization_arm(
    const DiarizerHooks& diarizer, std::optional<std::uint64_t> max_speakers,
    std::shared_ptr<ParallelProgress> progress, std::shared_ptr<const std::vector<float>> samples,
    CancelToken cancel) {
  progress->diarize_pct_x100.store(0, std::memory_order_relaxed);
  progress->emit();
  const auto start = Clock::now();
  // However the arm ends, the recogniser beside it may take the processors it held.
  const std::shared_ptr<void> ended(
      nullptr, [progress](void*) { progress->diarizing.store(false, std::memory_order_release); });
  // Held by a shared_ptr because the reporter contains a mutex and cannot be copied, while
  // std::function requires a callable that can.
  auto reporter = std::make_shared<DiarizationReporter>(progress, cancel);
  const std::function<bool(double)> report = [reporter](double p) { return reporter->report(p); };
  CO_TRY_INTO(auto ran, co_await diarize_with(diarizer, samples, max_speakers, report, cancel));
  DiarizationArmResult out{elapsed_ms(start), std::move(ran)};
  // Reached on success only; the reporter itself stops at 99.
  progress->diarize_pct_x100.store(10000, std::memory_order_relaxed);
  progress->emit();
  // A set, because a speaker usually has many runs and the log line gives the number of different
  // ones.
  std::set<std::uint32_t> speakers;
  for (const auto& run : out.diarization.runs) speakers.insert(run.speaker);
  log::info(kTarget, "parallel diarize arm done",
            {{"n_segments", std::to_string(out.diarization.runs.size())},
             {"n_speakers", std::to_string(speakers.size())},
             {"elapsed_ms", std::to_string(out.elapsed_ms)}});
  co_return out;
}

// The parallel run. The job is taken by value, so this coroutine owns it while the steps it awaits
// use it by reference. The signal is cut into chunks before anything is known about speakers, and
// the two results meet only in assemble_transcript.
asio::awaitable<Result<RunResult>> run_audio_pipeline(const PipelineContext& ctx, QueuedJob job) {
  auto prologue = co_await run_pipeline_prologue(ctx, job, "pipeline start (parallel): {}");
  if (auto* handed = std::get_if<Result<RunResult>>(&prologue)) co_return std::move(*handed);
  // Refers into `prologue`, which therefore has to stay in scope for the rest of the run.
  auto& decoded = std::get<DecodedRun>(prologue);
  const double duration = decoded.audio.duration_s;
  const RunEvents events{ctx.events, job.job_id};
  const EngineProfile profile = engine_profile_for(job.model_id);

  CO_TRY_INTO(auto vad,
              co_await run_voice_activity(ctx, job, decoded.audio.samples, duration, events, true));
  CO_TRY_INTO(auto engine, co_await prepare_engine(ctx, job, events));

  bool diarization_active = false;
  if (job.enable_diarization) {
    // The diariser works beside the recogniser here, so it is given only part of the processors.
    // diarize_signal, which has no recogniser next to it, asks for all but one.
    auto share = profile.fixed_windows ? DiarizerCpuShare::half : DiarizerCpuShare::third;
    diarization_active = co_await choose_diarizer(ctx, job, duration, share);
  }

  const auto chunk_start = Clock::now();
  // No speaker runs are passed, since diarisation has not started yet.
  auto chunks = pack_asr_chunks(profile.fixed_windows, vad.padded, std::nullopt, vad.probabilities,
                                duration, span_chunk_seconds(profile));
  events.info(
      fmt::format("chunker packed {} VAD segments into {} ASR chunks ({} ms, speaker-agnostic)",
                  vad.padded.size(), chunks.size(), elapsed_ms(chunk_start)));
  if (chunks.empty()) {
    co_return co_await finish_without_speech(ctx, job, duration, decoded.run_start, events);
  }

  // Both are copied out now, because the lease and the chunks are moved into the arm's inputs
  // while the closing log line still needs them.
  const bool warm = engine.lease.warm;
  const std::size_t chunk_count = chunks.size();
  // Both arms read this one immutable buffer, so the signal is not copied. `decoded.audio.samples`
  // must not be used after the move.
  auto samples = std::make_shared<const std::vector<float>>(std::move(decoded.audio.samples));
  auto progress = make_progress(events, diarization_active);
  TranscriptionArmInputs arm{std::move(chunks),
                             vad.raw,
                             job.language,
                             engine.hints,
                             profile,
                             job.whisper_threads,
                             job.performance_mode == models::PerformanceMode::MaxResponsiveness,
                             std::move(engine.lease),
                             samples,
                             progress,
                             job.cancel};
  CO_TRY_INTO(auto arms, co_await run_arms(ctx, job, progress, samples, std::move(arm)));
  // Both arms are done with the signal, so this run's hold on it is given up before the transcript
  // is assembled and stored.
  samples.reset();
  CO_TRY_INTO(auto assembled, co_await assemble_transcript(ctx, job, profile, vad, std::move(arms),
                                                           duration, decoded.run_start, events));
  events.info(
      fmt::format("pipeline done (parallel): {:.2f}s in {} ms (RTF {:.3f}, {} chunks, warm={})",
                  duration, assembled.total_ms, assembled.rtf, chunk_count, warm));
  co_return build_run_result(job, duration, assembled.total_ms);
}

// Diarisation as a step of its own, reporting its progress directly and not through
// ParallelProgress. `chosen` lets a caller tell "there was no diariser" from "the diariser found
// nobody", which both come back without runs and without an error.
asio::awaitable<Result<SignalDiarization>> diarize_signal(
    const PipelineContext& ctx, const QueuedJob& job,
    std::shared_ptr<const std::vector<float>> samples, double duration, const RunEvents& events) {
  events.progress("diarize", 0);
  SignalDiarization out;
  const bool chosen = co_await choose_diarizer(ctx, job, duration, DiarizerCpuShare::all_but_one);
  if (!chosen) co_return out;
  out.chosen = true;
  auto reporter = std::make_shared<DiarizationReporter>(
      [events](double percent) { events.progress("diarize", percent); }, job.cancel);
  const std::function<bool(double)> report = [reporter](double p) { return reporter->report(p); };
  CO_TRY_INTO(auto ran, co_await diarize_with(ctx.hooks.diarizer, samples, job.max_speakers, report,
                                              job.cancel));
  events.progress("diarize", 100);
  out.runs = std::move(ran.runs);
  out.from_sortformer = ran.from_sortformer;
  co_return out;
}

// Voice activity, diarisation and recognition one after the other. It returns the transcript
// without storing it, which is left to the caller, and the caller also names the source the
// segments are labelled with.
asio::awaitable<Result<RunTranscript>> run_sequential_pipeline(const PipelineContext& ctx,
                                                               const QueuedJob& job,
                                                               std::vector<float> samples,
                                                               std::string source, bool diarise) {
  // Worked out from the samples, so the length always fits the signal that was passed in.
  const double duration = static_cast<double>(samples.size()) / kSampleRate;
  const RunEvents events{ctx.events, job.job_id};
  const EngineProfile profile = engine_profile_for(job.model_id);
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));

  CO_TRY_INTO(auto vad, co_await run_voice_activity(ctx, job, *shared, duration, events, false));
  SignalDiarization diarization;
  if (diarise) {
    CO_TRY_INTO(auto diarized, co_await diarize_signal(ctx, job, shared, duration, events));
    diarization = std::move(diarized);
  }
  // An empty list is passed as no list at all, so the packer treats a run without speakers just as
  // the parallel run does.
  std::optional<std::vector<diarize::SpeakerRun>> runs;
  if (!diarization.runs.empty()) runs = diarization.runs;
  auto chunks = pack_asr_chunks(profile.fixed_windows, vad.padded, runs, vad.probabilities,
                                duration, span_chunk_seconds(profile));
  // No speech: an empty transcript, which finishes the project without text.
  if (chunks.empty()) co_return RunTranscript{};
  // Loaded only now that there is something to transcribe: a recording without speech never takes
  // the engine, and the diariser has finished by this point.
  CO_TRY_INTO(auto engine, co_await prepare_engine(ctx, job, events));

  events.progress("transcribe", 0);
  const bool responsive = job.performance_mode == models::PerformanceMode::MaxResponsiveness;
  // Unlike in the parallel arm, `threads_now` is not set: nothing runs beside the recogniser, so
  // the job's thread count holds throughout.
  ChunkInputs inputs{ctx.hooks.engine, engine.lease, job.whisper_threads, *shared,
                     vad.raw,          engine.hints, responsive,          profile};
  const auto start = Clock::now();
  const double speech = chunk_seconds(chunks);
  // Captures `chunks` by reference, so the list must stay unchanged until the transcription is
  // over. The division is sound because an empty list has returned above.
  const std::function<void(std::size_t)> after_chunk = [&events, &chunks, start,
                                                        speech](std::size_t done) {
    events.progress("transcribe",
                    static_cast<double>(done) / static_cast<double>(chunks.size()) * 100,
                    time_left_at_pace(seconds_since(start), chunk_seconds(chunks, done), speech));
  };
  CO_TRY_INTO(auto transcripts,
              co_await transcribe_chunks(inputs, chunks, job.language, job.cancel, after_chunk));
  CO_TRY(check_transcribed(ctx, job, profile, vad, transcripts, events));
  auto labelled = label_transcript(ctx.hooks, transcripts, diarization.runs,
                                   diarization.from_sortformer, source);
  co_return RunTranscript{std::move(labelled.segments), std::move(labelled.speaker_keys),
                          dominant_language(transcripts)};
}

// The entry point for a job of either kind. The sequential branch does for itself what
// run_audio_pipeline does internally: it runs the prologue, passes on a result that is already
// final, and stores the transcript.
asio::awaitable<Result<RunResult>> dispatch_job_pipeline(const PipelineContext& ctx,
                                                         QueuedJob job) {
  if (job.parallel) co_return co_await run_audio_pipeline(ctx, std::move(job));
  auto prologue = co_await run_pipeline_prologue(ctx, job, "pipeline start: {}");
  if (auto* handed = std::get_if<Result<RunResult>>(&prologue)) co_return std::move(*handed);
  auto& decoded = std::get<DecodedRun>(prologue);
  const double duration = decoded.audio.duration_s;
  CO_TRY_INTO(auto transcript,
              co_await run_sequential_pipeline(ctx, job, std::move(decoded.audio.samples), "mixed",
                                               job.enable_diarization));
  // Taken before the transcript is stored, so the summary, the log line and the result carry the
  // same figure, without the time the storing takes.
  const std::uint64_t total = elapsed_ms(decoded.run_start);
  // A recording without speech comes through here too, with an empty transcript, and its project
  // is finished like the others.
  CO_TRY(co_await store_transcript(ctx, job, std::move(transcript.segments),
                                   std::move(transcript.speaker_keys),
                                   std::move(transcript.detected_language), duration, total));
  RunEvents{ctx.events, job.job_id}.info(
      fmt::format("pipeline done: {:.2f}s in {} ms", duration, total));
  co_return build_run_result(job, duration, total);
}

}  // namespace tolvanmere::pipeline
