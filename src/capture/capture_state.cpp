/*
 * Starts, stops and measures the one recording that may run at a time, either sound alone or a
 * screen recording. A start makes a folder, opens the sources, starts the recorder or the screen
 * recording, and only then fills active_, so a failed start leaves the state idle. A stop of a
 * sound recording flags the sources first, then ends the recorder, waits for its files and
 * measures them. mutex_ is held through the work of each start, stop and query, so these calls
 * queue behind one another.
 */
#include "capture/capture_state.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "events/transcription_event.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture";
// Counted in chunks, not samples. When a channel is full the microphone thread loses the chunk,
// while the loopback thread waits for room.
constexpr std::size_t kChannelCapacity = 64;

std::uint64_t elapsed_ms_since(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Clamped before the cast: a difference of -1 ms would otherwise turn into a huge unsigned
  // number.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
}

// The recording's own folder under the recordings directory.
Result<std::filesystem::path> make_recording_folder(const CaptureServices& services,
                                                    const std::string& id) {
  auto dir = services.recordings_dir();
  if (!dir)
    return std::unexpected(
        capture_error(CaptureFailure::io, "app_data_dir: " + dir.error().text()));
  std::filesystem::path folder = *dir / id;
  std::error_code ec;
  // Missing parent directories are made as well, and a folder that already exists is not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(capture_error(
        CaptureFailure::io, fmt::format("mkdir {}: {}", folder.string(), ec.message())));
  }
  return folder;
}

// A start that fails leaves nothing behind: not the folder, not a header-only file.
void discard_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Deletes recursively, so `folder` must be the recording's own folder and never the directory
  // above it. Both callers pass the path that make_recording_folder has just built from a fresh
  // id.
  std::filesystem::remove_all(folder, ignored);
}

// Measures a stopped recording's file and announces the stop: the log record "{what} stopped"
// and the log event "{event_prefix} {id} stopped: ...". The duration ends at `ended_at`, when the
// stop was asked for: what the file took to be finished after that was not recorded.
StoppedRecording measure_stopped(const CaptureServices& services, const std::string& recording_id,
                                 const std::filesystem::path& output_path,
                                 Clock::time_point started_at, Clock::time_point ended_at,
                                 std::string_view target, std::string_view what,
                                 std::string_view event_prefix) {
  StoppedRecording stopped;
  stopped.recording_id = recording_id;
  stopped.output_path = output_path.string();
  // A stop asked for 61.27 s after the start gives "61.270" in the log record and "61.3s" in the
  // event. An end before the start counts as 0.
  stopped.duration_s = std::max(std::chrono::duration<double>(ended_at - started_at).count(), 0.0);
  std::error_code ec;
  auto size = std::filesystem::file_size(output_path, ec);
  // On failure file_size returns the largest value of its type, so the error has to be tested. A
  // file that is missing or cannot be read counts as 0 bytes, which recording_is_empty then takes
  // for empty.
  stopped.bytes_written = ec ? 0 : size;
  log::info(target, fmt::format("{} stopped", what),
            {{"recording_id", stopped.recording_id},
             {"duration_s", fmt::format("{:.3f}", stopped.duration_s)},
             {"bytes_written", std::to_string(stopped.bytes_written)},
             {"file", log::file_kind(stopped.output_path)}});
  if (services.events) {
    events::emit_transcription_event(
        *services.events,
        events::Log{"info",
                    fmt::format("{} {} stopped: {:.1f}s, {} bytes, path={}", event_prefix,
                                stopped.recording_id, stopped.duration_s, stopped.bytes_written,
                                stopped.output_path),
                    std::nullopt});
  }
  return stopped;
}

// Only the exact value "1" turns the raw channels on; "true", an empty value or an unset variable
// leave them off. It is read anew at each start of a sound recording.
bool raw_capture_asked() {
  const char* value = std::getenv("TOLVANMERE_CAPTURE_RAW");
  return value && std::string_view(value) == "1";
}

}  // namespace

bool recording_is_empty(std::string_view output_path, std::uint64_t bytes_written) {
  std::string lower(output_path);
  // The cast to unsigned char matters: a path may hold non-ASCII bytes, and tolower is undefined
  // for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::uint64_t header = lower.ends_with(".wav") ? 44 : 2048;
  // A file of exactly the header's size is empty: "A.WAV" with 44 bytes is, with 45 it is not; an
  // .mp4 is empty up to and including 2048 bytes.
  return bytes_written <= header;
}

// Either `screen` or `recorder` is set, never both. Code that ends a recording has to test
// `screen` first, because `recorder` is null and `mic` is unset in a screen recording. `loopback`
// is null when no system audio was asked for.
struct CaptureState::Active {
  std::string recording_id;
  std::filesystem::path output_path;
  std::optional<std::string> mic_device;
  Clock::time_point started_at;
  std::optional<MicCaptureHandle> mic;
  StopFlag loopback;
  std::shared_ptr<RecorderControl> recorder;
  bool system_audio = false;
  std::unique_ptr<ScreenRecording> screen;  // a screen recording instead of the recorder
};

CaptureState::CaptureState(CaptureServices services) : services_(std::move(services)) {}

// Takes no lock, so no other call may still be running on this object. A recording in progress is
// ended and its files get the usual bounded time to finish, but nothing is measured or announced.
CaptureState::~CaptureState() {
  if (!active_) return;
  if (active_->screen) {
    active_->screen->stop();
    return;
  }
  if (active_->mic) active_->mic->request_stop();
  if (active_->loopback) active_->loopback->store(true);
  active_->recorder->signal_stop();
  active_->recorder->wait_finished(services_.finish_limit);
}

// Opens the microphone, then the system audio, then the recorder. Each step that fails undoes the
// ones before it by hand, so a new step needs its own undo here and in each failure branch after
// it.
Result<StartRecordingReply> CaptureState::start_recording(const StartRecordingRequest& request) {
  // Asked before the lock: a running dictation is refused at once, without waiting behind a
  // start or stop in progress.
  if (services_.microphone_claimed && services_.microphone_claimed()) {
    return std::unexpected(
        capture_error(CaptureFailure::other, std::string(kDictationHoldsMicrophone)));
  }
  // Held until the return, so two starts cannot both find active_ empty. The price is that a stop
  // or a query waits while the devices open.
  std::lock_guard lock(mutex_);
  if (active_) return std::unexpected(capture_error(CaptureFailure::already_recording));
  std::string id = util::new_uuid_v4();
  auto made = TRY(make_recording_folder(services_, id));
  const std::filesystem::path folder = made;
  auto discard = [&] { discard_folder(folder); };
  auto [mic_sender, mic_receiver] = make_chunk_channel(kChannelCapacity);
  auto [system_sender, system_receiver] = make_chunk_channel(kChannelCapacity);
  auto mic = spawn_mic_thread(services_.audio, request.mic_device, std::move(mic_sender));
  if (!mic) {
    discard();
    return std::unexpected(mic.error());
  }
  StopFlag loopback;
  if (request.include_system_audio) {
    auto started = spawn_loopback_thread(services_.audio, std::move(system_sender));
    if (!started) {
      // The microphone thread is detached and ignores refused chunks, so its stop flag is the only
      // thing that ends its loop. Without this line it would go on reading the device after the
      // failed start.
      mic->request_stop();
      discard();
      return std::unexpected(started.error());
    }
    loopback = *started;
  } else {
    system_sender.reset();
  }
  auto active = std::make_unique<Active>();
  active->recording_id = id;
  active->output_path = folder / "recording.wav";
  // The name of the device that was opened, so the reply names one even when the request left the
  // choice to the default.
  active->mic_device = mic->device_name;
  // Taken after the sources have answered, so the time spent opening devices does not count as
  // recorded time.
  active->started_at = Clock::now();
  active->system_audio = request.include_system_audio;
  RecorderInput input;
  input.recording_id = id;
  input.output_path = active->output_path;
  input.mic = std::move(mic_receiver);
  input.system = std::move(system_receiver);
  input.has_system_audio = request.include_system_audio;
  input.started_at = active->started_at;
  input.write_raw = raw_capture_asked();
  RecorderServices recorder_services;
  recorder_services.events = services_.events;
  recorder_services.free_space = services_.free_space;
  // The callback holds its own copies of the hook and the id, not a reference to this object or to
  // the locals of this call, because the recorder goes on after the call returns. Its first
  // argument is ignored, as the id is already at hand.
  recorder_services.auto_stop = [finalize = services_.auto_finalize, id](std::string,
                                                                         std::string label) {
    if (finalize) finalize(id, std::move(label));
  };
  // The sources are already sending by now; their chunks wait in the two channels until the
  // recorder takes them.
  auto recorder = start_recorder(std::move(input), std::move(recorder_services), services_.timings);
  if (!recorder) {
    mic->request_stop();
    if (loopback) loopback->store(true);
    discard();
    // Reported as io whatever the recorder's own code was; only its text is kept.
    return std::unexpected(capture_error(CaptureFailure::io, recorder.error().text()));
  }
  active->recorder = *recorder;
  active->mic = std::move(*mic);
  active->loopback = loopback;
  std::string mic_label = active->mic_device.value_or("default");
  log::info(kTarget, "audio recording started",
            {{"recording_id", id},
             {"mic", mic_label},
             {"system_audio", request.include_system_audio ? "true" : "false"},
             {"file", log::file_kind(active->output_path.string())}});
  if (services_.events) {
    events::emit_transcription_event(
        *services_.events,
        events::Log{
            "info",
            fmt::format("recording {} started (mic={}, system_audio={}, path={})", id, mic_label,
                        request.include_system_audio, active->output_path.string()),
            std::nullopt});
  }
  StartRecordingReply reply{id, active->output_path.string(), active->mic_device,
                            request.include_system_audio};
  // From here on the recording counts as in progress. Nothing after this line can fail the start.
  active_ = std::move(active);
  // Called with mutex_ held, here and at the stop, so the true and false calls arrive in the order
  // of the starts and stops. The hook must not call a method of this object that locks: the mutex
  // is not recursive.
  if (services_.recording_active) services_.recording_active(true);
  return reply;
}

Result<StartRecordingReply> CaptureState::start_video_recording(
    const StartVideoRecordingRequest& request, std::uint32_t max_height) {
  if (services_.microphone_claimed && services_.microphone_claimed()) {
    return std::unexpected(
        capture_error(CaptureFailure::other, std::string(kDictationBlocksScreenRecording)));
  }
  std::lock_guard lock(mutex_);
  if (active_) return std::unexpected(capture_error(CaptureFailure::already_recording));
  std::string id = util::new_uuid_v4();
  auto folder = TRY(make_recording_folder(services_, id));
  auto active = std::make_unique<Active>();
  active->recording_id = id;
  active->output_path = folder / "recording.mp4";
  // Taken before the screen recording starts, unlike in start_recording, because ScreenStart needs
  // it; the start-up time is therefore part of the duration.
  active->started_at = Clock::now();
  ScreenServices screen;
  screen.audio = services_.audio;
  screen.events = services_.events;
  screen.free_space = services_.free_space;
  screen.auto_stop = [finalize = services_.auto_finalize, id](std::string label) {
    if (finalize) finalize(id, std::move(label));
  };
  screen.converter = services_.converter;
  screen.display = services_.display;
  screen.timings = services_.screen_timings;
  auto started = ScreenRecording::start(
      ScreenStart{id, active->output_path, max_height, request.include_mic, active->started_at},
      std::move(screen));
  if (!started) {
    discard_folder(folder);
    // Passed on with its own kind and code, where a recorder's failure is wrapped as io.
    return std::unexpected(started.error());
  }
  active->screen = std::move(*started);
  // What really started, not what was asked for: a screen recording can run without the computer's
  // sound, whereas start_recording fails when requested system audio cannot be opened.
  active->system_audio = active->screen->has_system_audio();
  std::string label =
      request.meeting_label && !request.meeting_label->empty() ? *request.meeting_label : "—";
  // Only for the log texts: a pid of 4120 reads "Some(4120)", a missing one "None".
  std::string pid = request.meeting_pid ? fmt::format("Some({})", *request.meeting_pid) : "None";
  log::info(kVideoTarget, "video recording started",
            {{"recording_id", id},
             {"label", label},
             {"mic", request.include_mic ? "true" : "false"},
             {"pid", pid},
             {"path", active->output_path.string()}});
  if (services_.events) {
    events::emit_transcription_event(
        *services_.events,
        events::Log{"info",
                    fmt::format("video recording {} started (label={}, mic={}, pid={}, path={})",
                                id, label, request.include_mic, pid, active->output_path.string()),
                    std::nullopt});
  }
  if (services_.events && !active->system_audio) {
    // Without a sound server the file may hold less than the user asked for: say what it holds.
    const bool sound = active->screen->has_audio();
    events::emit_transcription_event(
        *services_.events,
        events::Log{"warn",
                    fmt::format("video recording {}: {}", id,
                                sound ? "the computer's own sound is not available; recording "
                                        "the picture and the microphone"
                                      : "no sound is available; recording the picture only"),
                    std::nullopt});
  }
  StartRecordingReply reply{id, active->output_path.string(), std::nullopt, active->system_audio};
  active_ = std::move(active);
  if (services_.recording_active) services_.recording_active(true);
  return reply;
}

// The caller must hold mutex_ and must have checked that active_ is set and has a `screen`;
// neither is tested here.
Result<StoppedRecording> CaptureState::stop_screen_recording() {
  // Moved out first, so the recording is forgotten however the rest goes. The local pointer keeps
  // it alive until the file has been measured.
  std::unique_ptr<Active> active = std::move(active_);
  const auto ended_at = Clock::now();
  active->screen->stop();
  return measure_stopped(services_, active->recording_id, active->output_path, active->started_at,
                         ended_at, kVideoTarget, "video recording", "video recording");
}

// Keeps mutex_ through the wait for the files. A second stop that arrives meanwhile waits too,
// then finds active_ empty and gets not_recording instead of stopping the same recording twice.
Result<StoppedRecording> CaptureState::stop_active_recording() {
  std::lock_guard lock(mutex_);
  if (!active_) return std::unexpected(capture_error(CaptureFailure::not_recording));
  // Cleared before the files are finished, so the flag tells whether sound or picture is being
  // captured, not whether files are still being written.
  if (services_.recording_active) services_.recording_active(false);
  if (active_->screen) return stop_screen_recording();
  Active& active = *active_;
  if (active.mic) {
    active.mic->request_stop();
    active.mic.reset();
  }
  if (active.loopback) active.loopback->store(true);
  // Taken after the sources were told to stop and before the wait. With a finish that takes 3 s, a
  // recording stopped at 60 s still measures 60 s, not 63.
  const auto ended_at = Clock::now();
  active.recorder->signal_stop();
  // The files are complete before anything measures or hands them over.
  if (!active.recorder->wait_finished(services_.finish_limit)) {
    // Running out of time does not fail the stop: the recording is measured and forgotten all the
    // same, so bytes_written may be smaller than the file ends up.
    log::warn(kTarget, "the recorder did not finish its files in time; measuring what is written",
              {{"recording_id", active.recording_id}});
  }
  StoppedRecording stopped =
      measure_stopped(services_, active.recording_id, active.output_path, active.started_at,
                      ended_at, kTarget, "audio recording", "recording");
  active_.reset();
  return stopped;
}

// Waits for a start or stop in progress, since it needs the same lock; it then sees either a
// complete recording or none.
std::optional<ActiveRecordingInfo> CaptureState::active_recording_info() {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return ActiveRecordingInfo{active_->recording_id, active_->output_path.string(),
                             elapsed_ms_since(active_->started_at)};
}

Status delete_cancelled_recording(const std::filesystem::path& output_path) {
  std::error_code ec;
  std::filesystem::remove(output_path, ec);
  // A file that is already gone is no error, so the cleanup goes on. When the file cannot be
  // deleted, the companions and the folder stay, and the call can be repeated.
  if (ec) return fail(fmt::format("delete {}: {}", output_path.string(), ec.message()));
  // The files written beside the audio (the system sound's activity, the raw channels) mean
  // nothing without it.
  for (const char* companion : kRecordingCompanionExtensions) {
    auto path = output_path;
    // Replaces the last extension only: "recording.wav" gives "recording.raw.wav" and
    // "recording.journal". A companion that was never written is passed over silently.
    path.replace_extension(companion);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::error_code ignored;
  std::filesystem::remove(output_path.parent_path(), ignored);  // only when empty
  return {};
}

}  // namespace tolvanmere::capture
