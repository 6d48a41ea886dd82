#pragma once
// The dictation manager: the one record that every part of dictation shares (phase, the current
// session's audio and counters, the loaded voice-activity model, the configuration in force),
// guarded by one asynchronous lock, with the operations that open a session, drive it from the
// microphone chunks to the end of the utterance, transcribe it and deliver the result. Every phase
// change shows or hides the dictation widget, asks for the Esc-cancel shortcut and tells the
// interface. The desktop and the speech engine are reached through `DictationServices`, so the
// whole road runs headless in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "capture/capture_threads.hpp"
#include "capture/chunk_channel.hpp"
#include "dictation/dictation_config.hpp"
#include "events/shell.hpp"
#include "stt/dictation_error.hpp"
#include "stt/transcribe.hpp"
#include "transcript/records.hpp"
#include "util/async_rwlock.hpp"
#include "util/hook_check.hpp"
#include "util/json_record.hpp"
#include "util/runtime.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::dictation {

using stt::DictationError;
template <class T>
using DictationResult = std::expected<T, DictationError>;

enum class DictationPhase : std::uint8_t {
  Idle,
  Starting,
  Listening,
  Recording,
  Inferring,
  Aborted
};

// "idle", "starting", ...; the log form is "Idle", "Starting", ...
std::string_view phase_text(DictationPhase phase);
std::string_view phase_log_text(DictationPhase phase);
// Starting, listening, recording and inferring.
bool is_active(DictationPhase phase);
// Starting, listening and recording: the microphone is open.
bool is_capturing(DictationPhase phase);

struct DictationSnapshot {
  DictationPhase phase = DictationPhase::Idle;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t total_speech_ms = 0;
  double buffer_duration_s = 0;
  bool buffer_full = false;
};
TOLVANMERE_JSON_RECORD(DictationSnapshot, (phase, phase_text), elapsed_ms, total_speech_ms,
                       buffer_duration_s, buffer_full)

// {"kind": variant name} plus "message" for the variants with content.
nlohmann::ordered_json error_json(const DictationError& error);

enum class DictationHint : std::uint8_t {
  NoSound,
  StoppedBeforeSound,
  NoSpeech,
  TooShort,
  MicStopped
};
struct HintText {
  std::string title;
  std::string message;
};
// The message of NoSpeech and TooShort depends on whether the microphone was very quiet.
HintText hint_text(DictationHint hint, float peak_level);

inline constexpr std::string_view kWidgetLabel = "dictation-widget";
inline constexpr std::string_view kStateChangedEvent = "dictation-state-changed";
inline constexpr std::string_view kLevelEvent = "dictation-level";
inline constexpr std::string_view kDictationEvent = "dictation-event";

inline constexpr std::size_t kFrameSamples = 512;
inline constexpr std::uint64_t kFrameMs = 32;
inline constexpr std::size_t kPeakRing = 47;
inline constexpr std::size_t kMaxBufferSamples = 960'000;
inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::size_t kChunkChannelCapacity = 512;
inline constexpr auto kLevelInterval = std::chrono::milliseconds(66);

// What dictation reaches outside itself. Empty hooks are tolerated where noted.
struct DictationServices {
  util::Runtime* runtime = nullptr;
  std::shared_ptr<events::EventEmitter> events;    // may be null: nothing is sent
  std::shared_ptr<events::WindowService> windows;  // may be null: no widget
  // Register (true) or remove (false) the Esc-cancel shortcut; may be empty.
  std::function<void(bool wanted)> request_esc_shortcut;
  // An audio or video recording holds the microphone.
  std::function<bool()> recording_in_progress = [] { return false; };
  std::function<Result<std::filesystem::path>()> models_dir;
  // Opens the microphone (blocking, up to the capture thread's start-up answer).
  std::function<Result<capture::MicCaptureHandle>(capture::ChunkSender)> spawn_mic;
  std::function<Result<vad::SileroVad>(const std::filesystem::path&)> load_vad =
      vad::load_silero_vad;
  // Chooses the dictation model and makes it resident.
  std::function<asio::awaitable<DictationResult<stt::TranscribeModel>>()> prepare_model;
  // Recognises 16 kHz mono samples on the resident model; the engine detects the language.
  std::function<asio::awaitable<Result<transcript::SttTranscript>>(stt::TranscribeModel,
                                                                   std::vector<float>)>
      transcribe;
  // Two-letter code of a text's language, for engines that report none.
  std::function<std::optional<std::string>(std::string_view)> detect_language;
  // How long the loop waits for one chunk, and for sound while starting.
  std::chrono::milliseconds chunk_wait{5000};
  std::chrono::milliseconds silence_wait{5000};

  Status validate() const {
    return util::hooks_status(
        "dictation services",
        util::unset_hooks({{"runtime", runtime != nullptr},
                           {"recording_in_progress", bool(recording_in_progress)},
                           {"models_dir", bool(models_dir)},
                           {"spawn_mic", bool(spawn_mic)},
                           {"load_vad", bool(load_vad)},
                           {"prepare_model", bool(prepare_model)},
                           {"transcribe", bool(transcribe)},
                           {"detect_language", bool(detect_language)}}));
  }
};

struct SessionContext {
  std::optional<std::uint32_t> target_pid;
  std::uint64_t session_id = 0;
};

// The last result handed to the interface, so that the next one into the same window goes on
// after it with the space the text needs.
struct DeliveredResult {
  std::optional<std::uint32_t> target_pid;
  std::string tail;  // its last characters
  std::chrono::steady_clock::time_point at;
};

struct DictationState {
  DictationPhase phase = DictationPhase::Idle;
  std::optional<DeliveredResult> last_result;
  std::optional<std::chrono::steady_clock::time_point> started_at;
  std::uint64_t session_seq = 0;
  std::optional<SessionContext> context;
  capture::StopFlag mic_stop;
  bool cancelled_mid_inference = false;
  std::vector<float> buffer;
  std::size_t max_buffer_samples = kMaxBufferSamples;
  std::uint32_t sample_rate = kSampleRate;
  std::vector<float> frame_accumulator;
  std::deque<float> recent_peaks;
  float peak_level = 0;
  std::optional<std::uint64_t> last_speech_frame;
  std::uint64_t frames_seen = 0;
  std::uint64_t speech_frames = 0;
  bool speech_seen = false;
  std::uint64_t silence_to_end_ms = 1500;
  std::uint64_t min_speech_ms = 300;
  std::uint64_t no_speech_timeout_ms = 8000;
  float speech_threshold = 0.5f;
  std::unique_ptr<vad::SileroVad> vad;
  DictationConfig config;
};

// The payload of "dictation-event" for a result.
struct DictationOutcome {
  std::string text;
  std::string language;
  std::vector<transcript::Word> words;
  double duration_s = 0;
  std::uint64_t inference_ms = 0;
};
nlohmann::ordered_json result_event(const DictationOutcome& outcome);

// How long after a result the next one into the same window is taken to go on after it.
inline constexpr std::chrono::minutes kResultJoinWindow{5};
// `outcome`'s text with a leading space when it goes on after `last` in the same window at `now`
// and the two would otherwise read glued ("Hi there.Hi there.").
void join_after(DictationOutcome& outcome, const std::optional<DeliveredResult>& last,
                std::optional<std::uint32_t> target_pid, std::chrono::steady_clock::time_point now);
nlohmann::ordered_json error_event(std::string_view title, std::string_view message);

class DictationManager : public std::enable_shared_from_this<DictationManager> {
 public:
  explicit DictationManager(DictationServices services);
  DictationManager(const DictationManager&) = delete;
  DictationManager& operator=(const DictationManager&) = delete;

  asio::awaitable<DictationSnapshot> snapshot();
  asio::awaitable<DictationConfig> current_config();
  // Bounds the silence, replaces the whole configuration and logs it.
  asio::awaitable<void> set_config(DictationConfig config);
  // Always succeeds, also without a session.
  asio::awaitable<void> cancel_session();
  // AlreadyActive, MicBusy, VadMissing, MicSpawn or Internal.
  asio::awaitable<DictationResult<void>> start_session(std::optional<std::uint32_t> target_pid);
  // NotActive, AlreadyActive (while transcribing), TooShort or Internal.
  asio::awaitable<DictationResult<void>> stop_session();

  // Sends an error to the interface as "dictation-event".
  void notify_error(std::string_view title, std::string_view message) {
    emit_error(title, message);
  }

  const DictationServices& services() const { return services_; }
  // A session holds the microphone or transcribes (read without the lock, for the recording's
  // refusal).
  bool active_now() const { return active_now_.load(); }

 private:
  using Guard = util::AsyncRwLock::WriteGuard;
  struct ChunkStep;

  void set_phase(DictationPhase phase);
  void reset_session();
  DictationSnapshot snapshot_locked() const;
  void raise_mic_stop();
  void fail_with_hint(Guard& guard, DictationHint hint);
  void emit_error(std::string_view title, std::string_view message);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  bool current(const SessionContext& context) const;

  asio::awaitable<void> run_session(SessionContext context,
                                    std::shared_ptr<capture::ChunkReceiver> chunks,
                                    std::optional<std::filesystem::path> vad_to_load);
  // One chunk under the lock; false when the session ended.
  bool take_chunk(Guard& guard, const SessionContext& context, std::vector<float> chunk,
                  std::chrono::steady_clock::time_point mic_opened_at,
                  std::chrono::steady_clock::time_point& last_level_at);
  bool judge_frames(Guard& guard, const SessionContext& context);
  void spawn_transcription(SessionContext context, std::vector<float> samples);
  asio::awaitable<void> transcribe(SessionContext context, std::vector<float> samples);
  asio::awaitable<DictationResult<DictationOutcome>> recognise(std::vector<float> samples);
  asio::awaitable<void> warm_model();

  DictationServices services_;
  util::AsyncRwLock lock_;
  DictationState state_;
  std::atomic<bool> active_now_{false};
};

}  // namespace tolvanmere::dictation
