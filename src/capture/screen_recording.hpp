#pragma once
// A screen recording. The media converter (ffmpeg) grabs the X display into a fragmented MP4
// and takes the recording's audio, 16 kHz mono 32-bit float, on its standard input. The audio is
// the communications microphone and the computer's own audio, mixed on a thread of its own (the
// cross-talk gate unless the sound server cancels the echo, the activity detector, the limiter),
// appended to the sound's journal on disk by a journal thread, and fed from the journal into the
// converter's pipe by a feed thread at whatever pace the converter keeps: the mixer never waits
// on the converter, and a converter that falls behind, stalls or dies loses no sound (the file is
// completed from the journal). A monitor thread sends the level ticks and stops the recording by
// itself only when the disk is nearly full; the mixer stops it when every sound source is lost.
//
// Every piece ends with the recording: a start that fails part way, a stop and the destruction of
// the recording set the capture threads' stop flags and end the converter, so no converter
// outlives its recording.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_journal.hpp"
#include "capture/capture_error.hpp"
#include "capture/capture_threads.hpp"
#include "capture/chunk_channel.hpp"
#include "capture/meeting_mixer.hpp"
#include "capture/stream_alignment.hpp"
#include "events/shell.hpp"
#include "platform/audio_devices.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::capture {

inline constexpr std::string_view kVideoTarget = "tolvanmere_offline_lib::capture::video";
inline constexpr std::uint32_t kScreenSampleRate = 16'000;

// The converter's arguments: the display `display` grabbed at up to 30 frames per second, no more
// than two pictures waiting for the encoder, with audio the raw samples of standard input as the
// second input, scaled to at most `max_height` lines (never enlarged), H.264 without encoder
// delay, at the pictures' own times (fewer a second while the encoder cannot keep up) and with a
// key frame every second, AAC audio ending the file where the sound ends, fragmented MP4 at
// `output` (the last argument). 56 arguments with audio, 38 without.
std::vector<std::string> screen_recording_args(std::string_view display, std::string_view output,
                                               std::uint32_t max_height, bool with_audio);

// The mixer's mic and system levels (root mean square), read by the monitor for its ticks.
struct AudioLevels {
  std::atomic<float> mic{0};
  std::atomic<float> system{0};
};

// A flag that can be waited for.
class Signal {
 public:
  void raise();
  bool raised();
  // True once raised, waiting at most `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// The unbounded channel of mixed blocks from the mixer to the writer: sending never waits.
class BlockChannel {
 public:
  // False once the receiver is gone.
  bool send(std::vector<float> block);
  // Waits for the next block; none once the sender has closed and nothing is queued.
  std::optional<std::vector<float>> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

// The converter's standard input, shared by the writer (which writes under the lock) and the
// stop (which closes it under the lock). Empty once the stop has closed it.
struct ConverterInput {
  std::mutex mutex;
  util::UniqueFd pipe;
};

// The journal thread's body: each block appended whole; ends when the channel closes (the journal
// is then closed) or an append fails, whose error goes to `failed`.
void run_journal_writer(BlockChannel& blocks, AudioJournal& journal,
                        const std::function<void(const Error&)>& failed);

// The feed thread's body: the journal's samples in order into the converter's input, 4 bytes per
// sample in little-endian order, nothing before, between or after, as fast as the converter takes
// them; `fed` counts the samples handed over. Ends once the closed journal is fed whole, the
// input is closed or a write fails (the converter ended).
void run_converter_feed(AudioJournal& journal, ConverterInput& input,
                        std::atomic<std::uint64_t>& fed);

// A screen recording's mix, one pass at a time: a live microphone sets the pace, the system audio
// while the microphone is silent (5 s without samples) or gone; a stop mixes everything that is
// buffered, the shorter side filled with silence. The sound starts when the converter started:
// the time the pacing stream took to deliver its first samples is silence at the front, so the
// audio track is as long as the video.
class ScreenMix {
 public:
  // `started_at`: the moment the converter was started.
  ScreenMix(bool mic, bool system, MeetingMixer mixer, Clock::time_point started_at);

  // Samples of a chunk captured at `at`.
  void add_mic(std::span<const float> samples, Clock::time_point at);
  void add_system(std::span<const float> samples, Clock::time_point at);
  void mic_gone() { mic_present_ = false; }
  void system_gone() { system_present_ = false; }
  bool inputs_gone() const { return !mic_present_ && !system_present_; }
  bool empty() const { return mic_.empty() && system_.empty(); }

  // The block of this pass (empty when there is nothing to mix); sets the levels of the parts.
  std::vector<float> pass(Clock::time_point now, bool stopping);
  // What the gate still holds, mixed as if silence followed.
  std::vector<float> flush() {
    std::vector<float> tail;
    mixer_.flush(tail);
    return tail;
  }
  std::vector<SecondsInterval> activity() const { return mixer_.activity(); }

  float mic_level() const { return mic_level_; }
  float system_level() const { return system_level_; }
  std::uint64_t mono_written() const { return mono_written_; }
  std::uint64_t lead_in() const { return lead_in_; }

  static constexpr auto kMicSilence = std::chrono::seconds(5);
  // The most system audio held ahead of a live microphone: a system stream that runs faster than
  // the microphone's (their clocks differ) would otherwise pile up for the whole recording and
  // drift ever later against it; its oldest surplus is dropped instead.
  static constexpr std::size_t kMaxSystemAhead = 3 * kScreenSampleRate;
  std::uint64_t system_dropped() const { return system_dropped_; }

 private:
  MeetingMixer mixer_;
  Clock::time_point started_at_;
  StreamLag mic_lag_{std::chrono::milliseconds(3000)};
  StreamLag system_lag_{std::chrono::milliseconds(3000)};
  bool led_in_ = false;
  std::uint64_t lead_in_ = 0;
  std::vector<float> mic_;
  std::vector<float> system_;
  bool mic_present_;
  bool system_present_;
  Clock::time_point mic_last_active_;
  std::size_t mic_len_before_ = 0;
  bool mic_silence_warned_ = false;
  float mic_level_ = 0;
  float system_level_ = 0;
  std::uint64_t mono_written_ = 0;
  std::uint64_t system_dropped_ = 0;
};

struct ScreenTimings {
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds size_log{2000};
  std::chrono::milliseconds disk_check{2500};
  // The file not growing for this long while the converter runs is said in the log (the
  // recording goes on); a stop gives up on a converter that took no sound for this long.
  std::chrono::milliseconds stall{15'000};
  // How long a stop waits for the mixer, the journal, and the converter to finish its file.
  std::chrono::milliseconds mixer_finish{1000};
  std::chrono::milliseconds writer_finish{3000};
  std::chrono::milliseconds converter_finish{5000};
  // How often the journal is made durable: a crash loses at most about this much sound.
  std::chrono::milliseconds journal_sync{500};
  std::uint64_t disk_floor = 524'288'000;  // 500 MiB, as for an audio recording
};

struct ScreenServices {
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<events::EventEmitter> events;  // may be null
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  // Starts the automatic finalisation with its label ("disk full", "write failed", "capture
  // lost", or "converter ended" for a recording of the picture alone); called at most once.
  std::function<void(std::string label)> auto_stop;
  std::optional<std::filesystem::path> converter;  // empty: ffmpeg, found as the media layer does
  std::optional<std::string> display;              // empty: $DISPLAY
  ScreenTimings timings;
};

struct ScreenStart {
  std::string recording_id;
  std::filesystem::path output_path;
  std::uint32_t max_height = 720;
  bool include_mic = true;
  Clock::time_point started_at = Clock::now();
};

class ScreenRecording {
 public:
  // Starts the audio sources that can start (none is required), the converter, the writer, the
  // mixer and the monitor. Fails with "ffmpeg sidecar: {}", "ffmpeg spawn: {}", "spawn ffmpeg
  // writer thread: {}", or "no X display to record: DISPLAY is not set"; whatever had started
  // by then is ended.
  static Result<std::unique_ptr<ScreenRecording>> start(ScreenStart start, ScreenServices services);
  ~ScreenRecording();
  ScreenRecording(const ScreenRecording&) = delete;
  ScreenRecording& operator=(const ScreenRecording&) = delete;

  // Ends the capture, lets the mixer and the journal take what is buffered, feeds the converter
  // the rest of the journal for as long as it keeps taking it, closes its input and lets it
  // finish its file; a converter that does not is ended, and the file is then completed from the
  // journal. Returns once the file holds every sample captured; a second call does nothing.
  void stop();

  bool has_audio() const;
  // True when the computer's own sound is recorded (a sound server gave its loopback).
  bool has_system_audio() const;

 private:
  struct Pieces;
  explicit ScreenRecording(std::shared_ptr<Pieces> pieces);
  std::shared_ptr<Pieces> pieces_;
};

}  // namespace tolvanmere::capture
