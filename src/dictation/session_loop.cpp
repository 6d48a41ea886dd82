// Opening a dictation session and the loop that drives it from the microphone chunks to the end
// of the utterance.
#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "dictation/manager.hpp"
#include "util/log.hpp"

namespace tolvanmere::dictation {
namespace {

// start_session opens the microphone and leaves two tasks running, warm_model and run_session.
// run_session waits for one chunk at a time and passes it to take_chunk, which stores the raw
// samples and lets judge_frames run the detector over them in fixed frames; false from either ends
// the loop. The phase moves from Starting to Listening at the first sound, to Recording at the
// first speech, and to Inferring when the buffer is handed over. The lock is free during each
// wait, so session and phase are checked again after it.
constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";
using SteadyClock = std::chrono::steady_clock;

// Held at 0 or above, as a negative count would turn into a huge unsigned number.
std::uint64_t ms_since(SteadyClock::time_point since) {
  auto elapsed = SteadyClock::now() - since;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

// 0 at or below an RMS of 0.001, else (20 log10(rms) + 60) / 50 within [0, 1].
float chunk_level(std::span<const float> samples) {
  // Without this an empty chunk would divide by zero.
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // The negated test also sends a NaN to 0. As an example of the scale, an RMS of 0.1 is -20 dB
  // and gives (-20 + 60) / 50 = 0.8; 0.01 gives 0.4.
  if (!(rms > 0.001)) return 0;
  return static_cast<float>(std::clamp((20.0 * std::log10(rms) + 60.0) / 50.0, 0.0, 1.0));
}

float peak_of(std::span<const float> samples) {
  float peak = 0;
  // The order of the arguments matters: a NaN sample compares false and leaves the peak as it was,
  // whereas swapped arguments would let it through.
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// The model hears quiet voices lifted towards 0.7; the buffer keeps the raw samples.
void apply_frame_gain(std::span<float> frame, float recent_peak) {
  // Near silence is left alone so that it is not blown up into noise, and peaks from 0.3 up need
  // no lift. A NaN peak returns here too.
  if (!(recent_peak > 0.000001f && recent_peak < 0.3f)) return;
  // A peak of 0.1 gives a gain of 7 and reaches 0.7. A peak of 0.01 would need 70 but is held to
  // 30, and so reaches only 0.3.
  float gain = std::clamp(std::min(0.99f / recent_peak, 0.7f / recent_peak), 1.0f, 30.0f);
  if (gain <= 1.0f) return;
  for (float& s : frame) s = std::clamp(s * gain, -1.0f, 1.0f);
}

// One non-zero sample is enough, however quiet, which tells a quiet room from a microphone that
// delivers only zeros. An empty chunk has no sound.
bool has_sound(std::span<const float> samples) {
  // A NaN compares unequal to 0 and counts as sound.
  return std::ranges::any_of(samples, [](float s) { return s != 0.0f; });
}

}  // namespace

// The lock is held only for short steps and not while files are checked or the microphone opens,
// so a stop can arrive in between. The call returns once the tasks are spawned, without waiting
// for any audio.
asio::awaitable<DictationResult<void>> DictationManager::start_session(
    std::optional<std::uint32_t> target_pid) {
  {
    auto guard = co_await lock_.lock();
    if (is_active(state_.phase))
      co_return std::unexpected(DictationError(DictationError::Kind::AlreadyActive));
  }
  if (services_.recording_in_progress && services_.recording_in_progress()) {
    co_return std::unexpected(DictationError(DictationError::Kind::MicBusy));
  }
  auto dir = services_.models_dir ? services_.models_dir()
                                  : Result<std::filesystem::path>(fail("no models directory"));
  if (!dir)
    co_return std::unexpected(DictationError::internal("model_path: " + dir.error().text()));
  std::filesystem::path vad_path = *dir / std::string(vad::kSileroVadFile);
  std::error_code ec;
  auto status = std::filesystem::status(vad_path, ec);
  // The last test of ec is needed because file_size reports a failure as the largest value, not as
  // 0.
  if (ec || !std::filesystem::is_regular_file(status) ||
      std::filesystem::file_size(vad_path, ec) == 0 || ec) {
    co_return std::unexpected(DictationError(
        DictationError::Kind::VadMissing,
        fmt::format("{} not downloaded (expected at {})", kSileroVadId, vad_path.string())));
  }
  // Set only when no detector is held yet. The load itself is left to run_session, so it does not
  // delay the opening of the microphone.
  std::optional<std::filesystem::path> vad_to_load;
  {
    auto guard = co_await lock_.lock();
    if (!state_.vad) vad_to_load = vad_path;
  }
  SessionContext context;
  {
    auto guard = co_await lock_.lock();
    reset_session();
    // A new number for each session keeps two sessions with the same target apart, so a task
    // holding an older context can be recognised as outdated.
    context = {target_pid, ++state_.session_seq};
    state_.context = context;
    state_.started_at = SteadyClock::now();
    set_phase(DictationPhase::Starting);
  }
  auto [sender, receiver] = capture::make_chunk_channel(kChunkChannelCapacity);
  // Shared because each blocking wait in run_session captures its own reference to the receiver.
  auto chunks = std::make_shared<capture::ChunkReceiver>(std::move(receiver));
  // Mutable because the call moves the sender out, so the closure can be run only once.
  auto open = [spawn = services_.spawn_mic, sender = std::move(sender)]() mutable {
    if (!spawn) {
      return capture::CaptureResult<capture::MicCaptureHandle>(
          std::unexpected(capture::CaptureError::other("no microphone")));
    }
    return spawn(std::move(sender));
  };
  auto mic = co_await util::run_blocking(*services_.runtime, std::move(open));
  if (!mic) {
    auto guard = co_await lock_.lock();
    set_phase(DictationPhase::Idle);
    state_.started_at.reset();
    state_.context.reset();
    co_return std::unexpected(
        DictationError(DictationError::Kind::MicSpawn, mic.error().display()));
  }
  {
    auto guard = co_await lock_.lock();
    // A stop that came while the microphone opened could not reach it, because mic_stop is set
    // only below. The flag is therefore raised directly on the new handle; otherwise the
    // microphone would stay open with nobody reading it.
    if (!current(context) || !is_capturing(state_.phase)) {
      log::info(kTarget, "dictation: session ended while the mic opened; closing it");
      mic->stop->store(true);
      co_return DictationResult<void>{};
    }
    state_.mic_stop = mic->stop;
  }
  auto self = shared_from_this();
  services_.runtime->spawn([](std::shared_ptr<DictationManager> m) -> asio::awaitable<void> {
    co_await m->warm_model();
  }(self));
  services_.runtime->spawn([](std::shared_ptr<DictationManager> m, SessionContext ctx,
                              std::shared_ptr<capture::ChunkReceiver> rx,
                              std::optional<std::filesystem::path> load) -> asio::awaitable<void> {
    co_await m->run_session(ctx, std::move(rx), std::move(load));
  }(self, context, std::move(chunks), std::move(vad_to_load)));
  co_return DictationResult<void>{};
}

// Loads the model while the user is still speaking. A failure is only logged, since recognise asks
// for the model again and reports the error then.
asio::awaitable<void> DictationManager::warm_model() {
  if (!services_.prepare_model) co_return;
  auto prepared = co_await services_.prepare_model();
  if (!prepared) {
    log::info(kTarget, fmt::format("dictation: speech model not loaded at start: {}",
                                   prepared.error().display()));
  }
}

asio::awaitable<void> DictationManager::run_session(
    SessionContext context, std::shared_ptr<capture::ChunkReceiver> chunks,
    std::optional<std::filesystem::path> vad_to_load) {
  // Taken before the detector loads, so the loading time counts towards silence_wait.
  const auto mic_opened_at = SteadyClock::now();
  if (vad_to_load) {
    // Runs on a blocking thread with its own copies of loader and path, so it needs neither the
    // lock nor state_. An exception becomes an ordinary error and takes the same branch as a
    // failed load.
    auto load = [loader = services_.load_vad,
                 path = *vad_to_load]() -> Result<std::unique_ptr<vad::SileroVad>> {
      try {
        auto loaded = TRY(loader(path));
        return std::make_unique<vad::SileroVad>(std::move(loaded));
      } catch (const std::exception& e) {
        return fail(fmt::format("join: {}", e.what()));
      }
    };
    auto loaded = co_await util::run_blocking(*services_.runtime, std::move(load));
    auto guard = co_await lock_.lock();
    if (loaded) {
      // Stored even if the session has ended meanwhile, so a later start can find the detector
      // ready.
      state_.vad = std::move(*loaded);
    } else {
      log::error(kTarget,
                 fmt::format("dictation: Silero VAD failed to load: {}", loaded.error().text()));
      // A session that was stopped or replaced during the load keeps its phase and shows no error.
      if (current(context) && is_capturing(state_.phase)) {
        raise_mic_stop();
        state_.buffer.clear();
        set_phase(DictationPhase::Aborted);
        guard.unlock();
        emit_error("Dictation failed", "The speech detector did not load");
      }
      co_return;
    }
  }
  auto last_level_at = SteadyClock::now();
  for (;;) {
    // The limit applies to each chunk anew, not to the session as a whole.
    auto wait = [chunks, limit = services_.chunk_wait] { return chunks->receive_for(limit); };
    std::optional<capture::CaptureChunk> chunk =
        co_await util::run_blocking(*services_.runtime, std::move(wait));
    auto guard = co_await lock_.lock();
    if (!current(context) || !is_capturing(state_.phase)) co_return;
    if (!chunk) {
      // No chunk while still Starting means the microphone never gave sound; later it means that
      // it fell silent as a source midway. The logged "closed" tells a closed channel from a wait
      // that ran out.
      const bool starting = state_.phase == DictationPhase::Starting;
      log::warn(kTarget, "dictation: mic delivered nothing before the gate fired",
                {{"ending", starting ? "NoSound" : "MicStopped"},
                 {"closed", chunks->closed() ? "true" : "false"}});
      fail_with_hint(guard, starting ? DictationHint::NoSound : DictationHint::MicStopped);
      co_return;
    }
    if (!take_chunk(guard, context, std::move(chunk->samples), mic_opened_at, last_level_at)) {
      co_return;
    }
  }
}

// Needs the lock held through guard. After false the session is over and the guard may already be
// released, so the caller must leave state_ alone.
bool DictationManager::take_chunk(Guard& guard, const SessionContext& context,
                                  std::vector<float> chunk, SteadyClock::time_point mic_opened_at,
                                  SteadyClock::time_point& last_level_at) {
  if (state_.phase == DictationPhase::Starting) {
    // Chunks of pure zeros before the first sound are neither stored nor judged, so they do not
    // count towards no_speech_timeout_ms. The wait is tested only when such a chunk arrives. The
    // first chunk with sound goes on below and is kept whole.
    if (!has_sound(chunk)) {
      if (SteadyClock::now() - mic_opened_at >= services_.silence_wait) {
        log::warn(kTarget, fmt::format("dictation: mic delivered only digital silence for {} ms",
                                       ms_since(mic_opened_at)));
        fail_with_hint(guard, DictationHint::NoSound);
        return false;
      }
      return true;
    }
    log::info(kTarget, fmt::format("dictation: first sound {} ms after the mic opened; listening",
                                   ms_since(mic_opened_at)));
    set_phase(DictationPhase::Listening);
  }
  const float level = chunk_level(chunk);
  if (SteadyClock::now() - last_level_at >= kLevelInterval) {
    emit(kLevelEvent, std::isfinite(level) ? nlohmann::ordered_json(level) : nullptr);
    last_level_at = SteadyClock::now();
  }
  // The loudest raw sample of the session, before any gain; stop_session passes it to the hint.
  state_.peak_level = std::max(state_.peak_level, peak_of(chunk));
  // The comparison keeps the unsigned subtraction from wrapping. With a cap of 100, 90 samples
  // stored and a chunk of 20, room is 10: ten samples are stored, the other ten dropped, and the
  // recording ends.
  const std::size_t room = state_.max_buffer_samples > state_.buffer.size()
                               ? state_.max_buffer_samples - state_.buffer.size()
                               : 0;
  const std::size_t taken = std::min(room, chunk.size());
  state_.buffer.insert(state_.buffer.end(), chunk.begin(), chunk.begin() + taken);
  // A buffer that is exactly full ends the recording too, without waiting for another chunk. The
  // samples are staged whatever the detector has found so far.
  if (room < chunk.size() || state_.buffer.size() >= state_.max_buffer_samples) {
    std::vector<float> samples = std::exchange(state_.buffer, {});
    set_phase(DictationPhase::Inferring);
    raise_mic_stop();
    log::info(kTarget,
              fmt::format("dictation: 60 s cap reached, auto-finalizing ({} samples staged)",
                          samples.size()));
    guard.unlock();
    spawn_transcription(context, std::move(samples));
    return false;
  }
  state_.frame_accumulator.insert(state_.frame_accumulator.end(), chunk.begin(), chunk.end());
  return judge_frames(guard, context);
}

// Chunks and detector frames differ in length, so samples gather in frame_accumulator. If two and
// a half frames are waiting, two are judged and the half stays for the next chunk. The return
// value and the guard follow the same rule as in take_chunk.
bool DictationManager::judge_frames(Guard& guard, const SessionContext& context) {
  std::size_t used = 0;
  // Removes the judged samples in one go instead of shifting the rest after each frame. It must
  // run once on every way out, while the lock is still held, or judged frames would be judged
  // again.
  auto keep_rest = [&] {
    state_.frame_accumulator.erase(state_.frame_accumulator.begin(),
                                   state_.frame_accumulator.begin() + static_cast<long>(used));
  };
  while (state_.frame_accumulator.size() - used >= kFrameSamples) {
    std::array<float, kFrameSamples> frame;
    std::copy_n(state_.frame_accumulator.begin() + static_cast<long>(used), kFrameSamples,
                frame.begin());
    used += kFrameSamples;
    if (state_.recent_peaks.size() >= kPeakRing) state_.recent_peaks.pop_front();
    // The raw peak is added before the gain is applied, so the ring holds unamplified values and
    // is not empty when its maximum is read. One loud frame keeps the gain down until it leaves
    // the ring.
    state_.recent_peaks.push_back(peak_of(frame));
    apply_frame_gain(frame, *std::ranges::max_element(state_.recent_peaks));
    if (!state_.vad) {
      log::error(kTarget, "dictation: VAD session missing while driving; aborting");
      keep_rest();
      set_phase(DictationPhase::Aborted);
      raise_mic_stop();
      return false;
    }
    auto probability = vad::silero_vad_step(*state_.vad, frame);
    if (!probability) {
      log::error(kTarget,
                 fmt::format("dictation: VAD step failed: {}", probability.error().text()));
      keep_rest();
      set_phase(DictationPhase::Aborted);
      raise_mic_stop();
      return false;
    }
    const std::uint64_t index = state_.frames_seen++;
    std::uint64_t silence_ms = 0;
    // A probability equal to the threshold counts as speech. Any speech frame starts the silence
    // count afresh, while speech_frames keeps adding up across pauses. With the last speech at
    // frame 10, frame 15 gives five frames of silence; before the first speech the silence stays
    // 0.
    if (*probability >= state_.speech_threshold) {
      state_.speech_seen = true;
      state_.last_speech_frame = index;
      ++state_.speech_frames;
    } else if (state_.last_speech_frame && index > *state_.last_speech_frame) {
      silence_ms = (index - *state_.last_speech_frame) * kFrameMs;
    }
    if (state_.phase == DictationPhase::Listening && state_.speech_seen) {
      set_phase(DictationPhase::Recording);
    }
    const std::string peak = fmt::format("{}", state_.peak_level);
    // Measured in judged audio, this frame included, not by the clock. Once a single speech frame
    // has been seen, this end no longer applies and only the silence below counts.
    if (!state_.speech_seen && state_.frames_seen * kFrameMs >= state_.no_speech_timeout_ms) {
      log::info(
          kTarget,
          fmt::format("dictation: no speech after {} ms, ending", state_.no_speech_timeout_ms),
          {{"peak", peak}});
      keep_rest();
      fail_with_hint(guard, DictationHint::NoSpeech);
      return false;
    }
    if (state_.speech_seen && silence_ms >= state_.silence_to_end_ms) {
      keep_rest();
      const std::uint64_t speech_ms = state_.speech_frames * kFrameMs;
      // A click or cough can pass as a few speech frames; such a session ends with a hint instead
      // of giving the model almost nothing to recognise.
      if (speech_ms < state_.min_speech_ms) {
        log::info(kTarget,
                  fmt::format("dictation: hallucination guard tripped ({} ms < {} ms)", speech_ms,
                              state_.min_speech_ms),
                  {{"peak", peak}});
        fail_with_hint(guard, DictationHint::TooShort);
        return false;
      }
      // Holds everything from the first chunk with sound, the closing silence included, and
      // without the gain given to the detector's frames.
      std::vector<float> samples = std::exchange(state_.buffer, {});
      // Buffer and phase change under one hold of the lock, so a stop arriving now is refused by
      // stop_session instead of staging an empty buffer.
      set_phase(DictationPhase::Inferring);
      log::info(kTarget,
                fmt::format("dictation: VAD end-of-utterance, {} ms speech staged", speech_ms),
                {{"peak", peak}});
      raise_mic_stop();
      guard.unlock();
      spawn_transcription(context, std::move(samples));
      return false;
    }
  }
  keep_rest();
  return true;
}

}  // namespace tolvanmere::dictation
