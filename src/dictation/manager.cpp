/*
 * Keeps the dictation state and reports its changes: phase and hint texts, event payloads,
 * configuration, snapshots and cancelling. Phase changes go through set_phase, which updates the
 * lock-free active flag and, when a session context exists, the widget, the Esc shortcut and the
 * interface. The private helpers that touch the state take no lock themselves, so their callers
 * must hold it. Failures to send an event or to show the widget are logged and do not undo the
 * phase change.
 */
#include "dictation/manager.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tolvanmere::dictation {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";
// The comparison is strict: a peak of 0.029 is quiet, 0.03 is not.
constexpr float kQuietPeak = 0.03f;
constexpr std::string_view kQuietMic = "Mic is very quiet: raise its volume in Sound settings";

std::string_view error_kind(DictationError::Kind kind) {
  using K = DictationError::Kind;
  switch (kind) {
    case K::AlreadyActive:
      return "AlreadyActive";
    case K::MicBusy:
      return "MicBusy";
    case K::VadMissing:
      return "VadMissing";
    case K::WhisperMissing:
      return "WhisperMissing";
    case K::MicSpawn:
      return "MicSpawn";
    case K::TooShort:
      return "TooShort";
    case K::NotActive:
      return "NotActive";
    case K::Internal:
      break;
  }
  return "Internal";
}

}  // namespace

std::string_view phase_text(DictationPhase phase) {
  // Indexed by the phase's value, so the words must follow the order of DictationPhase; a new
  // phase needs an entry here and in phase_log_text.
  constexpr std::array<std::string_view, 6> texts{"idle",      "starting",  "listening",
                                                  "recording", "inferring", "aborted"};
  return texts[std::to_underlying(phase)];
}

std::string_view phase_log_text(DictationPhase phase) {
  constexpr std::array<std::string_view, 6> texts{"Idle",      "Starting",  "Listening",
                                                  "Recording", "Inferring", "Aborted"};
  return texts[std::to_underlying(phase)];
}

// Aborted counts as inactive, so the hotkey can start a new session from it without a return to
// Idle.
bool is_active(DictationPhase phase) {
  return phase != DictationPhase::Idle && phase != DictationPhase::Aborted;
}

bool is_capturing(DictationPhase phase) {
  return phase == DictationPhase::Starting || phase == DictationPhase::Listening ||
         phase == DictationPhase::Recording;
}

nlohmann::ordered_json error_json(const DictationError& error) {
  using K = DictationError::Kind;
  nlohmann::ordered_json json{{"kind", error_kind(error.kind)}};
  // "message" is a text for four kinds but an object for TooShort, such as 300 ms required and 96
  // ms heard. The remaining kinds carry no "message" key.
  switch (error.kind) {
    case K::VadMissing:
    case K::WhisperMissing:
    case K::MicSpawn:
    case K::Internal:
      json["message"] = error.detail;
      break;
    case K::TooShort:
      json["message"] = {{"min_speech_ms", error.min_speech_ms},
                         {"total_speech_ms", error.total_speech_ms}};
      break;
    default:
      break;
  }
  return json;
}

HintText hint_text(DictationHint hint, float peak_level) {
  // A NaN peak compares false, so it counts as not quiet.
  const bool quiet = peak_level < kQuietPeak;
  switch (hint) {
    case DictationHint::NoSound:
      return {"No sound from the microphone", "Check Settings → Privacy & security → Microphone"};
    case DictationHint::StoppedBeforeSound:
      return {"Stopped before the mic was ready", "Wait for “Listening”, then talk"};
    case DictationHint::NoSpeech:
      return {"Didn't hear any speech",
              quiet ? std::string(kQuietMic) : "Press the shortcut, then talk"};
    case DictationHint::TooShort:
      return {"Didn't catch that", quiet ? std::string(kQuietMic) : "Try speaking a little longer"};
    case DictationHint::MicStopped:
      break;
  }
  return {"The microphone stopped", "Check that it is still connected"};
}

nlohmann::ordered_json result_event(const DictationOutcome& outcome) {
  auto words = nlohmann::ordered_json::array();
  for (const auto& word : outcome.words) words.push_back(transcript::to_json(word));
  return {{"event", "result"},
          {"text", outcome.text},
          {"language", outcome.language},
          {"words", std::move(words)},
          {"duration_s", outcome.duration_s},
          {"inference_ms", outcome.inference_ms}};
}

nlohmann::ordered_json error_event(std::string_view title, std::string_view message) {
  return {{"event", "error"}, {"title", title}, {"message", message}};
}

DictationManager::DictationManager(DictationServices services) : services_(std::move(services)) {
  // Room for about four seconds at 16 kHz before the buffer has to grow.
  state_.buffer.reserve(65'536);
  state_.frame_accumulator.reserve(1024);
}

DictationSnapshot DictationManager::snapshot_locked() const {
  DictationSnapshot snap;
  snap.phase = state_.phase;
  if (state_.started_at) {
    auto now = std::chrono::steady_clock::now();
    // Without this test a start time ahead of now would give a negative count, which turns into a
    // huge unsigned number; elapsed_ms stays 0 instead.
    if (now > *state_.started_at) {
      snap.elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *state_.started_at).count());
    }
  }
  // Speech time counts speech frames only, while the duration covers all buffered samples: 50
  // speech frames give 1600 ms, and 48,000 samples give 3 s. With the default limit the buffer is
  // full at 960,000 samples, or 60 s.
  snap.total_speech_ms = state_.speech_frames * kFrameMs;
  snap.buffer_duration_s =
      static_cast<double>(state_.buffer.size()) / static_cast<double>(state_.sample_rate);
  snap.buffer_full = state_.buffer.size() >= state_.max_buffer_samples;
  return snap;
}

asio::awaitable<DictationSnapshot> DictationManager::snapshot() {
  auto guard = co_await lock_.lock();
  co_return snapshot_locked();
}

asio::awaitable<DictationConfig> DictationManager::current_config() {
  auto guard = co_await lock_.lock();
  co_return state_.config;
}

asio::awaitable<void> DictationManager::set_config(DictationConfig config) {
  auto guard = co_await lock_.lock();
  // The session's own copy of the silence limit is not touched here; reset_session takes over the
  // new value.
  state_.config = bounded(config);
  log::info(kTarget, "dictation: config updated", {{"g.config", debug_form(state_.config)}});
}

// Results and errors share one event name, so the payload's "event" field tells them apart when
// choosing the log text.
void DictationManager::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!services_.events) return;
  if (auto sent = services_.events->emit(event, payload); !sent) {
    if (event == kLevelEvent) {
      log::debug(kTarget, fmt::format("dictation: emit_level failed: {}", sent.error().text()));
    } else if (event == kStateChangedEvent) {
      log::error(kTarget, fmt::format("dictation: emit_state failed: {}", sent.error().text()));
    } else if (payload.value("event", "") == "result") {
      log::error(kTarget, fmt::format("dictation: emit_result failed: {}", sent.error().text()));
    } else {
      log::error(kTarget, fmt::format("dictation: emit_error failed: {}", sent.error().text()));
    }
  }
}

void DictationManager::emit_error(std::string_view title, std::string_view message) {
  emit(kDictationEvent, error_event(title, message));
}

void DictationManager::set_phase(DictationPhase phase) {
  if (state_.phase == phase) return;
  state_.phase = phase;
  // Stored before the context check, so active_now follows the phase even when nothing is
  // announced.
  active_now_.store(is_active(phase));
  if (!state_.context) return;
  const bool active = is_active(phase);
  if (services_.windows && services_.windows->exists(kWidgetLabel)) {
    // The Esc request depends on the widget window existing: without it, Escape is neither
    // requested nor given up here, though the state event below is still sent.
    if (services_.request_esc_shortcut) services_.request_esc_shortcut(active);
    auto shown =
        active ? services_.windows->show(kWidgetLabel) : services_.windows->hide(kWidgetLabel);
    if (!shown) {
      log::warn(kTarget, fmt::format("dictation widget show/hide failed: {}", shown.error().text()),
                {{"new_phase", std::string(phase_log_text(phase))}});
    }
  } else {
    log::warn(kTarget, "dictation-widget window missing — show/hide skipped");
  }
  auto snap = snapshot_locked();
  log::info(kTarget, "dictation: emitting state-changed",
            {{"phase", std::string(phase_log_text(phase))},
             {"elapsed_ms", std::to_string(snap.elapsed_ms)}});
  emit(kStateChangedEvent, to_json(snap));
}

// Clears what belongs to one session and copies the configured silence limit. The phase, session
// number, last result, stop flag and loaded model stay; only the model's running state is reset,
// so earlier audio does not influence the next session.
void DictationManager::reset_session() {
  state_.buffer.clear();
  state_.last_speech_frame.reset();
  state_.silence_to_end_ms = state_.config.silence_to_end_ms;
  state_.min_speech_ms = 300;
  state_.no_speech_timeout_ms = 8000;
  state_.speech_threshold = 0.5f;
  state_.frame_accumulator.clear();
  state_.frames_seen = 0;
  state_.speech_frames = 0;
  state_.speech_seen = false;
  state_.recent_peaks.clear();
  state_.peak_level = 0;
  state_.started_at.reset();
  state_.context.reset();
  state_.cancelled_mid_inference = false;
  if (state_.vad) vad::reset_state(*state_.vad);
}

void DictationManager::raise_mic_stop() {
  // Taking the flag out leaves null behind, so a second call does nothing.
  if (auto stop = std::exchange(state_.mic_stop, nullptr)) stop->store(true);
}

bool DictationManager::current(const SessionContext& context) const {
  // Lets work begun for an older session notice that it is outdated: id 4 no longer matches once
  // the sequence is 5. The phase is not considered, so cancelling alone does not make this false.
  return state_.session_seq == context.session_id;
}

asio::awaitable<void> DictationManager::cancel_session() {
  auto guard = co_await lock_.lock();
  raise_mic_stop();
  if (state_.phase == DictationPhase::Inferring) {
    // No reset_session on this path, as it would clear this flag and the session context.
    state_.cancelled_mid_inference = true;
    set_phase(DictationPhase::Aborted);
  } else {
    // The phase must change before the reset: reset_session drops the context, and set_phase
    // without one would neither hide the widget nor send the event.
    set_phase(DictationPhase::Aborted);
    reset_session();
  }
}

// Expects a held guard and returns with it released, so the caller must not touch the state
// afterwards. The error event goes out once the lock is free.
void DictationManager::fail_with_hint(Guard& guard, DictationHint hint) {
  HintText text = hint_text(hint, state_.peak_level);
  raise_mic_stop();
  // Emptied before the phase change, so the event that set_phase sends reports a buffer duration
  // of 0.
  state_.buffer.clear();
  set_phase(DictationPhase::Aborted);
  guard.unlock();
  emit_error(text.title, text.message);
}

}  // namespace tolvanmere::dictation
