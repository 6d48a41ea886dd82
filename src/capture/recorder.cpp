/*
 * Records a meeting to WAV on a thread of its own. start_recorder() opens the files, hands them to
 * a Recorder and returns the RecorderControl through which the caller signals the stop and waits
 * for the end. Each pass of the loop drains both capture channels into buffers, moves the system
 * audio to its place, mixes as many positions as are ready, writes them, and then checks disk and
 * capture. After a stop the loop goes on until the queues are empty, then flushes and closes. The
 * functions at the end deal with free space and sizes.
 */
#include "capture/recorder.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "capture/meeting_mixer.hpp"
#include "capture/recording_events.hpp"
#include "events/transcription_event.hpp"
#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture::recorder";
constexpr std::size_t kDrainChunks = 64;

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// One WAV file written through libsndfile over a descriptor of its own, so that a failed
// write keeps the system's errno (a full disk or quota is `disk_full`, not the library's text);
// its header follows every write, so a file cut off by a crash is still readable for the
// start-up sweep.
class WavFile {
 public:
  // Replaces a file already at the path. libsndfile keeps the address of Io for its callbacks, so
  // Io lives on the heap and stays put when the WavFile is moved.
  static Result<WavFile> create(const std::filesystem::path& path, int format, int channels) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(util::write_failure("create wav " + path.string(), errno));
    auto io = std::make_unique<Io>(fd);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&Io::kCallbacks, SFM_WRITE, &info, io.get());
    if (!file) {
      if (io->error != 0)
        return fail(util::write_failure("create wav " + path.string(), io->error));
      return fail(
          ErrorCode::internal,
          fmt::format("create wav {}: the sound library refused the format", path.string()));
    }
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return WavFile(file, std::move(io));
  }
  WavFile(WavFile&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)), io_(std::move(other.io_)) {}
  WavFile& operator=(WavFile&&) = delete;
  // Closes a file that finish() never reached, as after a failed write. This body runs before io_
  // is destroyed, and sf_close still needs the descriptor to write the header.
  ~WavFile() {
    if (file_) sf_close(file_);
  }

  Status write(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return {};
    auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count) return fail(failed("write wav"));
    return {};
  }
  Status write(const std::vector<float>& frames, int channels) {
    if (frames.empty()) return {};
    // libsndfile counts frames here, not samples: 640 floats in 2 channels are 320 frames.
    auto count = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    if (sf_writef_float(file_, frames.data(), count) != count) return fail(failed("write wav"));
    return {};
  }
  // The library closes first because it may still write through the callbacks; the descriptor's
  // own close can then report a delayed write error. file_ is null afterwards even on failure, so
  // the destructor does not close it twice, and no write may follow.
  Status finish() {
    int code = sf_close(std::exchange(file_, nullptr));
    if (code != 0) return fail(failed("close wav"));
    if (int closed = io_->close(); closed != 0)
      return fail(util::write_failure("close wav", closed));
    return {};
  }

 private:
  // The descriptor under the library, and the errno of its last failed step.
  struct Io {
    explicit Io(int descriptor) : fd(descriptor) {}
    ~Io() { close(); }
    // fd becomes -1 before the result is known, so a second call, such as the one from ~Io, does
    // nothing. An interrupted close counts as done: Linux has released the descriptor by then, and
    // a retry could close one opened elsewhere meanwhile.
    int close() {
      if (fd < 0) return 0;
      int result = ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
      return result == EINTR ? 0 : result;
    }
    static Io& of(void* user) { return *static_cast<Io*>(user); }
    static sf_count_t length(void* user) {
      struct stat st {};
      return ::fstat(of(user).fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
      off_t at = ::lseek(of(user).fd, static_cast<off_t>(offset), whence);
      if (at < 0) of(user).error = errno;
      return static_cast<sf_count_t>(at);
    }
    static sf_count_t read(void* data, sf_count_t count, void* user) {
      ssize_t got = ::read(of(user).fd, data, static_cast<std::size_t>(count));
      if (got < 0) of(user).error = errno;
      return got < 0 ? 0 : static_cast<sf_count_t>(got);
    }
    static sf_count_t write(const void* data, sf_count_t count, void* user) {
      const auto* bytes = static_cast<const char*>(data);
      int failed =
          util::write_all(of(user).fd, std::string_view(bytes, static_cast<std::size_t>(count)));
      if (failed == 0) return count;
      of(user).error = failed;
      return 0;
    }
    static sf_count_t tell(void* user) {
      return static_cast<sf_count_t>(::lseek(of(user).fd, 0, SEEK_CUR));
    }
    // Positional: the order must be length, seek, read, write, tell, as SF_VIRTUAL_IO declares its
    // members.
    static inline SF_VIRTUAL_IO kCallbacks{&length, &seek, &read, &write, &tell};

    int fd;
    int error = 0;
  };

  WavFile(SNDFILE* file, std::unique_ptr<Io> io) : file_(file), io_(std::move(io)) {}

  // A failed step: the descriptor's errno when the system refused it, else the library's own
  // refusal, which is the program's fault.
  Error failed(std::string_view step) const {
    if (io_->error != 0) return util::write_failure(step, io_->error);
    return Error(ErrorCode::internal, fmt::format("{}: the sound library stopped the write", step));
  }

  SNDFILE* file_;
  std::unique_ptr<Io> io_;
};

// Root mean square of the block, summed in double so that long blocks keep their small samples;
// 0.5 and -0.5 give 0.5, an empty block 0.
float rms(const std::vector<float>& block) {
  if (block.empty()) return 0;
  double sum = 0;
  for (float v : block) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(block.size())));
}

// May return fewer than n samples; the mixer takes the missing end as silence.
std::vector<float> take_front(std::vector<float>& buffer, std::size_t n) {
  std::size_t count = std::min(n, buffer.size());
  std::vector<float> block(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return block;
}

}  // namespace

// The mixing loop and its state. Once started, a single thread runs it, so its fields need no
// lock; the stop, finish and failure flags shared with the caller are in control_, under that
// object's mutex.
class Recorder {
 public:
  Recorder(RecorderInput input, RecorderServices services, RecorderTimings timings,
           std::shared_ptr<RecorderControl> control, WavFile mixed, std::optional<WavFile> raw)
      : in_(std::move(input)),
        services_(std::move(services)),
        timings_(timings),
        control_(std::move(control)),
        mixed_(std::move(mixed)),
        raw_(std::move(raw)),
        mixer_(in_.has_system_audio, in_.gate, in_.activity),
        aligner_(in_.started_at, in_.alignment) {
    mic_buffer_.reserve(16000);
    system_buffer_.reserve(16000);
  }

  void run() {
    auto done = record();
    if (!done) {
      report_failure(done.error());
    } else if (in_.has_system_audio) {
      const auto path = vad::sysvad_path_for(in_.output_path);
      // The audio is complete either way: a lost activity file costs the speaker split, not
      // the recording.
      if (auto written = write_sysvad_file(path, mixer_.activity()); !written) {
        log::warn(kTarget, "recording's activity file not written: " + written.error().text(),
                  {{"recording_id", in_.recording_id}});
      }
    }
    // failure_ and finished_ are set under one lock and after the activity file, so whoever sees
    // wait_finished() return true finds the outcome settled.
    std::lock_guard lock(control_->mutex_);
    if (!done) control_->failure_ = done.error().text();
    control_->finished_ = true;
    control_->changed_.notify_all();
  }

 private:
  // Also paces the loop: it returns false after the limit, or true at once when a stop is already
  // signalled.
  bool wait_for_stop(milliseconds limit) {
    std::unique_lock lock(control_->mutex_);
    return control_->changed_.wait_for(lock, limit, [&] { return control_->stop_; });
  }

  // Moves queued chunks into `buffer`, telling the aligner when each was captured.
  template <class Arrived>
  std::size_t drain(ChunkReceiver& channel, std::vector<float>& buffer, Arrived arrived) {
    std::size_t before = buffer.size();
    auto take = [&](const CaptureChunk& chunk) {
      (aligner_.*arrived)(chunk.captured_at, chunk.samples.size());
      buffer.insert(buffer.end(), chunk.samples.begin(), chunk.samples.end());
    };
    // Once stopping, record() no longer sleeps in wait_for_stop(), so this bounded wait both paces
    // the passes and gives late chunks time to arrive.
    if (stopping_) {
      if (auto chunk = channel.receive_for(timings_.late_wait)) take(*chunk);
    }
    for (std::size_t i = 0; i < kDrainChunks; ++i) {
      auto chunk = channel.try_receive();
      if (!chunk) break;
      take(*chunk);
    }
    return buffer.size() - before;
  }

  // True for the first call alone. Low disk, lost capture and a failed write draw on the same
  // token, so a recording asks for at most one automatic stop.
  bool take_token() { return std::exchange(token_, false); }

  Status record() {
    auto now = Clock::now();
    last_mic_ = last_any_ = last_tick_ = last_disk_ = now;
    if (in_.has_system_audio) last_system_ = now;
    for (;;) {
      // A stop does not end the loop here: passes go on, without this wait, until both streams are
      // drained.
      if (!stopping_ && wait_for_stop(timings_.pass)) stopping_ = true;
      std::size_t mic_arrived = drain(in_.mic, mic_buffer_, &StreamAligner::mic_arrived);
      std::size_t system_arrived =
          drain(in_.system, system_buffer_, &StreamAligner::system_arrived);
      now = Clock::now();
      watch_system(now, mic_arrived > 0, system_arrived > 0);
      if (mic_arrived) {
        last_mic_ = now;
        mic_stalled_ = false;
      }
      if (mic_arrived || system_arrived) last_any_ = now;
      TRY(mix_pass(now));
      check_disk(now);
      check_capture(now);
      send_tick(now);
      if (stopping_ && mic_buffer_.empty() && system_buffer_.empty() && !in_.mic.ready() &&
          !in_.system.ready()) {
        break;
      }
    }
    std::vector<std::int16_t> tail;
    // The gate delays the microphone, so its last samples come out here; they must be written
    // before finish() closes the file.
    mixer_.flush(tail);
    if (auto written = mixed_.write(tail); !written)
      return fail(written.error().within("write sample"));
    if (auto done = mixed_.finish(); !done) return fail(done.error().within("finalize wav"));
    if (raw_) {
      if (auto done = raw_->finish(); !done) return fail(done.error().within("finalize raw wav"));
    }
    return {};
  }

  // A stall is declared only in a pass where the microphone did deliver; with both streams quiet,
  // check_capture() is the one to act. The flag makes each stall log once and goes out with the
  // ticks.
  void watch_system(Clock::time_point now, bool mic_arrived, bool system_arrived) {
    if (stopping_ || !last_system_) return;
    if (system_arrived) {
      last_system_ = now;
      if (system_stalled_) {
        system_stalled_ = false;
        log::info(kTarget, "system-audio stream resumed after a stall",
                  {{"recording_id", in_.recording_id}});
      }
    } else if (mic_arrived && !system_stalled_ && now - *last_system_ >= timings_.mic_stall) {
      system_stalled_ = true;
      log::warn(kTarget,
                fmt::format("system-audio stream stalled: no chunks for >{}s while the mic is "
                            "still active — speaker attribution will collapse to local (\"You\") "
                            "until it resumes",
                            timings_.mic_stall.count() / 1000),
                {{"recording_id", in_.recording_id},
                 {"threshold_s", std::to_string(timings_.mic_stall.count() / 1000)}});
    }
  }

  // Moves the system stream to where its next sample was captured, relative to the
  // microphone's next sample: silence before it, or its samples whose place is written dropped.
  // Only while both streams have a next sample to compare.
  void align_system() {
    if (mic_buffer_.empty() || system_buffer_.empty()) return;
    std::int64_t change = aligner_.correction(mic_taken_, system_taken_, system_silence_);
    if (change == 0) return;
    std::size_t dropped = 0;
    if (change > 0) {
      system_silence_ += static_cast<std::size_t>(change);
    } else {
      // Unwritten silence is taken back before real samples are dropped: with change -500 and 200
      // owed, the silence goes to 0 and 300 samples are erased, or as many as are buffered.
      auto less = static_cast<std::size_t>(-change);
      std::size_t from_silence = std::min(less, system_silence_);
      system_silence_ -= from_silence;
      dropped = std::min(less - from_silence, system_buffer_.size());
      system_buffer_.erase(system_buffer_.begin(),
                           system_buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
      // Dropped samples count as taken, so the count still gives the position of the buffer's
      // first sample in the stream.
      system_taken_ += dropped;
    }
    log::debug(kTarget, "system audio moved to where it was captured",
               {{"recording_id", in_.recording_id},
                {"change_samples", std::to_string(change)},
                {"dropped_samples", std::to_string(dropped)}});
  }

  // The system stream's next `n` samples: the silence owed before it, then its own.
  std::vector<float> take_system(std::size_t n) {
    // With 200 owed and n at 500 the block is 200 zeros and up to 300 samples; it is shorter than
    // n when the stream has run dry.
    std::size_t silence = std::min(n, system_silence_);
    system_silence_ -= silence;
    std::vector<float> block(silence, 0.0f);
    std::vector<float> own = take_front(system_buffer_, n - silence);
    system_taken_ += own.size();
    block.insert(block.end(), own.begin(), own.end());
    return block;
  }

  // Decides how many positions n this pass writes, then takes, mixes and writes them. Both streams
  // are mixed over the same n, with silence for what one lacks, so they stay in step in the file.
  Status mix_pass(Clock::time_point now) {
    if (in_.has_system_audio) align_system();
    // Silence owed to a system stream with nothing after it yet is not written on its own.
    std::size_t system_ready = system_buffer_.empty() ? 0 : system_silence_ + system_buffer_.size();
    std::size_t n = mic_buffer_.size();
    if (stopping_) {
      // With a stop signalled nothing is held back: the longer stream sets the length and the
      // shorter one is filled up with silence.
      if (in_.has_system_audio) n = std::max(n, system_ready);
    } else if (now - last_mic_ >= timings_.mic_stall) {
      if (!mic_stalled_) {
        mic_stalled_ = true;
        log::warn(kTarget,
                  fmt::format("mic delivered nothing for >{}s — the local speaker will be missing "
                              "from this recording until it resumes",
                              timings_.mic_stall.count() / 1000),
                  {{"recording_id", in_.recording_id},
                   {"threshold_s", std::to_string(timings_.mic_stall.count() / 1000)},
                   {"has_system_audio", in_.has_system_audio ? "true" : "false"}});
      }
      // With the microphone stalled the system stream sets the pace, so it goes on being recorded.
      n = in_.has_system_audio ? system_ready : mic_buffer_.size();
    } else if (in_.has_system_audio && system_ready < n) {
      // The system stream is behind (its thread starved, its chunks still on the way): the
      // microphone waits for it rather than have silence stand in for audio that comes later.
      auto wait = static_cast<std::size_t>(timings_.system_wait.count()) * 16;
      // 16 samples are one millisecond. If the wait were 500 ms, or 8000 samples, a microphone
      // buffer of 10000 against 1000 system samples gives max(1000, 2000): 2000 positions go out,
      // the second half without system audio, and 8000 microphone samples stay back.
      n = std::max(system_ready, n > wait ? n - wait : 0);
    }
    // Zeroed first so that a pass writing nothing shows no level in the next tick.
    mic_level_ = system_level_ = 0;
    if (n == 0) return {};
    if (!started_writing_) {
      // Set before the call, so the lead-in is tried once and precedes the first mixed samples.
      started_writing_ = true;
      TRY(lead_in());
    }
    std::vector<float> mic = take_front(mic_buffer_, n);
    mic_taken_ += mic.size();
    std::vector<float> system;
    if (in_.has_system_audio) system = take_system(n);
    mic_level_ = rms(mic);
    system_level_ = rms(system);
    std::vector<std::int16_t> out;
    std::vector<float> raw;
    mixer_.mix(mic, system, n, out, raw_ ? &raw : nullptr);
    if (raw_) {
      if (auto written = raw_->write(raw, 2); !written) {
        return fail(written.error().within("write raw sample"));
      }
    }
    if (auto written = mixed_.write(out); !written)
      return fail(written.error().within("write sample"));
    return {};
  }

  // The recording starts when Record was pressed: the time the microphone's stream took to
  // deliver its first samples is silence at the front, so the file is as long as the recording
  // ran and the system audio's place (measured from the start) holds.
  Status lead_in() {
    auto lag = aligner_.mic_lag();
    if (mic_buffer_.empty() || !lag || *lag < 1) return {};
    // A lag of 2400.4 samples becomes 2400 silent positions, which is 150 ms.
    auto n = static_cast<std::size_t>(std::llround(*lag));
    std::vector<std::int16_t> out;
    std::vector<float> raw;
    // Empty spans make all n positions silent. Going through the mixer, and not straight to the
    // file, steps the activity detector over these positions too, so its intervals and the file
    // count from the same start.
    mixer_.mix({}, {}, n, out, raw_ ? &raw : nullptr);
    if (raw_) {
      if (auto written = raw_->write(raw, 2); !written) {
        return fail(written.error().within("write raw sample"));
      }
    }
    if (auto written = mixed_.write(out); !written)
      return fail(written.error().within("write sample"));
    return {};
  }

  void check_disk(Clock::time_point now) {
    if (now - last_disk_ < timings_.disk_check || !services_.free_space) return;
    // Set before the query, so a failing one is repeated after disk_check and not in the next
    // pass.
    last_disk_ = now;
    auto free = services_.free_space(in_.output_path);
    if (!free) {
      // Unknown is not full: the recording goes on and the log says why the figure is missing.
      log::warn(kTarget, "recording " + in_.recording_id + ": " + free.error().text());
      return;
    }
    free_bytes_ = *free;
    // The token is asked for last, since asking spends it; free space equal to the floor goes on
    // recording.
    if (stopping_ || *free >= timings_.disk_floor || !take_token()) return;
    log::warn(
        kTarget, fmt::format("recording {} auto-stopping: disk free below floor", in_.recording_id),
        {{"free_bytes", std::to_string(*free)}, {"floor", std::to_string(timings_.disk_floor)}});
    auto_stop(kDiskFullReason, "disk full");
  }

  void check_capture(Clock::time_point now) {
    if (stopping_ || now - last_any_ < timings_.capture_lost || !take_token()) return;
    log::warn(kTarget, fmt::format("recording {} auto-stopping: no audio from any input for {}s",
                                   in_.recording_id, timings_.capture_lost.count() / 1000));
    auto_stop(kCaptureLostReason, "capture stalled");
  }

  // Does not end the loop; recording goes on until the control's stop is signalled. The callback
  // runs on the recorder thread with the control's mutex free, so it may call signal_stop(), but
  // waiting there in wait_finished() would block the very thread that has to finish.
  void auto_stop(std::string_view reason, std::string_view label) {
    emit_recording_event(services_.events.get(), "recording_auto_stopped",
                         auto_stopped_payload(in_.recording_id, reason));
    if (services_.auto_stop) services_.auto_stop(std::string(reason), std::string(label));
  }

  void send_tick(Clock::time_point now) {
    if (stopping_ || now - last_tick_ < timings_.tick) return;
    last_tick_ = now;
    RecordingTick tick;
    tick.recording_id = in_.recording_id;
    // Held at 0 if started_at lies ahead of now, as a negative count would become huge when made
    // unsigned.
    tick.elapsed_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(duration_cast<milliseconds>(now - in_.started_at).count(), 0));
    tick.mic_level = mic_level_;
    tick.system_level = system_level_;
    tick.free_bytes_remaining = free_bytes_;
    tick.system_audio_stalled = system_stalled_;
    emit_recording_event(services_.events.get(), "recording_tick", tick_payload(tick));
  }

  // A write refused for a full disk or quota carries `disk_full`; the user is told so, not that
  // the mixer failed.
  void report_failure(const Error& failure) {
    const std::string error = failure.text();
    // No second stop is asked for when one was already requested, but the error is still logged
    // and sent as an event.
    if (take_token()) {
      if (failure.code == ErrorCode::disk_full) {
        auto_stop(kDiskFullReason, "disk full");
      } else {
        auto_stop(kWriteFailedReason, "mixer failed");
      }
    }
    log::error(kTarget, "mixer failed: " + error);
    if (services_.events) {
      events::emit_transcription_event(
          *services_.events,
          events::Error{"RECORDER_FAILED",
                        fmt::format("recording {} failed: {}", in_.recording_id, error),
                        std::nullopt});
    }
  }

  // Must stay declared before mixer_ and aligner_: members are initialised in this order, and
  // those two are built from in_ after the parameter has been moved away.
  RecorderInput in_;
  RecorderServices services_;
  RecorderTimings timings_;
  std::shared_ptr<RecorderControl> control_;
  WavFile mixed_;
  std::optional<WavFile> raw_;
  MeetingMixer mixer_;
  StreamAligner aligner_;
  std::vector<float> mic_buffer_;
  std::vector<float> system_buffer_;
  std::uint64_t mic_taken_ = 0;     // microphone samples written
  std::uint64_t system_taken_ = 0;  // system samples written or dropped
  std::size_t system_silence_ = 0;  // silence owed before the next system sample
  bool started_writing_ = false;
  Clock::time_point last_mic_, last_any_, last_tick_, last_disk_;
  std::optional<Clock::time_point> last_system_;
  std::optional<std::uint64_t> free_bytes_;
  float mic_level_ = 0;
  float system_level_ = 0;
  bool stopping_ = false;
  bool mic_stalled_ = false;
  bool system_stalled_ = false;
  bool token_ = true;
};

// Returns without waiting for the recorder, which still writes what is queued, so the files are
// complete only once wait_finished() has returned true. Calling it again does no harm.
void RecorderControl::signal_stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

// False when the limit passes first. True also covers a recording that failed, so failure() has to
// be asked next.
bool RecorderControl::wait_finished(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return finished_; });
}

std::optional<std::string> RecorderControl::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

Result<std::shared_ptr<RecorderControl>> start_recorder(RecorderInput input,
                                                        RecorderServices services,
                                                        RecorderTimings timings) {
  // The files are created on the caller's thread, so a bad path is returned as an error here,
  // before a recorder exists.
  auto mixed = TRY(WavFile::create(input.output_path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1));
  std::optional<WavFile> raw;
  if (input.has_system_audio && input.write_raw) {
    auto raw_path = input.output_path;
    raw_path.replace_extension("raw.wav");
    auto created = TRY(WavFile::create(raw_path, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2));
    raw.emplace(std::move(created));
  }
  auto control = std::make_shared<RecorderControl>();
  auto recorder = std::make_unique<Recorder>(std::move(input), std::move(services), timings,
                                             control, std::move(mixed), std::move(raw));
  try {
    // The thread owns the recorder and nobody joins it; the shared control is how the caller
    // learns of the end.
    std::thread([recorder = std::move(recorder)] {
      util::name_this_thread("tolvanmere-rec");
      recorder->run();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("spawn recorder thread: {}", error.what()));
  }
  return control;
}

Result<std::uint64_t> available_disk_space(const std::filesystem::path& path) {
  std::error_code ec;
  auto probe = path;
  // statvfs needs an existing path, and the recording's file or folder may not exist yet: for
  // /a/b/c.wav with just /a present the loop ends at /a. The root is its own parent, which stops
  // the climb.
  while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() &&
         probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  struct statvfs fs {};
  if (statvfs(probe.c_str(), &fs) != 0) {
    return fail(fmt::format("free space of {}: {}", path.string(), std::strerror(errno)));
  }
  // f_bavail is what an unprivileged process may use, less than all free blocks where some are
  // reserved, counted in units of f_frsize.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::uint64_t video_min_free_bytes() {
  const char* text = std::getenv("TOLVANMERE_VIDEO_MIN_FREE_BYTES");
  if (text == nullptr || *text == '\0') return kVideoMinFreeBytes;
  std::uint64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [last, error] = std::from_chars(text, end, value);
  // The whole text must be a number that fits: 10GB stops at G, -1 does not parse, and too many
  // digits overflow; each falls back to the default, while 0 is accepted.
  if (error != std::errc{} || last != end) {
    log::warn(kTarget,
              fmt::format("TOLVANMERE_VIDEO_MIN_FREE_BYTES is not a whole number: {}", text));
    return kVideoMinFreeBytes;
  }
  return value;
}

std::string format_size_human(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 1536 bytes are 1.5 KB; the climb ends at TB, so larger values keep that unit, as in 5000.0 TB.
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace tolvanmere::capture
