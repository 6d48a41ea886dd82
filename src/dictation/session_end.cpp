// The end of a dictation session: the stop, the recognition of the collected samples on the
// shared speech engine, and the delivery of the result or the error to the interface.
#include <fmt/format.h>

#include "dictation/manager.hpp"
#include "media/auto_gain.hpp"
#include "models/catalogue.hpp"
#include "stt/filler_words.hpp"
#include "transcript/records.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::dictation {
namespace {

// A finished utterance reaches spawn_transcription from stop_session or from the driving loop,
// with its samples already moved out of state_ and the phase set to Inferring. The spawned task
// runs transcribe, which calls recognise without holding lock_, since that part can take long and
// touches no session state. Only then does it take the lock again, check that its session still
// counts, and settle the phase. Results and errors are emitted after the lock is released.
constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";
using SteadyClock = std::chrono::steady_clock;

std::uint64_t ms_since(SteadyClock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

}  // namespace

// The space is added only when both results went to the same target and the earlier one is no
// older than kResultJoinWindow; an age of exactly the window still joins. Two absent pids compare
// equal, so results without a target join each other too.
void join_after(DictationOutcome& outcome, const std::optional<DeliveredResult>& last,
                std::optional<std::uint32_t> target_pid, SteadyClock::time_point now) {
  if (!last || last->target_pid != target_pid || now - last->at > kResultJoinWindow) return;
  if (util::needs_space_between(last->tail, outcome.text)) outcome.text.insert(0, 1, ' ');
}

// Success means only that the samples were handed over; the text comes later as an event. A
// session with too little speech ends here with an error and is not transcribed.
asio::awaitable<DictationResult<void>> DictationManager::stop_session() {
  auto guard = co_await lock_.lock();
  if (!is_active(state_.phase))
    co_return std::unexpected(DictationError(DictationError::Kind::NotActive));
  // The buffer was taken when the phase became Inferring, so a second stop has nothing left to
  // stage.
  if (state_.phase == DictationPhase::Inferring) {
    co_return std::unexpected(DictationError(DictationError::Kind::AlreadyActive));
  }
  // Raised ahead of the length check, so the microphone is told to stop on every path below.
  raise_mic_stop();
  // Counts only the frames the detector judged to be speech, not the time since the start.
  const std::uint64_t speech_ms = state_.speech_frames * kFrameMs;
  if (speech_ms < state_.min_speech_ms) {
    // Starting lasts until the first non-zero sample, so a stop in that phase gets a hint about
    // missing sound instead of short speech.
    const DictationHint hint = state_.phase == DictationPhase::Starting
                                   ? DictationHint::StoppedBeforeSound
                                   : DictationHint::TooShort;
    // Everything the log, the event and the error need is read before the unlock, as a new session
    // may reset state_ right after it.
    HintText text = hint_text(hint, state_.peak_level);
    const bool has_context = state_.context.has_value();
    const std::uint64_t min_ms = state_.min_speech_ms;
    state_.buffer.clear();
    set_phase(DictationPhase::Aborted);
    guard.unlock();
    log::info(kTarget,
              fmt::format("dictation: stopped with {} ms of speech: {}", speech_ms, text.title));
    if (has_context) emit_error(text.title, text.message);
    co_return std::unexpected(
        DictationError(DictationError::Kind::TooShort, {}, speech_ms, min_ms));
  }
  if (!state_.context) {
    co_return std::unexpected(DictationError::internal("session ctx missing in stop()"));
  }
  std::vector<float> samples = std::exchange(state_.buffer, {});
  // Set under the same lock that took the buffer: the driving loop finds the phase no longer
  // capturing and ends without staging the utterance again.
  set_phase(DictationPhase::Inferring);
  SessionContext context = *state_.context;
  guard.unlock();
  spawn_transcription(context, std::move(samples));
  co_return DictationResult<void>{};
}

// The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
// coroutine frame, while captures would die with the temporary closure at the end of this
// statement. The shared pointer keeps the manager alive until the task ends.
void DictationManager::spawn_transcription(SessionContext context, std::vector<float> samples) {
  services_.runtime->spawn([](std::shared_ptr<DictationManager> m, SessionContext ctx,
                              std::vector<float> audio) -> asio::awaitable<void> {
    co_await m->transcribe(ctx, std::move(audio));
  }(shared_from_this(), context, std::move(samples)));
}

asio::awaitable<DictationResult<DictationOutcome>> DictationManager::recognise(
    std::vector<float> samples) {
  if (samples.empty()) {
    co_return std::unexpected(
        DictationError::internal("transcribe_dictation called with empty buffer"));
  }
  DictationOutcome outcome;
  // Read before the samples are moved into the engine: 48000 samples give 3.0 s.
  outcome.duration_s = static_cast<double>(samples.size()) / 16000.0;
  const auto t0 = SteadyClock::now();
  if (!services_.prepare_model || !services_.transcribe) {
    co_return std::unexpected(DictationError::internal("no speech engine"));
  }
  CO_TRY_INTO(auto model, co_await services_.prepare_model());
  const std::uint64_t load_wait_ms = ms_since(t0);
  // Works on the samples in place, so it must precede the move below; the returned factor is only
  // logged.
  const float gain = media::apply_auto_gain(samples);
  const auto t1 = SteadyClock::now();
  auto transcript = co_await services_.transcribe(model, std::move(samples));
  if (!transcript)
    co_return std::unexpected(DictationError::internal("transcribe: " + transcript.error().text()));
  outcome.inference_ms = ms_since(t1);
  std::vector<transcript::SttSegment> segments = std::move(transcript->segments);
  // For these models the language is detected from the full text, before fillers are removed,
  // because the removal depends on it. Without a detector or a finding it is "auto". Other models
  // report the language themselves and keep their segments unchanged.
  if (models::is_parakeet_model_id(model.model_id)) {
    std::optional<std::string> detected;
    if (services_.detect_language) detected = services_.detect_language(transcript->text);
    outcome.language = detected.value_or("auto");
    segments = stt::strip_filler_words(std::move(segments), outcome.language);
  } else {
    outcome.language = transcript->language;
  }
  for (const auto& segment : segments) {
    util::push_word_with_space(outcome.text, util::trim_ascii(segment.text));
    outcome.words.insert(outcome.words.end(), segment.words.begin(), segment.words.end());
  }
  // text_chars is the size in bytes, so an "é" in UTF-8 counts as two.
  log::info(kTarget, "dictation: transcription finished",
            {{"model_id", model.model_id},
             {"language", outcome.language},
             {"gain", fmt::format("{}", gain)},
             {"duration_s", fmt::format("{}", outcome.duration_s)},
             {"load_wait_ms", std::to_string(load_wait_ms)},
             {"inference_ms", std::to_string(outcome.inference_ms)},
             {"text_chars", std::to_string(outcome.text.size())},
             {"word_count", std::to_string(outcome.words.size())}});
  co_return outcome;
}

asio::awaitable<void> DictationManager::transcribe(SessionContext context,
                                                   std::vector<float> samples) {
  auto outcome = co_await recognise(std::move(samples));
  auto guard = co_await lock_.lock();
  // Checked before the cancel flag is read and cleared: an outdated task must not use up a flag
  // that belongs to the newer session. A failure of a replaced session is dropped here as well.
  if (!current(context)) {
    log::info(kTarget, "dictation: result suppressed (session replaced)");
    co_return;
  }
  if (std::exchange(state_.cancelled_mid_inference, false)) {
    log::info(kTarget, "dictation: result suppressed (cancelled mid-inference)");
    co_return;
  }
  if (!outcome) {
    set_phase(DictationPhase::Aborted);
    std::string text = outcome.error().display();
    guard.unlock();
    log::error(kTarget, fmt::format("dictation: whisper failed: {}", text));
    emit_error("Dictation failed", text);
    co_return;
  }
  // Set before the event goes out, so an interface that answers the result with a new start does
  // not meet the old phase.
  set_phase(DictationPhase::Idle);
  const auto now = SteadyClock::now();
  join_after(*outcome, state_.last_result, context.target_pid, now);
  // An empty result leaves the previous tail and its time in place. Otherwise the last 8 bytes are
  // kept, enough to judge the joint: "hello world" leaves "lo world".
  if (!outcome->text.empty()) {
    const std::size_t keep = std::min<std::size_t>(outcome->text.size(), 8);
    state_.last_result =
        DeliveredResult{context.target_pid, outcome->text.substr(outcome->text.size() - keep), now};
  }
  log::info(kTarget, "dictation: emitting dictation-event result",
            {{"text_chars", std::to_string(outcome->text.size())}});
  guard.unlock();
  emit(kDictationEvent, result_event(*outcome));
}

}  // namespace tolvanmere::dictation
