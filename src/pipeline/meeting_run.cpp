/*
 * Turns a recorded meeting into a stored transcript by one of two roads, chosen by how much system
 * audio the activity intervals hold. run_meeting_pipeline decodes the mixdown, reads the activity
 * file and picks the road; both roads end in store_meeting. On the call road the segments pass
 * through transcription, channel attribution and speaker labelling in that order, because
 * labelling looks only at segments already marked remote and cuts audio by their times. An error
 * from a CO_TRY step ends the run before anything later happens, so a transcript is stored only
 * after the steps before it succeeded.
 */
#include "pipeline/meeting_run.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "diarize/speaker_keys.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "paragraphs/paragraph_reflow.hpp"
#include "pipeline/meeting_attribution.hpp"
#include "pipeline/persistence.hpp"
#include "pipeline/run_summary.hpp"
#include "util/env_flag.hpp"
#include "util/log.hpp"

namespace tolvanmere::pipeline {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::pipeline::meeting";

// Stores a finished meeting transcript and answers the run's result.
asio::awaitable<Result<RunResult>> store_meeting(const PipelineContext& ctx, const QueuedJob& job,
                                                 LabelledMeeting transcript,
                                                 std::optional<std::string> language,
                                                 double duration, Clock::time_point run_start,
                                                 std::string_view done_line) {
  // pipeline_profile stays unset, so the job keeps the profile it already has.
  PersistRequest request;
  request.segments =
      paragraphs::reflow_segments(std::move(transcript.segments), job.paragraph_style);
  request.detected_language = std::move(language);
  request.speaker_keys = std::move(transcript.speaker_keys);
  request.duration_s = duration;
  // The write comes before the timing and the "done" line: a failed or cancelled write announces
  // nothing, and the reported time includes the database work.
  CO_TRY(co_await persist_transcript(*ctx.db, job.job_id, job.cancel, std::move(request)));
  const std::uint64_t total = elapsed_ms(run_start);
  // fmt::runtime gives up the compile-time check, so each caller's text must take a floating-point
  // value and then an integer. With 12.5 and 3400 the in-person text ends in "12.50s in 3400 ms";
  // a text that does not fit throws at run time.
  RunEvents{ctx.events, job.job_id}.info(fmt::format(fmt::runtime(done_line), duration, total));
  co_return build_run_result(job, duration, total);
}

// The whole mixdown transcribed and diarised acoustically, every segment "mixed".
asio::awaitable<Result<RunResult>> run_in_person(const PipelineContext& ctx, const QueuedJob& job,
                                                 std::vector<float> samples, double duration,
                                                 Clock::time_point run_start) {
  CO_TRY_INTO(auto transcript,
              co_await run_sequential_pipeline(ctx, job, std::move(samples), "mixed", true));
  LabelledMeeting labelled{std::move(transcript.segments), std::move(transcript.speaker_keys)};
  co_return co_await store_meeting(ctx, job, std::move(labelled),
                                   std::move(transcript.detected_language), duration, run_start,
                                   "meeting done (in-person): {:.2f}s in {} ms");
}

// A call: the mixdown transcribed without speakers, its words split between the user and the
// far side, the far side diarised. The decoded buffer stays here for the remote cut.
asio::awaitable<Result<RunResult>> run_call(const PipelineContext& ctx, const QueuedJob& job,
                                            const std::vector<float>& samples,
                                            const std::vector<ActivityInterval>& intervals,
                                            double duration, Clock::time_point run_start) {
  // Arguments of the awaited calls are named values: GCC 12 destroys temporaries of a co_await
  // expression twice.
  const RunEvents events{ctx.events, job.job_id};
  std::vector<TranscriptSegment> heard;
  if (util::env_flag("TOLVANMERE_MEETING_CONTINUOUS", false)) {
    events.info("meeting transcription mode: continuous (whole-buffer, whisper native seek)");
    // Transcription consumes its buffer, while label_remote_speakers still needs the samples
    // afterwards, hence a copy in both branches. At 16 kHz an hour of floats is about 230 MB, held
    // twice for a time.
    std::vector<float> copy = samples;
    CO_TRY_INTO(auto segments, co_await transcribe_meeting_continuous(ctx, job, std::move(copy)));
    heard = std::move(segments);
  } else {
    events.info("meeting transcription mode: per-VAD-clip chunks (default)");
    std::vector<float> copy = samples;
    std::string source(kLocalSource);
    CO_TRY_INTO(auto transcript, co_await run_sequential_pipeline(ctx, job, std::move(copy),
                                                                  std::move(source), false));
    // Only the segments are kept; the speaker keys are collected anew once the far side has been
    // labelled.
    heard = std::move(transcript.segments);
  }
  auto attributed =
      attribute_meeting_channels(std::move(heard), intervals, vad::sysvad_hangover_seconds(),
                                 util::env_flag("TOLVANMERE_MEETING_SNAP_BOUNDARIES", true));
  const std::span<const float> mixdown(samples);
  CO_TRY_INTO(auto labelled,
              co_await label_remote_speakers(ctx, job, std::move(attributed), mixdown));
  // With no language given, the transaction skips that write and the job's stored language stays
  // as it was.
  std::optional<std::string> no_language;
  co_return co_await store_meeting(ctx, job, std::move(labelled), std::move(no_language), duration,
                                   run_start, "meeting done: {:.2f}s in {} ms");
}

}  // namespace

double meeting_min_remote_seconds() {
  return util::env_decimal("TOLVANMERE_MEETING_MIN_REMOTE_SECONDS")
      .value_or(kDefaultMinRemoteSeconds);
}

// fmax returns the other operand when one is not a number, whereas std::max in this argument order
// would pass it on and spoil the total. Intervals 2 to 5 and 7 to 6 give 3 + 0 = 3 s. Overlapping
// intervals are each counted in full.
double system_audio_seconds(std::span<const ActivityInterval> intervals) {
  double total = 0;
  for (const auto& interval : intervals) total += std::fmax(interval.end - interval.start, 0.0);
  return total;
}

// Exactly 8.0 s against a threshold of 8.0 is a call. A threshold of 0 or less makes every
// recording with a usable activity file a call, since the total is never negative.
bool is_in_person(double system_audio_s, double threshold_s) {
  return threshold_s > system_audio_s;
}

// "local" is provisional here: attribute_meeting_channels decides the side later. Times come from
// the engine's segment, text and words from the cleaned result.
std::vector<TranscriptSegment> to_meeting_segments(std::vector<transcript::SttSegment> segments) {
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) {
    auto keyed = diarize::key_chunk_text(segment.text, segment.words, std::nullopt);
    if (!keyed) continue;
    out.push_back({std::move(keyed->speaker_key), std::move(keyed->text), std::move(keyed->words),
                   std::string(kLocalSource), segment.start, segment.end});
  }
  return out;
}

asio::awaitable<Result<std::vector<TranscriptSegment>>> transcribe_meeting_continuous(
    const PipelineContext& ctx, const QueuedJob& job, std::vector<float> samples) {
  const RunEvents events{ctx.events, job.job_id};
  CO_TRY_INTO(auto model_path, models::model_file_for(job.model_id));
  CO_TRY_INTO(auto lease, co_await acquire_engine(ctx, job, model_path));
  // Loading the model can take a while, so a cancel that arrived meanwhile is caught here, before
  // the long decode. The lease stays in this coroutine's frame until the decode has returned.
  if (job.cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  events.progress("transcribe", 0);
  RecognitionRequest request;
  request.samples = std::move(samples);
  request.threads = job.whisper_threads;
  request.language = parse_language_option(job.language);
  request.hints =
      build_decoding_hints(models::is_parakeet_model_id(job.model_id), vocabulary_inputs(job));
  request.responsive = job.performance_mode == models::PerformanceMode::MaxResponsiveness;
  // The hook may move the samples out of the request, so they must not be read after this call.
  CO_TRY_INTO(auto heard, co_await ctx.hooks.engine.recognize(lease, request));
  events.progress("transcribe", 100);
  co_return to_meeting_segments(std::move(heard.segments));
}

asio::awaitable<Result<LabelledMeeting>> label_remote_speakers(
    const PipelineContext& ctx, const QueuedJob& job, std::vector<TranscriptSegment> segments,
    std::span<const float> samples) {
  // These indices stay valid because the list is neither reordered nor resized until the merge at
  // the end. The n-th index, span and clip all belong to the same segment.
  const auto remote = remote_segment_indices(segments);
  if (!remote.empty()) {
    std::vector<SpeechSpan> spans;
    spans.reserve(remote.size());
    for (std::size_t i : remote) spans.push_back({segments[i].start, segments[i].end});
    auto audio = gather_remote_audio(samples, spans);
    // The hook may be absent, and calling an empty std::function throws.
    if (ctx.hooks.engine.release) co_await ctx.hooks.engine.release();
    // Must be taken before the next line moves the samples away. The cast keeps the fraction:
    // 24000 samples at 16 kHz are 1.5 s, not 1.
    const double duration = static_cast<double>(audio.samples.size()) / kSampleRate;
    auto shared = std::make_shared<const std::vector<float>>(std::move(audio.samples));
    const RunEvents events{ctx.events, job.job_id};
    // The runs are timed within the gathered audio, not the meeting: speech from minute ten may
    // lie near its start. They are therefore matched with clip_spans and never with the segments'
    // own times.
    CO_TRY_INTO(auto diarized, co_await diarize_signal(ctx, job, shared, duration, events));
    std::vector<diarize::SpeakerRun> runs = std::move(diarized.runs);
    // Without a diariser the far side is one speaker.
    if (!diarized.chosen) runs = {{0.0, duration, 0}};
    key_remote_segments(segments, remote, audio.clip_spans, runs);
  }
  LabelledMeeting out;
  // The keys are read before the next line moves the list away. Merging joins only segments with
  // equal keys, so it could not change the set.
  out.speaker_keys = meeting_speaker_keys(segments);
  out.segments = merge_adjacent_segments(std::move(segments));
  co_return out;
}

asio::awaitable<Result<RunResult>> run_meeting_pipeline(
    const PipelineContext& ctx, const QueuedJob& job, Clock::time_point run_start,
    const std::filesystem::path& activity_file) {
  const RunEvents events{ctx.events, job.job_id};
  events.info(
      fmt::format("meeting transcription (gated mono): {}", log::job_file(job.job_id, job.path)));
  events.progress("decode", 0);
  CO_TRY_INTO(auto decoded, co_await decode_job_audio(ctx, job));
  events.progress("decode", 100);
  // The length of the whole mixdown, which is what gets stored; the diariser of a call measures
  // the shorter gathered audio by itself.
  const double duration = decoded.duration_s;

  // A recording whose activity file is damaged is still a good recording: it loses only the
  // split between the user and the far side.
  auto activity = vad::read_sysvad_file(activity_file);
  // The error goes to the log, while the user gets a plain notice; the job itself goes on.
  if (!activity) {
    log::warn(kTarget, "system-audio activity file unusable, transcribing in person",
              {{"error", activity.error().text()}});
    events.notice(kActivityFallbackNotice);
    co_return co_await run_in_person(ctx, job, std::move(decoded.samples), duration, run_start);
  }
  const double threshold = meeting_min_remote_seconds();
  const double system_audio = system_audio_seconds(activity->intervals);
  if (is_in_person(system_audio, threshold)) {
    // The decision uses the unrounded figures, so 7.96 s against 8.0 is logged as "8.0s system
    // audio (< 8.0s)".
    events.info(fmt::format(
        "meeting: {:.1f}s system audio (< {:.1f}s) \xE2\x80\x94 in-person, diarizing the mic "
        "acoustically",
        system_audio, threshold));
    co_return co_await run_in_person(ctx, job, std::move(decoded.samples), duration, run_start);
  }
  // run_call takes the samples and intervals by reference; both live in this coroutine's frame,
  // which lasts until the awaited call ends.
  co_return co_await run_call(ctx, job, decoded.samples, activity->intervals, duration, run_start);
}

}  // namespace tolvanmere::pipeline
