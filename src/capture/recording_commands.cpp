// Bodies of the recording commands and the hand-over of a stopped recording to the library.
#include "capture/recording_commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "capture/audio_journal.hpp"
#include "capture/orphan_sweep.hpp"
#include "capture/recorder.hpp"
#include "capture/recording_events.hpp"
#include "db/job_enqueue.hpp"
#include "events/transcription_event.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture";
constexpr std::string_view kSweepTarget = "tolvanmere_offline_lib::app::orphan_sweep";

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;
using State = std::shared_ptr<RecordingState>;
using Settings = std::shared_ptr<settings::SettingsState>;

// Runs a blocking callable on the shared runtime's blocking pool and gives back something to
// co_await. The callable is moved in, so callers capture what it needs by value: it must not
// depend on locals of the coroutine that built it.
template <class F>
auto on_pool(F fn) {
  return util::run_blocking(util::Runtime::global(), std::move(fn));
}

// The capture state's blocking calls, on the blocking pool.
asio::awaitable<Result<StoppedRecording>> stop_capture(State state) {
  auto task = [state] { return state->capture->stop_active_recording(); };
  co_return co_await on_pool(std::move(task));
}

asio::awaitable<std::optional<capture::ActiveRecordingInfo>> active_info(State state) {
  auto task = [state] { return state->capture->active_recording_info(); };
  co_return co_await on_pool(std::move(task));
}

// A borrowed pointer that lives only as long as the state's services, so callers hold the state
// while using it. It may be null, which is why the callers that dereference it test it first.
events::EventEmitter* emitter(const RecordingState& state) {
  return state.capture->services().events.get();
}

// Shared by the user's stop and the automatic one. Both call it before they check for an empty
// recording, so listeners hear of the end even when nothing goes to the library.
void emit_stopped(const RecordingState& state, const StoppedRecording& stopped) {
  capture::emit_recording_event(
      emitter(state), "recording_stopped",
      capture::stopped_payload(stopped.recording_id, "stopped", stopped.output_path,
                               stopped.bytes_written));
}

FinishedRecording ingest_input(const StoppedRecording& stopped, std::vector<std::string> apps) {
  // The start time is worked out backwards from the current time and the duration, so this has to
  // run right after the stop; built later, the start would shift by the delay.
  return {stopped.output_path, stopped.recording_id, std::move(apps), std::nullopt,
          recording_started_at(stopped.duration_s)};
}

// The free bytes of the recording's volume; none when they cannot be read.
std::optional<std::uint64_t> free_bytes_at(const RecordingState& state, const std::string& path) {
  // A missing query function and a failed query both give none. Callers must keep that apart from
  // 0: unknown room lets a retry go ahead and is not reported as a full disk.
  const auto& free_space = state.capture->services().free_space;
  if (!free_space) return std::nullopt;
  auto free = free_space(std::filesystem::path(path));
  if (!free) return std::nullopt;
  return *free;
}

struct PendingHandOver {
  FinishedRecording input;
  // The free space when the last try failed: the next try waits for more room than that.
  std::optional<std::uint64_t> free_at_failure;
};

}  // namespace

// Recordings the library has not taken yet. The mutex guards both fields, which change together:
// `retrying` is true from the moment a recording is queued with no loop running until a pass finds
// the list empty. That keeps one loop at a time and leaves no queued recording without one.
struct PendingHandOvers {
  std::mutex mutex;
  std::vector<PendingHandOver> waiting;
  bool retrying = false;
};

namespace {

void announce_ingested(const RecordingState& state, const std::string& job_id,
                       const FinishedRecording& input) {
  capture::emit_recording_event(emitter(state), "meeting-recording-ingested",
                                capture::ingested_payload(job_id, input.path, input.recording_id),
                                capture::kIngestedEvent);
}

// One pass over the waiting recordings: each is tried again once its volume has more room than
// when it last failed (or its room cannot be measured); one whose file is gone is dropped.
// False once none is left waiting.
asio::awaitable<bool> retry_waiting(State state) {
  // Due entries are moved out under the lock and handed over after it is released. A std::mutex
  // must be unlocked by the thread that locked it, and a coroutine may resume on another thread,
  // so no co_await may happen while the lock is held.
  std::vector<PendingHandOver> due;
  {
    std::lock_guard lock(state->pending->mutex);
    auto& waiting = state->pending->waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
      std::error_code ec;
      if (!std::filesystem::exists(it->input.path, ec)) {
        log::warn(
            kTarget, "kept recording is gone from the disk; no longer tried",
            {{"recording_id", it->input.recording_id}, {"file", log::file_kind(it->input.path)}});
        it = waiting.erase(it);
        continue;
      }
      auto free = free_bytes_at(*state, it->input.path);
      // With 400,000,000 bytes free at the last failure, the entry stays while the volume has that
      // much or less and becomes due at 400,000,001. If either figure is unknown there is nothing
      // to compare, and the entry is tried on each pass.
      if (free && it->free_at_failure && *free <= *it->free_at_failure) {
        ++it;
        continue;
      }
      // From here the entry is in `due` alone until its hand-over ends, so an empty `waiting` list
      // means nothing is left only after the failed entries have been put back.
      due.push_back(std::move(*it));
      it = waiting.erase(it);
    }
  }
  for (auto& entry : due) {
    // Passed without a move because the input is needed afterwards, either for the announcement or
    // to go back on the list.
    auto job = co_await state->hand_over(entry.input);
    if (job) {
      log::info(kTarget, "kept recording handed to the library",
                {{"recording_id", entry.input.recording_id}, {"job_id", *job}});
      announce_ingested(*state, *job, entry.input);
      continue;
    }
    log::debug(kTarget, "kept recording still not handed to the library",
               {{"recording_id", entry.input.recording_id}, {"error", job.error().text()}});
    // Measured again after the failure, so the bar follows the latest try: an entry that failed at
    // 400 MB and again at 450 MB next waits for more than 450 MB.
    entry.free_at_failure = free_bytes_at(*state, entry.input.path);
    std::lock_guard lock(state->pending->mutex);
    state->pending->waiting.push_back(std::move(entry));
  }
  // The empty check and the clearing of `retrying` share one lock. A recording queued just before
  // it is seen here and keeps the loop going; one queued just after finds the flag false and
  // starts a new loop. With two separate locks, a recording could slip in between and wait with no
  // loop to try it.
  std::lock_guard lock(state->pending->mutex);
  if (!state->pending->waiting.empty()) co_return true;
  state->pending->retrying = false;
  co_return false;
}

// Tries the waiting recordings again at the pace of a recording's free-space checks until all
// are in the library or the recording state is gone (the next start's sweep then takes them).
asio::awaitable<void> retry_hand_overs(std::weak_ptr<RecordingState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    std::chrono::milliseconds period;
    {
      // The strong reference ends with this block, before the timer wait. Held across the wait, it
      // would keep the recording state alive for as long as any recording is waiting, and the loop
      // would never see that the state is gone.
      auto state = weak.lock();
      if (!state) co_return;
      period = state->capture->services().timings.disk_check;
    }
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    // Locked again because the state may have been released during the wait. This reference is
    // then held for the whole pass, so the list and the services stay valid across its hand-overs.
    auto state = weak.lock();
    if (!state) co_return;
    // A false result means the pass has already cleared `retrying` under the lock, so the loop may
    // end without touching the flag; clearing it again here could undo the mark of a newer loop.
    if (!co_await retry_waiting(state)) co_return;
  }
}

// A recording the library did not take: the user learns why, and it waits for another try.
void keep_for_retry(const State& state, FinishedRecording input, const Error& error) {
  auto free = free_bytes_at(*state, input.path);
  // Only a known figure strictly below the floor counts as full. With the default floor of
  // 524'288'000 bytes, 500,000,000 free selects the text about room, while exactly the floor, or
  // an unknown amount, selects the general retry text.
  const bool disk_full = free && *free < state->capture->services().timings.disk_floor;
  log::warn(kTarget, "recording kept on disk for another hand-over to the library",
            {{"recording_id", input.recording_id},
             {"error", error.text()},
             {"disk_full", disk_full ? "true" : "false"}});
  if (auto* events = emitter(*state)) {
    events::emit_transcription_event(
        *events, events::Error{"RECORDING_NOT_IN_LIBRARY",
                               std::string(disk_full ? kKeptForRoomText : kKeptForRetryText),
                               std::nullopt, std::string(code_name(error.code))});
  }
  bool start = false;
  {
    std::lock_guard lock(state->pending->mutex);
    // The input is moved only here because the free-space query and the log entry above still read
    // it. The free space stored with it is the bar that the first retry has to pass.
    state->pending->waiting.push_back({std::move(input), free});
    // The exchange returns the old value, so only the caller that turns the flag from false to
    // true starts a loop. Later failures just join the list of the loop that is already running.
    start = !std::exchange(state->pending->retrying, true);
  }
  // Spawned after the lock is released. The shared pointer converts to the weak pointer the loop
  // takes, so the running loop does not own the state.
  if (start) util::Runtime::global().spawn(retry_hand_overs(state));
}

// Hands the stopped recording to the library; one it does not take is kept for another try.
asio::awaitable<Result<std::string>> hand_over(State state, const StoppedRecording& stopped,
                                               std::vector<std::string> apps) {
  // `stopped` is a reference parameter of a coroutine, so the caller has to keep the object alive
  // until this has finished; both callers await it at once with a local of their own.
  FinishedRecording input = ingest_input(stopped, std::move(apps));
  auto job = co_await state->hand_over(input);
  // Keeping the recording does not hide the failure: the same error is still returned, so the
  // caller can log it and leave the job id unset.
  if (!job) keep_for_retry(state, std::move(input), job.error());
  co_return job;
}

}  // namespace

Result<MeetingAppsHint> read_meeting_apps(const Json& value) {
  using R = MeetingAppsHint;
  // The field table is built on the first call and reused by later ones; the language makes that
  // initialisation thread-safe, and the table is never changed afterwards.
  static const std::vector<js::Field<R>> fields = {
      js::field("recording_id", &R::recording_id, js::read_string, true),
      js::field("apps", &R::apps, js::read_string_list, true),
  };
  auto decoded =
      js::read_record<R>(js::Value::from_json(value), {"struct MeetingAppsHint"}, fields, R{});
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

Result<capture::StartRecordingRequest> read_start_request(const Json& value) {
  using R = capture::StartRecordingRequest;
  // An explicit null counts as false here; any other value goes to read_bool, which decides
  // whether it is acceptable.
  auto read_flag = [](const js::Value& v) -> js::Decoded<bool> {
    if (v.is_null()) return false;
    return js::read_bool(v);
  };
  static const std::vector<js::Field<R>> fields = {
      js::field("mic_device", &R::mic_device, js::read_optional_string),
      js::field("include_system_audio", &R::include_system_audio, read_flag),
  };
  auto decoded = js::read_record<R>(js::Value::from_json(value), {"struct StartRecordingRequest"},
                                    fields, R{});
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

Result<capture::StartVideoRecordingRequest> read_video_request(const Json& value) {
  using R = capture::StartVideoRecordingRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("meeting_pid", &R::meeting_pid, js::or_null(js::read_u32)),
      js::field("include_mic", &R::include_mic, js::read_bool),
      js::field("meeting_label", &R::meeting_label, js::read_optional_string),
  };
  auto decoded = js::read_record<R>(js::Value::from_json(value), {"struct StartVideoRecordingArgs"},
                                    fields, R{});
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

asio::awaitable<Result<StartRecordingReply>> start_recording(State state,
                                                             StartRecordingRequest request) {
  auto task = [state, request] { return state->capture->start_recording(request); };
  co_return co_await on_pool(std::move(task));
}

// The picture's largest height: 1080 lines with the full-HD setting, else 720.
asio::awaitable<Result<StartRecordingReply>> start_video_recording(
    State state, Settings settings, capture::StartVideoRecordingRequest request) {
  // The settings are read once before the start and only the resulting height is passed on, so
  // changing the full-HD setting later does not reach a recording that has already been started
  // with the old value.
  settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  std::uint32_t max_height = snapshot.meeting_recording_full_hd ? 1080 : 720;
  auto task = [state, request, max_height] {
    return state->capture->start_video_recording(request, max_height);
  };
  co_return co_await on_pool(std::move(task));
}

namespace {

// A recording that captured nothing is not kept: its file, what was written beside it, its folder.
void discard_empty(const StoppedRecording& stopped) {
  // A failed deletion is only logged. The stop itself succeeded, and its callers go on to return
  // the stopped recording either way.
  if (Status deleted = capture::delete_cancelled_recording(stopped.output_path); !deleted) {
    log::warn(kTarget, "empty recording not deleted: " + deleted.error().text(),
              {{"recording_id", stopped.recording_id}});
  }
}

}  // namespace

asio::awaitable<Result<StoppedRecording>> stop_recording(State state,
                                                         std::optional<MeetingAppsHint> hint) {
  // Only a failed stop makes the whole command fail. Once the capture has ended, an empty
  // recording and a refused hand-over both return the stopped recording without a job id, so the
  // caller must look at `job_id` to know whether the library has it.
  auto stopped = co_await stop_capture(state);
  if (!stopped) co_return fail(stopped.error());
  emit_stopped(*state, *stopped);
  if (capture::recording_is_empty(stopped->output_path, stopped->bytes_written)) {
    log::warn(kTarget, "stop: recording captured nothing, not ingesting",
              {{"recording_id", stopped->recording_id},
               {"bytes", std::to_string(stopped->bytes_written)}});
    discard_empty(*stopped);
    co_return std::move(*stopped);
  }
  std::vector<std::string> apps;
  // The hint names the recording it was gathered for. When that is not the one just stopped, its
  // apps are ignored and the list stays empty, so one meeting's apps are not attached to another.
  if (hint && hint->recording_id == stopped->recording_id) apps = hint->apps;
  auto job = co_await hand_over(state, *stopped, std::move(apps));
  if (job) {
    // The job id travels in the reply, and no ingested event is sent on this path. The automatic
    // finalisation and the retries, which have no such reply to a caller, send the event instead.
    stopped->job_id = *job;
  } else {
    log::error(kTarget, "stop: ingest failed — recording is on disk and will be tried again",
               {{"recording_id", stopped->recording_id}, {"error", job.error().text()}});
  }
  co_return std::move(*stopped);
}

asio::awaitable<Status> cancel_recording(State state) {
  auto stopped = co_await stop_capture(state);
  if (!stopped) co_return fail(stopped.error());
  // The cancelled file never reaches the hand-over. If it cannot be deleted, the command still
  // succeeds, because the capture has ended; the failure shows up as a warning in the log and in
  // the event stream.
  Status deleted = capture::delete_cancelled_recording(stopped->output_path);
  std::string message =
      deleted ? fmt::format("recording {} cancelled, file deleted", stopped->recording_id)
              : fmt::format("recording {} cancelled, but its file could not be deleted: {}",
                            stopped->recording_id, deleted.error().text());
  if (!deleted) log::warn(kTarget, message);
  if (auto* events = emitter(*state)) {
    events::emit_transcription_event(*events,
                                     events::Log{deleted ? "info" : "warn", message, std::nullopt});
  }
  // Sent whether or not the deletion worked. It carries neither path nor size, unlike the event of
  // a normal stop, since the file is not meant to be used.
  capture::emit_recording_event(
      emitter(*state), "recording_stopped",
      capture::stopped_payload(stopped->recording_id, "cancelled", std::nullopt, std::nullopt));
  co_return Status{};
}

asio::awaitable<std::optional<ActiveRecordingInfo>> active_recording(State state) {
  co_return co_await active_info(std::move(state));
}

namespace {

Result<std::vector<InputDeviceInfo>> input_devices(platform::AudioSystem& audio) {
  auto inputs = audio.list_inputs();
  if (!inputs) return fail(inputs.error().within("input_devices"));
  std::optional<std::string> default_name;
  // Two layers are checked: the query may fail, and it may succeed without naming a default. In
  // both cases the list is still returned, with no device marked as default.
  if (auto id = audio.default_input_id(); id && *id) {
    for (const auto& in : *inputs) {
      if (in.id == **id) default_name = in.name;
    }
  }
  std::vector<InputDeviceInfo> out;
  for (const auto& in : *inputs) {
    // A device that reports a rate of 0 is left out. For the others, the single known rate fills
    // both rate fields of the reply.
    if (in.rate == 0) continue;
    // The default is compared by the device's own name, before an empty name is replaced with the
    // placeholder for display.
    out.push_back({in.name.empty() ? "<unnamed>" : in.name,
                   default_name && in.name == *default_name, in.rate, in.rate, in.channels});
  }
  // The default comes first, then names in byte order, so upper case sorts before lower case: a
  // default "USB Mic" precedes "Array", which precedes "array". Devices with equal keys keep the
  // order in which the system listed them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.is_default != b.is_default) return a.is_default;
    return a.name < b.name;
  });
  return out;
}

// Entries must be lower case, because they are searched for in a lowered device name. The array
// size must match the list exactly: a spare slot would hold an empty view, which is found in any
// string, and each output would then look like headphones.
constexpr std::array<std::string_view, 17> kHeadphoneFragments = {"airpods",
                                                                  "headphone",
                                                                  "headset",
                                                                  "earbud",
                                                                  "earphone",
                                                                  "buds",
                                                                  "beats",
                                                                  "powerbeats",
                                                                  "jabra",
                                                                  "bose qc",
                                                                  "bose quietcomfort",
                                                                  "sony wh-",
                                                                  "sony wf-",
                                                                  "sennheiser",
                                                                  "shure aonic",
                                                                  "wf-1000",
                                                                  "wh-1000"};

AudioRouting detect_audio_routing(platform::AudioSystem& audio) {
  // This is also the answer when the query fails or there is no default output: an unknown device
  // that is not taken for headphones.
  AudioRouting routing{"<unknown output>", false};
  auto output = audio.default_output();
  if (!output || !*output) return routing;
  routing.output_device_name = (*output)->name.empty() ? (*output)->id : (*output)->name;
  std::string lower = routing.output_device_name;
  // The name is lowered byte by byte. The parameter is unsigned char because std::tolower is
  // undefined for negative values, which the bytes of a non-ASCII name can be where char is
  // signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  routing.looks_like_headphones =
      std::any_of(kHeadphoneFragments.begin(), kHeadphoneFragments.end(),
                  [&](std::string_view f) { return lower.find(f) != std::string::npos; });
  return routing;
}

RecordingFormat format_reply(const std::string& format, bool downgraded, std::uint64_t free_bytes,
                             std::string free_human) {
  // The "low_disk" reason is present only together with the downgrade flag. The threshold is asked
  // for on each call, so the reply shows the limit in force at that moment.
  return RecordingFormat{format,
                         downgraded,
                         downgraded ? std::optional<std::string>("low_disk") : std::nullopt,
                         free_bytes,
                         std::move(free_human),
                         capture::video_min_free_bytes()};
}

// Free bytes of the data directory; a failed query is logged and counts as none free.
std::uint64_t data_dir_free(const std::filesystem::path& dir) {
  // Counting a failure as 0 puts it below any nonzero threshold, so a video setting falls back to
  // audio when the room is unknown.
  auto free = capture::available_disk_space(dir);
  if (!free) {
    log::warn(kTarget, free.error().text());
    return 0;
  }
  return *free;
}

std::shared_ptr<platform::AudioSystem> audio_of(const State& state) {
  return state->capture->services().audio;
}

}  // namespace

asio::awaitable<Result<std::vector<InputDeviceInfo>>> list_input_devices(State state) {
  auto task = [audio = audio_of(state)] { return input_devices(*audio); };
  co_return co_await on_pool(std::move(task));
}

asio::awaitable<AudioRouting> audio_routing(State state) {
  auto task = [audio = audio_of(state)] { return detect_audio_routing(*audio); };
  co_return co_await on_pool(std::move(task));
}

asio::awaitable<Result<FreeSpace>> get_free_space() {
  auto dir = util::app_data_dir();
  // A failed query ends the command with its error here, unlike the format query, which carries on
  // as if no space were free.
  CO_TRY_INTO(auto free, capture::available_disk_space(dir));
  const std::uint64_t threshold = capture::video_min_free_bytes();
  co_return FreeSpace{free, capture::format_size_human(free), threshold,
                      capture::format_size_human(threshold), dir.string()};
}

VideoFormatSupport video_format_support() {
  return {
      true,
      "Captures the desktop with ffmpeg. The microphone uses the sound server's echo-cancelling "
      "source when there is one; the other participants' voices come from the default "
      "output's monitor."};
}

asio::awaitable<RecordingFormat> get_meeting_recording_format(Settings settings) {
  settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  std::uint64_t free = data_dir_free(util::app_data_dir());
  // With the default threshold of 10,737,418,240 bytes, a video setting and 8,589,934,592 free
  // give a downgrade and the answer "audio"; exactly the threshold still gives "video". An audio
  // setting is never reported as downgraded. The stored setting is not changed, so video returns
  // once there is room.
  bool downgraded =
      snapshot.meeting_recording_format == "video" && free < capture::video_min_free_bytes();
  std::string format =
      snapshot.meeting_recording_format == "video" && !downgraded ? "video" : "audio";
  co_return format_reply(format, downgraded, free, capture::format_size_human(free));
}

Result<FormatRequest> read_format_request(const Json& value) {
  static const std::vector<js::Field<FormatRequest>> fields = {
      js::field("format", &FormatRequest::format, js::read_string, true),
  };
  auto decoded = js::read_record<FormatRequest>(
      js::Value::from_json(value), {"struct SetMeetingRecordingFormatRequest"}, fields, {});
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

asio::awaitable<Result<RecordingFormat>> set_meeting_recording_format(Settings settings,
                                                                      FormatRequest request) {
  // The request decoder accepts any string for the format, so the allowed values are enforced
  // here, before anything is written.
  if (request.format != "video" && request.format != "audio") {
    co_return fail(ErrorCode::invalid_args, "unknown meeting_recording_format: " + request.format);
  }
  // The record changes only once settings.json holds the new value.
  std::function<void(settings::AppSettings&)> change =
      [format = request.format](settings::AppSettings& s) { s.meeting_recording_format = format; };
  CO_TRY_INTO(auto updated, co_await settings::update_settings(*settings, std::move(change)));
  // No disk is queried on this path: the 0 and the empty text are fillers, not a measurement. The
  // downgrade and the real free space come from get_meeting_recording_format.
  co_return format_reply(updated.meeting_recording_format, false, 0, "");
}

asio::awaitable<std::optional<std::string>> get_mic_device(Settings settings) {
  settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  co_return snapshot.mic_device;
}

asio::awaitable<Status> set_mic_device(Settings settings, std::optional<std::string> device) {
  std::function<void(settings::AppSettings&)> change = [device](settings::AppSettings& s) {
    // Stored as given, so passing no device clears an earlier choice.
    s.mic_device = device;
  };
  CO_TRY(co_await settings::update_settings(*settings, std::move(change)));
  co_return Status{};
}

std::chrono::system_clock::time_point recording_started_at(double duration_s) {
  double ms = duration_s * 1000.0;
  std::int64_t whole = 0;
  // The comparisons keep the cast within range, since converting an out-of-range double to an
  // integer is undefined. The largest int64 rounds up to 2^63 as a double, hence >= and not >. A
  // duration of 90.5 s gives 90500 ms and a start that long ago; NaN fails both tests, leaves 0
  // and gives the current time.
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (ms > static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    whole = static_cast<std::int64_t>(ms);
  }
  return std::chrono::system_clock::now() - std::chrono::milliseconds(whole);
}

std::shared_ptr<RecordingState> make_recording_state(capture::CaptureServices services,
                                                     std::shared_ptr<db::DbState> db,
                                                     HandOver hand_over) {
  auto state = std::make_shared<RecordingState>();
  // The state owns the capture, which owns the services, which own this callback. A strong pointer
  // in the callback would close that circle and the state would never be freed. The state
  // therefore has to exist before the callback is built, and the callback before the services are
  // moved into the capture.
  std::weak_ptr<RecordingState> weak = state;
  services.auto_finalize = [weak](std::string recording_id, std::string label) {
    auto held = weak.lock();
    if (!held) return;
    // Spawned, so the caller of the callback is not held up while the recording is stopped and
    // handed over. The locked pointer moves into the coroutine and keeps the state alive until
    // that work is done.
    util::Runtime::global().spawn(
        auto_finalize_recording(std::move(held), std::move(recording_id), std::move(label)));
  };
  state->capture = std::make_shared<capture::CaptureState>(std::move(services));
  state->db = std::move(db);
  state->hand_over = std::move(hand_over);
  state->pending = std::make_shared<PendingHandOvers>();
  return state;
}

asio::awaitable<std::optional<StoppedRecording>> finalize_recording(State state,
                                                                    std::string reason) {
  // The automatic counterpart of stop_recording, with no error to return: none means the stop
  // failed, and a recording without a job id was either empty or not taken by the library. In the
  // last case hand_over has already queued it for another try.
  auto stopped = co_await stop_capture(state);
  if (!stopped) {
    log::warn(kTarget, "finalize: stop_recording failed: " + stopped.error().text(),
              {{"reason", reason}});
    co_return std::nullopt;
  }
  emit_stopped(*state, *stopped);
  if (capture::recording_is_empty(stopped->output_path, stopped->bytes_written)) {
    log::warn(kTarget, "finalize: empty recording, not enqueuing", {{"reason", reason}});
    discard_empty(*stopped);
    co_return std::move(*stopped);
  }
  auto job = co_await hand_over(state, *stopped, {});
  if (!job) {
    log::warn(kTarget, "finalize: auto-enqueue failed: " + job.error().text(),
              {{"reason", reason}});
    co_return std::move(*stopped);
  }
  log::info(kTarget, "finalize: enqueued transcription job",
            {{"reason", reason}, {"job_id", *job}});
  stopped->job_id = *job;
  co_return std::move(*stopped);
}

asio::awaitable<void> auto_finalize_recording(State state, std::string recording_id,
                                              std::string label) {
  auto active = co_await active_info(state);
  // The finalisation runs some time after it was requested, and by then the user may have stopped
  // that recording and started another. Comparing the ids leaves the newer recording running.
  if (!active || active->recording_id != recording_id) co_return;
  auto stopped = co_await finalize_recording(state, label);
  // Without a job id there is nothing to announce yet. A recording that was kept for retry gets
  // its event from the retry loop once the library takes it.
  if (!stopped || !stopped->job_id) co_return;
  capture::emit_recording_event(
      emitter(*state), "meeting-recording-ingested",
      capture::ingested_payload(*stopped->job_id, stopped->output_path, stopped->recording_id),
      capture::kIngestedEvent);
}

namespace {

// A screen recording cut short by a crash holds its sound in its journal: the file is completed
// from it before the sweep hands it over. One that cannot be completed now is handed over as it
// is only when it has a file; its journal stays for the next start.
asio::awaitable<void> complete_unfinished(State state, std::filesystem::path recordings_dir,
                                          std::optional<std::string> active_id) {
  auto task = [recordings_dir, active_id, converter = state->capture->services().converter] {
    // The active recording's id is passed to the scan so that the recording in progress can be
    // left out; its journal is still in use. A failure is logged for its own folder and the loop
    // goes on to the next.
    for (const auto& video : capture::scan_unfinished_recordings(recordings_dir, active_id)) {
      const auto folder = video.parent_path().filename().string();
      if (Status done = capture::complete_from_journal(video, converter); !done) {
        log::error(kSweepTarget, "orphan sweep: recording not completed from its journal",
                   {{"recording_id", folder}, {"error", done.error().text()}});
      } else {
        log::warn(kSweepTarget, "orphan sweep: completed an interrupted recording from its journal",
                  {{"recording_id", folder}});
      }
    }
  };
  co_await on_pool(std::move(task));
}

}  // namespace

asio::awaitable<void> sweep_orphan_recordings(State state, std::filesystem::path recordings_dir) {
  auto active = co_await active_info(state);
  std::optional<std::string> active_id;
  if (active) active_id = active->recording_id;
  // Completion comes before both scans, so that a recording finished from its journal is on disk
  // as a whole file by the time they look at the folders.
  co_await complete_unfinished(state, recordings_dir, active_id);
  auto scan = [recordings_dir,
               active_id](db::Connection& conn) -> Result<std::vector<capture::OrphanRecording>> {
    // The lookup borrows the connection by reference, so it may be used only inside this database
    // callback. A failed lookup is passed on as an error, not as "no job", since the scans use the
    // answer to tell which recordings the library already has.
    auto has_job = [&conn](const std::string& path) -> Result<bool> {
      auto job = TRY(db::job_id_for_path(conn, path));
      return job.has_value();
    };
    // Discarded folders are removed before the orphan scan below, so it does not come across them.
    // The error_code overload reports a failed removal in the log entry and lets the remaining
    // folders be handled.
    for (const auto& folder :
         capture::scan_recording_leftovers(recordings_dir, active_id, has_job)) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      log::info(kSweepTarget, "orphan sweep: removed a discarded recording's folder",
                {{"folder", folder.string()}, {"error", ec ? ec.message() : "none"}});
    }
    return capture::scan_orphan_recordings(recordings_dir, active_id, has_job);
  };
  auto scanned = co_await state->db->run("orphan sweep", std::move(scan));
  if (!scanned) {
    log::warn(kSweepTarget, "orphan sweep: scan task failed", {{"error", scanned.error().text()}});
    co_return;
  }
  std::vector<capture::OrphanRecording> orphans = std::move(*scanned);
  if (orphans.empty()) co_return;
  log::warn(kSweepTarget,
            "orphan sweep: found finalized recordings with no library row — recovering",
            {{"count", std::to_string(orphans.size())}});
  for (auto& orphan : orphans) {
    // No duration is known for a recording found on disk, so the file's `modified` time takes the
    // place that ingest_input fills with the calculated start. The app list is empty, as no hint
    // survives from the earlier run.
    FinishedRecording input{
        orphan.media_path.string(), orphan.recording_id, {}, std::nullopt, orphan.modified};
    auto job = co_await state->hand_over(std::move(input));
    // The input was moved into the call, so the log entries read the id from `orphan`. A failure
    // here is not added to the retry list: the media stays on disk, and the loop continues with
    // the next orphan.
    if (job) {
      log::warn(kSweepTarget, "orphan sweep: recovered recording into the library",
                {{"job_id", *job}, {"recording_id", orphan.recording_id}});
    } else {
      log::error(kSweepTarget, "orphan sweep: failed to recover recording — media is still on disk",
                 {{"recording_id", orphan.recording_id}, {"error", job.error().text()}});
    }
  }
}

}  // namespace tolvanmere::capture
