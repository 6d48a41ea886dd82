/*
 * Records an X display into a file with ffmpeg, together with the mixed sound of the microphone
 * and the computer. Sound passes from the source threads through chunk channels to the mixer
 * thread, then through a BlockChannel to the journal writer, and a feed thread reads the journal
 * back from disk into the converter's standard input. A monitor thread sends ticks and watches the
 * disk and the converter. Stopping ends the stages in the direction the sound flows, so that each
 * can hand on its rest; what the converter did not take is added to the file from the journal.
 */
#include "capture/screen_recording.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "capture/recording_events.hpp"
#include "capture/sysvad_detector.hpp"
#include "events/transcription_event.hpp"
#include "media/converter.hpp"
#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kMixTarget = "tolvanmere_offline_lib::capture::video_mix";
// Counted in chunks, for each source's channel to the mixer.
constexpr std::size_t kChannelCapacity = 64;
// The mixer sleeps on its stop signal for this long between two looks at its inputs, so a stop
// wakes it at once while new sound waits 10 ms at most.
constexpr auto kMixerWait = std::chrono::milliseconds(10);
// The feed hands the converter at most a quarter second at a time.
constexpr std::size_t kFeedSamples = kScreenSampleRate / 4;
// Bounds one wait for new sound, so that the feed looks again whether the journal has been closed.
constexpr auto kFeedWait = std::chrono::milliseconds(100);

static_assert(std::endian::native == std::endian::little,
              "the converter reads little-endian samples, written here as they are in memory");

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Root mean square of the block, used as its level; empty input gives 0 instead of a division by
// zero. The samples 0.6 and -0.8 give sqrt((0.36 + 0.64) / 2), about 0.71.
float rms(std::span<const float> part) {
  if (part.empty()) return 0;
  float sum = 0;
  for (float v : part) sum += v * v;
  return std::sqrt(sum / static_cast<float>(part.size()));
}

// Removes up to n samples from the front and returns them. A shorter buffer is emptied and the
// result is shorter than n: 100 samples asked for 160 give 100, which is why the mixer is told n
// separately.
std::vector<float> take_front(std::vector<float>& buffer, std::size_t n) {
  auto count = static_cast<std::ptrdiff_t>(std::min(n, buffer.size()));
  std::vector<float> part(buffer.begin(), buffer.begin() + count);
  buffer.erase(buffer.begin(), buffer.begin() + count);
  return part;
}

// An error counts as size 0, so a file the converter has not created yet looks to the monitor like
// one that does not grow.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Starts `body` on a detached thread named `name`.
Status spawn_named(util::ThreadName name, std::function<void()> body) {
  // The std::thread constructor throws when the system has no thread to give; here that becomes a
  // failed Status. As the thread is detached nobody can join it, so a body must own all it uses,
  // and its end is seen through a Signal it raises.
  try {
    std::thread([name, body = std::move(body)] {
      util::name_this_thread(name);
      body();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

}  // namespace

// The order of the arguments matters: ffmpeg applies options to the input or output that follows
// them. The display is input 0 and the sound from standard input is input 1, which the -map
// arguments further down rely on.
std::vector<std::string> screen_recording_args(std::string_view display, std::string_view output,
                                               std::uint32_t max_height, bool with_audio) {
  // The grabbed pictures wait for the encoder in a queue of two: a grab that finds it full waits,
  // so the pictures of a busy machine are fewer but each is of its moment.
  std::vector<std::string> args = {
      "-hide_banner", "-loglevel", "warning", "-thread_queue_size", "2", "-f", "x11grab",
      "-framerate",   "30",        "-i",      std::string(display)};
  if (with_audio) {
    args.insert(args.end(), {"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", "pipe:0"});
  }
  // Caps the height without ever enlarging, and lets the width follow the aspect ratio, rounded to
  // an even number as yuv420p needs. With max_height 1080 a 2560x1440 display becomes 1920x1080
  // and a 1280x720 one stays as it is. The comma is escaped because a bare one would start the
  // next filter.
  args.insert(args.end(), {"-vf", fmt::format("scale=-2:min(ih\\,{})", max_height)});
  // Without zerolatency the encoder holds about a second of pictures (look-ahead, frame
  // threads), and the converter reads the sound only that far behind the picture.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf",
                           "28", "-pix_fmt", "yuv420p"});
  // Each picture is kept at the time it was grabbed, none repeated to fill 30 a second: an encoder
  // that cannot keep up lowers the frame rate (and raises it again once it can) instead of
  // falling ever further behind the sound and the clock.
  args.insert(args.end(), {"-fps_mode", "vfr"});
  // A limit of 30 pictures is one second only at the full frame rate. With fewer pictures the
  // expression still forces a key picture for each second of time, and each one opens a new
  // fragment of the file.
  args.insert(args.end(),
              {"-g", "30", "-keyint_min", "30", "-force_key_frames", "expr:gte(t,n_forced*1)"});
  // The zero interleave delta makes the muxer wait for a packet of both streams however far the
  // sound lags, instead of writing the picture on without it.
  if (with_audio) {
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:a", "aac", "-b:a", "128k",
                             "-max_interleave_delta", "0", "-shortest"});
  } else {
    args.emplace_back("-an");
  }
  // Fragments behind an initial header keep the file readable when the converter is ended by
  // force, up to its last complete fragment. Flushing each packet makes the file size follow the
  // converter's work, which the monitor's stall check depends on.
  args.insert(args.end(), {"-flush_packets", "1", "-movflags", "+frag_keyframe+empty_moov", "-y",
                           std::string(output)});
  return args;
}

// The signal latches: nothing here lowers it, so a wait that begins after the raise returns true
// at once and no wake-up can be missed.
void Signal::raise() {
  std::lock_guard lock(mutex_);
  raised_ = true;
  changed_.notify_all();
}

bool Signal::raised() {
  std::lock_guard lock(mutex_);
  return raised_;
}

// True once the signal is raised, false when the limit passes first; the predicate keeps a
// spurious wake-up from ending the wait.
bool Signal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return raised_; });
}

// Queues without a size limit and never waits for the receiver, so a slow disk does not hold up
// the mixer. False means that the receiver has closed and the block is dropped.
bool BlockChannel::send(std::vector<float> block) {
  std::lock_guard lock(mutex_);
  if (!receiver_open_) return false;
  queue_.push_back(std::move(block));
  changed_.notify_all();
  return true;
}

// Waits for a block or the sender's close. Blocks queued before the close are still delivered one
// by one; nullopt comes only when the queue is empty as well.
std::optional<std::vector<float>> BlockChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || !sender_open_; });
  if (queue_.empty()) return std::nullopt;
  auto block = std::move(queue_.front());
  queue_.pop_front();
  return block;
}

void BlockChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_open_ = false;
  changed_.notify_all();
}

// Throws away what is still queued and makes later sends return false, which is how the mixer
// learns that the journal writer has ended.
void BlockChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  queue_.clear();
}

// Runs on the journal thread until the sender has closed and the queue is drained, or until the
// first failed append. The failure callback runs on this same thread, before the channel and the
// journal are closed.
void run_journal_writer(BlockChannel& blocks, AudioJournal& journal,
                        const std::function<void(const Error&)>& failed) {
  while (auto block = blocks.receive()) {
    if (block->empty()) continue;
    if (Status appended = journal.append(*block); !appended) {
      log::error(kVideoTarget,
                 "the recording's sound could not be written to disk: " + appended.error().text());
      if (failed) failed(appended.error());
      break;
    }
  }
  // Both closes are needed on either way out of the loop: the first makes the mixer stop sending,
  // the second lets the feed finish, which would otherwise wait for more sound without end.
  blocks.close_receiver();
  journal.close();
}

void run_converter_feed(AudioJournal& journal, ConverterInput& input,
                        std::atomic<std::uint64_t>& fed) {
  // A converter that has ended turns the next write into EPIPE instead of a signal that would
  // end the whole program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // The feed reads through a descriptor of its own and at explicit offsets, so its position does
  // not depend on the writer's appends.
  util::UniqueFd reader(::open(journal.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) {
    log::warn(kVideoTarget,
              std::string("the converter gets no sound: the journal cannot be read: ") +
                  std::strerror(errno));
    return;
  }
  std::vector<float> buffer(kFeedSamples);
  // Counted in samples, not bytes; the read below multiplies by the sample size.
  std::uint64_t offset = fed.load();
  for (;;) {
    const std::uint64_t written = journal.wait_beyond(offset, kFeedWait);
    if (written <= offset) {
      // The written count is read again after closed(): the writer may have appended its last
      // block between the wait's return and the close, and those samples must still be fed.
      if (journal.closed() && journal.written() <= offset) break;
      continue;
    }
    // At 16000 samples a second the buffer holds 4000, so a backlog of 10000 goes out as 4000,
    // 4000 and 2000.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(written - offset, kFeedSamples));
    ssize_t got = ::pread(reader.get(), buffer.data(), want * sizeof(float),
                          static_cast<off_t>(offset * sizeof(float)));
    // Saved at once, because the calls that build the log text may change errno.
    const int read_error = errno;
    if (got < 0 && read_error == EINTR) continue;
    if (got <= 0) {
      log::warn(kVideoTarget, std::string("the converter's feed cannot read the journal: ") +
                                  (got < 0 ? std::strerror(read_error) : "end of file"));
      break;
    }
    // A read can end inside a sample. Of 4098 bytes 1024 whole samples are sent and the 2 bytes
    // left over are read again, since the offset moves by whole samples; less than one sample is
    // simply retried.
    const std::size_t samples = static_cast<std::size_t>(got) / sizeof(float);
    if (samples == 0) continue;
    // The lock is held through the write so that stop() cannot close the pipe in the middle of it.
    // The write can block on a converter that does not read, so whoever needs this mutex must
    // first make sure the feed gets free, as drain_feed() does.
    std::unique_lock lock(input.mutex);
    if (!input.pipe) break;
    std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), samples * sizeof(float));
    int error = util::write_all(input.pipe.get(), bytes);
    lock.unlock();
    if (error != 0) {
      log::warn(kVideoTarget,
                fmt::format("the converter takes no more sound: {}", std::strerror(error)));
      break;
    }
    // The count moves on only after the whole block was written. A failed write leaves it short of
    // the journal, and complete_file() takes that as the sign that the file lacks sound.
    offset += samples;
    fed.store(offset);
  }
}

// The microphone counts as active from the start time, so it has the full silence limit to deliver
// its first samples before the mix goes on without it.
ScreenMix::ScreenMix(bool mic, bool system, MeetingMixer mixer, Clock::time_point started_at)
    : mixer_(std::move(mixer)),
      started_at_(started_at),
      mic_present_(mic),
      system_present_(system),
      mic_last_active_(started_at) {
  mic_.reserve(kScreenSampleRate);
  system_.reserve(kScreenSampleRate);
}

// The capture time and the sample count go into the lag measure, from which the first block's
// lead-in is taken; add_system does the same for the other source.
void ScreenMix::add_mic(std::span<const float> samples, Clock::time_point at) {
  mic_lag_.add(started_at_, at, samples.size());
  mic_.insert(mic_.end(), samples.begin(), samples.end());
}

void ScreenMix::add_system(std::span<const float> samples, Clock::time_point at) {
  system_lag_.add(started_at_, at, samples.size());
  system_.insert(system_.end(), samples.begin(), samples.end());
}

// Mixes what the two buffers allow into one block, which may be empty. It first decides whether
// the microphone is live, then which source sets the length, and puts the lead-in before the first
// sound. With stopping set it takes all that is buffered.
std::vector<float> ScreenMix::pass(Clock::time_point now, bool stopping) {
  // mic_len_before_ is what the previous pass left over, so a longer buffer now means that the
  // microphone has delivered since. That also arms the warning again for the next silence.
  if (mic_.size() > mic_len_before_) {
    mic_last_active_ = now;
    mic_silence_warned_ = false;
  }
  bool mic_silent = mic_present_ && now - mic_last_active_ >= kMicSilence;
  bool mic_live = mic_present_ && !mic_silent;
  if (!stopping && mic_silent && !mic_silence_warned_) {
    mic_silence_warned_ = true;
    log::warn(kMixTarget,
              "mic delivered nothing for >5s — recording system audio alone; the local speaker "
              "will be missing until it resumes",
              {{"threshold_s", "5"}});
  }
  // A live microphone sets the pace: with 1600 microphone and 2000 system samples, 1600 are mixed
  // and 400 wait for the next pass. When it is silent or absent the system sound sets the pace, so
  // the recording does not stand still. A stop takes the longer of the two, so nothing stays
  // behind.
  std::size_t n = stopping          ? std::max(mic_.size(), system_.size())
                  : mic_live        ? mic_.size()
                  : system_present_ ? system_.size()
                                    : std::max(mic_.size(), system_.size());
  std::vector<float> block;
  if (n > 0 && !led_in_) {
    // Set even when there is no lag to fill, so that a lead-in cannot be inserted later in the
    // middle of the sound.
    led_in_ = true;
    // The lag is that of the source that sets the pace, in samples since the converter's start. At
    // 16 kHz a lag of 4800.4 becomes 4800 samples, 0.3 s mixed from no input, which keeps the
    // sound in step with the picture. A lag below one sample adds nothing.
    auto lag = (mic_live || !system_present_ ? mic_lag_ : system_lag_).least();
    if (lag && *lag >= 1) {
      auto lead = static_cast<std::size_t>(std::llround(*lag));
      mixer_.mix({}, {}, lead, block);
      mono_written_ += lead;
      lead_in_ = lead;
    }
  }
  if (n > 0) {
    std::vector<float> mic = take_front(mic_, n);
    std::vector<float> system = take_front(system_, n);
    // Levels change only when something was mixed; a pass without samples keeps the previous ones,
    // so the meters do not drop to zero between chunks.
    mic_level_ = rms(mic);
    system_level_ = rms(system);
    mixer_.mix(mic, system, n, block);
    mono_written_ += n;
  }
  // While the microphone sets the pace, system sound that arrives faster would pile up and be
  // heard later and later. The oldest samples beyond the limit go: with a limit of 8000 and 9000
  // buffered, the first 1000 are dropped and counted for the log.
  if (mic_live && !stopping && system_.size() > kMaxSystemAhead) {
    const std::size_t surplus = system_.size() - kMaxSystemAhead;
    system_.erase(system_.begin(), system_.begin() + static_cast<std::ptrdiff_t>(surplus));
    system_dropped_ += surplus;
  }
  // Must come after the samples were taken, or the next pass would compare against a length that
  // no longer exists.
  mic_len_before_ = mic_.size();
  return block;
}

namespace {

// The sound a screen recording mixes: the microphone and the computer's own sound, each when
// it could be opened.
struct ScreenSources {
  std::optional<ChunkReceiver> mic;
  std::optional<ChunkReceiver> system;
  bool os_aec_engaged = false;  // the system cancels the speakers' echo on the microphone

  bool any() const { return mic || system; }
};

// The X display to record: the services' own, else $DISPLAY; "" when neither names one.
std::string recording_display(const ScreenServices& services) {
  // A display given as an empty string counts as given: $DISPLAY is not asked, and start() fails.
  if (services.display) return *services.display;
  if (const char* env = std::getenv("DISPLAY"); env && *env) return env;
  return {};
}

}  // namespace

// The recording's one automatic stop: whoever meets its cause first (the monitor for the disk, the
// journal for a failed write, the mixer for lost sources) announces it; later ones do nothing.
class AutoStopOnce {
 public:
  AutoStopOnce(std::string recording_id, std::shared_ptr<events::EventEmitter> events,
               std::function<void(std::string)> finalize)
      : recording_id_(std::move(recording_id)),
        events_(std::move(events)),
        finalize_(std::move(finalize)) {}

  void operator()(std::string_view reason, std::string label) {
    // The exchange lets exactly one caller through, even when the monitor, journal and mixer
    // threads arrive together.
    if (done_.exchange(true)) return;
    emit_recording_event(events_.get(), "recording_auto_stopped",
                         auto_stopped_payload(recording_id_, reason));
    // Runs on the thread that met the cause, before that thread raises its done signal. A callback
    // that called stop() right here would sit out stop()'s wait for this very thread, so the work
    // belongs elsewhere.
    if (finalize_) finalize_(std::move(label));
  }
  // The monitor asks this on each round, so that it also ends after a stop that another thread
  // caused.
  bool happened() const { return done_.load(); }

 private:
  std::string recording_id_;
  std::shared_ptr<events::EventEmitter> events_;
  std::function<void(std::string)> finalize_;
  std::atomic<bool> done_{false};
};

// All that one recording owns. The threads capture the shared members they need and never the
// Pieces, so a thread that outlasts a timed wait in stop() still has valid memory. A done signal
// that is null means its thread was not started and must not be waited for.
struct ScreenRecording::Pieces {
  ScreenStart start;
  ScreenServices services;
  std::shared_ptr<AutoStopOnce> auto_stop;
  std::optional<platform::ChildProcess> converter;
  // Empty until finish_converter() has collected the exit; complete_file() treats an empty status
  // as an unfinished file.
  std::optional<platform::ExitStatus> converter_status;
  std::shared_ptr<ConverterInput> input = std::make_shared<ConverterInput>();
  // Null while there is no sound to record; has_audio() and the way the converter is ended both go
  // by it.
  std::shared_ptr<BlockChannel> blocks;
  std::shared_ptr<AudioJournal> journal;
  std::shared_ptr<std::atomic<std::uint64_t>> fed = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<AudioLevels> levels = std::make_shared<AudioLevels>();
  std::shared_ptr<std::string> converter_words = std::make_shared<std::string>();
  std::shared_ptr<std::mutex> words_mutex = std::make_shared<std::mutex>();
  StopFlag mic_stop;
  StopFlag loopback_stop;
  bool system_audio = false;  // the computer's own sound is in the mix
  std::shared_ptr<Signal> mixer_stop = std::make_shared<Signal>();
  std::shared_ptr<Signal> mixer_done;
  std::shared_ptr<Signal> journal_done;
  std::shared_ptr<Signal> feed_done;
  std::shared_ptr<Signal> monitor_stop = std::make_shared<Signal>();
  std::shared_ptr<Signal> monitor_done;
  bool stopped = false;

  // A flag is null when its source was not asked for or could not be opened.
  void end_sources() {
    if (mic_stop) mic_stop->store(true);
    if (loopback_stop) loopback_stop->store(true);
  }

  void stop();
  void drain_feed();
  void finish_converter();
  void complete_file();

  // The steps of a start, in order; a failed step leaves the rest to stop().
  ScreenSources open_sources();
  std::optional<ChunkReceiver> open_mic(bool& os_aec_engaged);
  std::optional<ChunkReceiver> open_system_audio();
  Result<util::UniqueFd> start_converter(const std::string& display, bool with_audio);
  Result<void> start_journal();
  Result<void> start_mixing(ScreenSources sources, Clock::time_point converter_started);
  Result<void> start_monitor(util::UniqueFd exit_watch);
};

namespace {

// The mixer thread: drains both inputs after every wake-up, mixes, hands each block to the
// journal; at the end the gate's tail, the drift record and the activity file. Inputs that are
// all lost before a stop was asked for call `lost`.
void run_screen_mixer(ScreenMix mix, std::optional<ChunkReceiver> mic,
                      std::optional<ChunkReceiver> system, std::shared_ptr<BlockChannel> blocks,
                      std::shared_ptr<Signal> stop, std::shared_ptr<AudioLevels> levels,
                      std::filesystem::path output_path, Clock::time_point started_at,
                      std::function<void()> lost) {
  bool stopping = false;
  bool journal_gone = false;
  auto drain = [&](std::optional<ChunkReceiver>& input, bool is_mic) {
    if (!input) return;
    // The queue is emptied before closed() is asked, so a source's last chunks are mixed before
    // the source is written off.
    while (auto chunk = input->try_receive()) {
      is_mic ? mix.add_mic(chunk->samples, chunk->captured_at)
             : mix.add_system(chunk->samples, chunk->captured_at);
    }
    if (input->closed()) {
      input.reset();
      is_mic ? mix.mic_gone() : mix.system_gone();
    }
  };
  for (;;) {
    if (!stopping) {
      // Sleeps in short steps until one input has something ready. An input that is absent or
      // closed counts as gone, and when both are gone the loop turns to stopping; the drain below
      // still runs then and collects what they left.
      while (!stopping && !(mic && mic->ready()) && !(system && system->ready())) {
        if (stop->wait_for(kMixerWait)) stopping = true;
        if ((!mic || mic->closed()) && (!system || system->closed())) stopping = true;
      }
    }
    drain(mic, true);
    drain(system, false);
    if (mix.inputs_gone()) stopping = true;
    std::vector<float> block = mix.pass(Clock::now(), stopping);
    levels->mic.store(mix.mic_level());
    levels->system.store(mix.system_level());
    // A refused block means that the journal writer ended after a failed write. Mixing further
    // would have no taker.
    if (!block.empty() && !blocks->send(std::move(block))) {
      log::warn(kMixTarget, "video feeder: the sound's journal is gone, stopping feed");
      journal_gone = true;
      break;
    }
    // A stopping pass empties both buffers, but the sources may have delivered between the drain
    // and now, so the rounds go on until nothing is left.
    if (stopping && mix.empty()) break;
  }
  if (!journal_gone) {
    if (std::vector<float> tail = mix.flush(); !tail.empty()) blocks->send(std::move(tail));
  }
  double elapsed = std::max(std::chrono::duration<double>(Clock::now() - started_at).count(), 0.0);
  // With 160000 samples written at 16 kHz mono_s is 10; an elapsed_s of 12 beside it shows that
  // two seconds of sound never reached the mix.
  log::info(kMixTarget,
            "video mixer: mono written / wall-clock (mono_s << elapsed_s ⇒ samples dropped "
            "upstream)",
            {{"mono_written", std::to_string(mix.mono_written())},
             {"lead_in", std::to_string(mix.lead_in())},
             {"system_dropped", std::to_string(mix.system_dropped())},
             {"elapsed_s", fmt::format("{:.3f}", elapsed)},
             {"mono_s",
              fmt::format("{:.3f}", static_cast<double>(mix.mono_written()) / kScreenSampleRate)}});
  const auto activity_path = vad::sysvad_path_for(output_path);
  // A failure here costs only the activity file; the recording itself goes on to its normal end.
  if (auto written = write_sysvad_file(activity_path, mix.activity()); !written) {
    log::warn(kMixTarget, "recording's activity file not written: " + written.error().text());
  }
  // Without this the journal writer would wait in receive() for good, and neither the journal nor
  // the feed would end.
  blocks->close_sender();
  // Left out after a requested stop, and after a lost journal, whose writer has already reported
  // its own cause. It comes after the close, so the callback cannot hold up the journal.
  if (!stop->raised() && !journal_gone && lost) lost();
}

// Copies the converter's standard error into the log; keeps its last words for the reason of an
// unexpected end.
void run_converter_log(util::UniqueFd err, std::shared_ptr<std::string> words,
                       std::shared_ptr<std::mutex> words_mutex) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(err.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, when the last holder of the converter's standard error has
    // closed it.
    if (got <= 0) break;
    std::string text(buffer, static_cast<std::size_t>(got));
    auto first = text.find_first_not_of(" \t\r\n");
    // Output of blanks alone is skipped, so it cannot replace the words kept so far.
    if (first == std::string::npos) continue;
    if (log::enabled(log::Level::trace, kVideoTarget)) {
      log::trace(kVideoTarget, "ffmpeg(video): " + text);
    }
    auto last = text.find_last_not_of(" \t\r\n");
    // Each read replaces the previous words, trimmed at both ends. The lock is needed because the
    // monitor copies them while this thread may still be reading.
    std::lock_guard lock(*words_mutex);
    *words = text.substr(first, last - first + 1);
  }
}

// What the monitor thread owns for itself, including its own descriptor for the converter's exit,
// so that it does not depend on the Pieces. It can only be moved, because of that descriptor.
struct MonitorInput {
  std::string recording_id;
  std::filesystem::path output_path;
  Clock::time_point started_at;
  ScreenServices services;
  util::UniqueFd converter_exit;
  std::shared_ptr<AudioLevels> levels;
  std::shared_ptr<Signal> stop;
  std::shared_ptr<std::string> converter_words;
  std::shared_ptr<std::mutex> words_mutex;
  std::shared_ptr<AutoStopOnce> auto_stop;
  std::shared_ptr<AudioJournal> journal;  // none for a recording of the picture alone
  std::shared_ptr<std::atomic<std::uint64_t>> fed;
};

// Asks without waiting. A poll error gives false, and so does a negative descriptor, which poll()
// skips; a hang-up counts as readable.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Seconds of sound in the journal that the converter has not taken: 48000 written and 32000 fed
// are 1.0 s at 16 kHz. The feed may advance between the two reads, and the comparison keeps the
// unsigned difference from wrapping round.
double lag_seconds(AudioJournal* journal, const std::atomic<std::uint64_t>& fed) {
  if (!journal) return 0;
  const std::uint64_t written = journal->written();
  const std::uint64_t taken = fed.load();
  return written > taken ? static_cast<double>(written - taken) / kScreenSampleRate : 0.0;
}

// A converter that ended or stalled between two disk checks most likely met a full disk: the
// free space is asked at once, and below the floor the recording stops for the full disk.
bool stop_if_disk_full(const MonitorInput& in, std::optional<std::uint64_t>& free_bytes) {
  // True only when the recording is being stopped for the disk. Free space that cannot be asked or
  // is unknown gives false, and the caller goes on with its own explanation. A figure that was
  // obtained is kept for the next tick.
  if (!in.services.free_space) return false;
  auto free = in.services.free_space(in.output_path);
  if (!free) return false;
  free_bytes = *free;
  if (*free >= in.services.timings.disk_floor) return false;
  log::warn(kVideoTarget,
            fmt::format("video recording {} auto-stopping: the disk is full", in.recording_id),
            {{"free_bytes", std::to_string(*free)},
             {"floor", std::to_string(in.services.timings.disk_floor)}});
  (*in.auto_stop)(kDiskFullReason, "disk full");
  return true;
}

// Said once in the log and to the interface: the user learns why the picture stops early.
void say_converter_ended(const MonitorInput& in, const std::string& words) {
  const std::string text = fmt::format(
      "video recording {}: the screen recorder ended; the sound goes on being recorded and the "
      "picture so far is kept",
      in.recording_id);
  log::warn(kVideoTarget, text, {{"converter_said", words}});
  if (in.services.events) {
    events::emit_transcription_event(*in.services.events, events::Log{"warn", text, std::nullopt});
  }
}

// The monitor thread: a tick every 250 ms (the first at once), the file's size and the
// converter's lag in the log every 2 s, the free disk space every 2.5 s. It stops the recording
// for a nearly full disk, and for an ended converter when the picture is all there is to record;
// a converter that ends or falls behind while there is sound only makes it say so.
void run_video_monitor(MonitorInput in) {
  const ScreenTimings& timings = in.services.timings;
  auto last_size_log = Clock::now();
  auto last_disk_check = last_size_log;
  auto last_growth = last_size_log;
  std::uint64_t last_size = 0;
  bool converter_gone = false;
  bool behind_said = false;
  std::optional<std::uint64_t> free_bytes;
  while (!in.stop->raised() && !in.auto_stop->happened()) {
    auto now = Clock::now();
    bool stopped_here = false;
    std::uint64_t size = file_size_or_zero(in.output_path);
    auto elapsed_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(duration_cast<milliseconds>(now - in.started_at).count(), 0));
    if (now - last_size_log >= timings.size_log) {
      log::info(
          kVideoTarget, "video recording in-flight file size",
          {{"recording_id", in.recording_id},
           {"bytes_on_disk", std::to_string(size)},
           {"elapsed_ms", std::to_string(elapsed_ms)},
           {"converter_lag_s", fmt::format("{:.1f}", lag_seconds(in.journal.get(), *in.fed))}});
      last_size_log = now;
    }
    // Any change of size counts as progress and allows the stall to be reported again the next
    // time the file stands still.
    if (size != last_size) {
      last_size = size;
      last_growth = now;
      behind_said = false;
    }
    if (now - last_disk_check >= timings.disk_check && in.services.free_space) {
      // Set before the question, so that a failing query is repeated at the check's own interval
      // and not on every tick.
      last_disk_check = now;
      auto free = in.services.free_space(in.output_path);
      if (!free) {
        // Unknown is not full: the recording goes on and the log says why the figure is missing.
        log::warn(kVideoTarget, "video recording " + in.recording_id + ": " + free.error().text());
      } else {
        free_bytes = *free;
        if (*free < timings.disk_floor) {
          log::warn(kVideoTarget,
                    fmt::format("video recording {} auto-stopping: disk free below floor",
                                in.recording_id),
                    {{"free_bytes", std::to_string(*free)},
                     {"floor", std::to_string(timings.disk_floor)}});
          (*in.auto_stop)(kDiskFullReason, "disk full");
          stopped_here = true;
        }
      }
    }
    // The exit descriptor stays readable once the converter has ended, so the flag is what keeps
    // this from running on every round.
    if (!stopped_here && !converter_gone && readable(in.converter_exit.get())) {
      converter_gone = true;
      std::string words;
      {
        std::lock_guard lock(*in.words_mutex);
        words = *in.converter_words;
      }
      // The order decides the reason the user sees: a full disk first, since it may be what ended
      // the converter; then, without a journal, the converter's own end. With sound still being
      // recorded nothing is stopped.
      if (stop_if_disk_full(in, free_bytes)) {
        stopped_here = true;
      } else if (!in.journal) {
        log::warn(
            kVideoTarget,
            fmt::format("video recording {} auto-stopping: the converter ended", in.recording_id),
            {{"converter_said", words}});
        (*in.auto_stop)(kConverterEndedReason, "converter ended");
        stopped_here = true;
      } else {
        say_converter_ended(in, words);
      }
    }
    if (!stopped_here && !converter_gone && !behind_said && now - last_growth >= timings.stall) {
      // Set before the disk is asked, so one stall leads to one extra query and one warning until
      // the file grows again.
      behind_said = true;
      if (stop_if_disk_full(in, free_bytes)) {
        stopped_here = true;
      } else {
        log::warn(
            kVideoTarget,
            fmt::format("video recording {}: the converter is behind, its file has not "
                        "grown for {}s; the sound is kept and the file catches up",
                        in.recording_id,
                        duration_cast<std::chrono::seconds>(timings.stall).count()),
            {{"bytes_on_disk", std::to_string(size)},
             {"converter_lag_s", fmt::format("{:.1f}", lag_seconds(in.journal.get(), *in.fed))}});
      }
    }
    // The tick is sent on the round that stops the recording too, so the interface still gets the
    // free space that led to it. Until a first figure is known the payload leaves it out.
    RecordingTick tick;
    tick.recording_id = in.recording_id;
    tick.elapsed_ms = elapsed_ms;
    tick.mic_level = in.levels->mic.load();
    tick.system_level = in.levels->system.load();
    tick.free_bytes_remaining = free_bytes;
    emit_recording_event(in.services.events.get(), "recording_tick", tick_payload(tick));
    // Waiting on the stop signal serves as the pause between ticks and ends at once when stop()
    // raises it.
    if (stopped_here || in.stop->wait_for(timings.tick)) break;
  }
}

}  // namespace

// Feeds the converter the rest of the journal for as long as it keeps taking sound; one that
// takes none for the stall time is ended (which also frees a feed held in its write).
void ScreenRecording::Pieces::drain_feed() {
  if (!feed_done) return;
  std::uint64_t last_fed = fed->load();
  auto last_progress = Clock::now();
  while (!feed_done->wait_for(std::chrono::milliseconds(200))) {
    const std::uint64_t now_fed = fed->load();
    // Any progress starts the stall time anew, so a slow converter with a long backlog is waited
    // for as long as it keeps taking sound.
    if (now_fed != last_fed) {
      last_fed = now_fed;
      last_progress = Clock::now();
      continue;
    }
    if (Clock::now() - last_progress < services.timings.stall) continue;
    log::warn(kVideoTarget,
              "the converter takes no more sound; ending it and completing the file from the "
              "sound's journal",
              {{"recording_id", start.recording_id},
               {"converter_lag_s", fmt::format("{:.1f}", lag_seconds(journal.get(), *fed))}});
    // Killing the converter closes the reading end of the pipe, so a blocked write fails and the
    // feed lets go of the input's mutex. stop() locks that mutex next and would hang without this.
    if (converter) converter->kill();
    feed_done->wait_for(services.timings.writer_finish);
    break;
  }
}

// With sound the converter ends its file where the sound ends once its input is closed
// (-shortest), so every sample handed over is in the file; without, an interrupt ends it.
void ScreenRecording::Pieces::finish_converter() {
  if (!converter) return;
  if (!blocks) converter->interrupt();
  // Up to two waits of the same length: one for the normal end, one after an interrupt. Only then
  // is the converter killed, since a normal end lets it write out what it still holds.
  if (!converter->exited_within(services.timings.converter_finish)) {
    converter->interrupt();
    if (!converter->exited_within(services.timings.converter_finish)) {
      log::warn(kVideoTarget,
                "the converter did not finish the screen recording in time; ending it",
                {{"recording_id", start.recording_id}});
      converter->kill();
    }
  }
  // Collects the exit status, which complete_file() needs, before the child object is let go.
  converter_status = converter->wait();
  converter.reset();
}

// The file holds the whole journal when the converter took all of it and finished normally;
// otherwise it is completed from the journal, which a failure keeps for the next start.
void ScreenRecording::Pieces::complete_file() {
  if (!journal) return;
  // Both conditions count. With 160000 samples in the journal and 156000 fed, the file is
  // completed even if the converter exited with 0; a converter that took all but failed may not
  // have written it.
  const bool taken = fed->load() >= journal->written();
  const bool finished = converter_status && converter_status->code == 0;
  if (taken && finished) {
    // A journal that cannot be removed does not fail the stop.
    std::error_code ignored;
    std::filesystem::remove(journal->path(), ignored);
    return;
  }
  log::warn(kVideoTarget, "the converter did not write the whole sound; completing the file",
            {{"recording_id", start.recording_id},
             {"converter_lag_s", fmt::format("{:.1f}", lag_seconds(journal.get(), *fed))}});
  if (Status done = complete_from_journal(start.output_path, services.converter); !done) {
    log::error(kVideoTarget,
               "the recording could not be completed now; its sound's journal is kept for the "
               "next start: " +
                   done.error().text(),
               {{"recording_id", start.recording_id}});
  }
}

// Ends the stages in the order the sound flows. The waits for the threads are bounded, so a stuck
// thread delays the stop but cannot block it for good.
void ScreenRecording::Pieces::stop() {
  // The destructor calls this again after an explicit stop; the second call does nothing.
  if (stopped) return;
  stopped = true;
  // The monitor goes first, or it could take the converter's coming end for an unexpected one and
  // announce an automatic stop.
  monitor_stop->raise();
  if (monitor_done) monitor_done->wait_for(services.timings.tick * 4);
  // The sources end before the mixer is told to, so that the mixer's last rounds find no endless
  // supply of new chunks.
  end_sources();
  mixer_stop->raise();
  if (mixer_done) mixer_done->wait_for(services.timings.mixer_finish);
  // The mixer thread closes the channel itself. When a start failed before that thread ran, nobody
  // else would, and the journal writer would wait for ever.
  if (blocks && !mixer_done) blocks->close_sender();
  if (journal_done && !journal_done->wait_for(services.timings.writer_finish)) {
    log::warn(kVideoTarget, "the sound's journal did not finish its writes in time",
              {{"recording_id", start.recording_id}});
  }
  // Must come before the lock below: the feed can hold that mutex in a blocked write, and this
  // call waits for it to finish or frees it.
  drain_feed();
  {
    std::lock_guard lock(input->mutex);
    input->pipe.reset();  // the audio ends here; the video ends with the interrupt
  }
  finish_converter();
  complete_file();
}

ScreenRecording::ScreenRecording(std::shared_ptr<Pieces> pieces) : pieces_(std::move(pieces)) {}

ScreenRecording::~ScreenRecording() {
  pieces_->stop();
}

void ScreenRecording::stop() {
  pieces_->stop();
}

bool ScreenRecording::has_audio() const {
  return pieces_->blocks != nullptr;
}

bool ScreenRecording::has_system_audio() const {
  return pieces_->system_audio;
}

// A microphone that cannot be opened does not fail the recording: the result is empty, the echo
// flag stays as it was and the mix does without it.
std::optional<ChunkReceiver> ScreenRecording::Pieces::open_mic(bool& os_aec_engaged) {
  auto [sender, receiver] = make_chunk_channel(kChannelCapacity);
  auto started = spawn_comms_mic_thread(services.audio, std::move(sender));
  if (!started) {
    log::warn(kVideoTarget, "comms-mic unavailable, continuing with system-audio-only: " +
                                started.error().text());
    return std::nullopt;
  }
  // Kept so that end_sources() can end the capture thread.
  mic_stop = started->stop;
  os_aec_engaged = started->os_aec_engaged;
  if (os_aec_engaged) {
    log::info(kVideoTarget, "video recording: AEC engaged on mic");
  } else {
    log::warn(kVideoTarget,
              "video recording: AEC NOT engaged on mic — expect echo when on speakers");
  }
  // The explicit move is needed: a structured binding is not moved implicitly on return.
  return std::move(receiver);
}

std::optional<ChunkReceiver> ScreenRecording::Pieces::open_system_audio() {
  auto [sender, receiver] = make_chunk_channel(kChannelCapacity);
  auto started = spawn_loopback_thread(services.audio, std::move(sender));
  if (!started) {
    log::warn(kVideoTarget, "system-audio loopback unavailable, continuing with mic-only audio: " +
                                started.error().text());
    return std::nullopt;
  }
  loopback_stop = *started;
  system_audio = true;
  return std::move(receiver);
}

ScreenSources ScreenRecording::Pieces::open_sources() {
  ScreenSources sources;
  // The microphone is opened only on request, the computer's sound is tried for every recording.
  // Either may be missing, and with both missing the picture is recorded alone.
  if (start.include_mic) sources.mic = open_mic(sources.os_aec_engaged);
  sources.system = open_system_audio();
  return sources;
}

// The converter records the display (and reads the mixed sound from its input); its log is
// read on a thread of its own. Returns a watch on its exit for the monitor.
Result<util::UniqueFd> ScreenRecording::Pieces::start_converter(const std::string& display,
                                                                bool with_audio) {
  auto command = media::converter_command(media::ConverterOptions{services.converter, {}});
  if (!command)
    return std::unexpected(
        capture_error(CaptureFailure::other, "ffmpeg sidecar: " + command.error().text()));
  command->args =
      screen_recording_args(display, start.output_path.string(), start.max_height, with_audio);
  // Must agree with the arguments above: pipe:0 is named as an input only with sound, and without
  // it the converter gets no pipe it could wait on.
  auto child = platform::ChildProcess::start(
      *command, with_audio ? platform::StdinMode::pipe : platform::StdinMode::null);
  if (!child)
    return std::unexpected(
        capture_error(CaptureFailure::other, "ffmpeg spawn: " + child.error().text()));
  converter.emplace(std::move(*child));
  converter->stdout_pipe().reset();  // the converter writes only its file and its log
  // A duplicate, because finish_converter() lets the child object go, possibly while a late
  // monitor is still polling its descriptor.
  util::UniqueFd exit_watch(::dup(converter->exit_fd()));
  // The descriptor travels in a shared_ptr because std::function needs a copyable body and a
  // UniqueFd can only be moved. A log thread that cannot start is a warning, not a failed start.
  if (auto spawned =
          spawn_named("ffmpeg-log",
                      [err = std::make_shared<util::UniqueFd>(std::move(converter->stderr_pipe())),
                       words = converter_words,
                       mutex = words_mutex] { run_converter_log(std::move(*err), words, mutex); });
      !spawned) {
    log::warn(kVideoTarget, "the converter's log is not read: " + spawned.error().text());
  }
  // Needs no lock yet: the feed thread, which shares this input, is started later.
  input->pipe = std::move(converter->stdin_pipe());
  return exit_watch;
}

// The journal of the sound, the thread that appends the mixer's blocks to it and the thread that
// feeds it to the converter.
Result<void> ScreenRecording::Pieces::start_journal() {
  // The journal's path is derived from the output path, so a later completion can find it by the
  // recording's file alone.
  auto created =
      AudioJournal::create(journal_path_for(start.output_path), services.timings.journal_sync);
  if (!created) {
    return std::unexpected(capture_error(CaptureFailure::io, created.error().text()));
  }
  journal = std::move(*created);
  blocks = std::make_shared<BlockChannel>();
  journal_done = std::make_shared<Signal>();
  // Holds the stopper by shared ownership, since the writer thread can outlive the Pieces. A full
  // disk gets its own reason, any other write error the general one.
  auto failed = [stopper = auto_stop](const Error& error) {
    (*stopper)(error.code == ErrorCode::disk_full ? kDiskFullReason : kWriteFailedReason,
               error.code == ErrorCode::disk_full ? "disk full" : "write failed");
  };
  auto writer = spawn_named("audio-journal",
                            [blocks = blocks, journal = journal, done = journal_done, failed] {
                              run_journal_writer(*blocks, *journal, failed);
                              // Raised after the writer has returned, hence after the journal was
                              // closed; stop() relies on that before it waits for the feed.
                              done->raise();
                            });
  if (!writer) {
    // Cleared so that stop() does not wait for a thread that never ran; the other failed thread
    // starts do the same.
    journal_done.reset();
    return std::unexpected(capture_error(CaptureFailure::other,
                                         "spawn audio journal thread: " + writer.error().text()));
  }
  feed_done = std::make_shared<Signal>();
  auto feed =
      spawn_named("ffmpeg-writer", [journal = journal, input = input, fed = fed, done = feed_done] {
        run_converter_feed(*journal, *input, *fed);
        done->raise();
      });
  // The writer thread is already running here. It ends when stop() closes the channel, as there is
  // no mixer yet to do so.
  if (!feed) {
    feed_done.reset();
    return std::unexpected(
        capture_error(CaptureFailure::other, "spawn ffmpeg writer thread: " + feed.error().text()));
  }
  return {};
}

// The journal's threads and the mixer thread that fills the journal.
Result<void> ScreenRecording::Pieces::start_mixing(ScreenSources sources,
                                                   Clock::time_point converter_started) {
  // The journal's threads come first, so the mixer's first block already has a taker.
  TRY(start_journal());
  const bool aec = sources.os_aec_engaged;
  if (aec) {
    log::info(kMixTarget,
              "video recording: OS AEC engaged on mic — cross-talk gate disabled (direct mix)");
  } else {
    log::info(kMixTarget, "video recording: no OS AEC — cross-talk gate active");
  }
  // The converter's start time is the zero point of the mix, so the lead-in is measured from where
  // the picture begins.
  ScreenMix mix(
      sources.mic.has_value(), sources.system.has_value(),
      MeetingMixer::for_screen(aec, CrosstalkSettings::from_env(), SysVadSettings::from_env()),
      converter_started);
  mixer_done = std::make_shared<Signal>();
  auto lost = [stopper = auto_stop, id = start.recording_id] {
    log::warn(kVideoTarget,
              fmt::format("video recording {} auto-stopping: every sound source was lost", id));
    (*stopper)(kCaptureLostReason, "capture lost");
  };
  // The mix and the receivers are wrapped in shared_ptr to make the lambda copyable for
  // std::function; the thread moves them out when it runs, once.
  auto body = [mix = std::make_shared<ScreenMix>(std::move(mix)),
               mic = std::make_shared<std::optional<ChunkReceiver>>(std::move(sources.mic)),
               system = std::make_shared<std::optional<ChunkReceiver>>(std::move(sources.system)),
               blocks = blocks, stop = mixer_stop, levels = levels, done = mixer_done,
               path = start.output_path, converter_started, lost]() mutable {
    run_screen_mixer(std::move(*mix), std::move(*mic), std::move(*system), blocks, stop, levels,
                     path, converter_started, lost);
    done->raise();
  };
  if (auto mixer = spawn_named("video-mix", std::move(body)); !mixer) {
    // With no mixer signal stop() closes the block channel itself, which lets the journal threads
    // end.
    mixer_done.reset();
    return std::unexpected(
        capture_error(CaptureFailure::other, "spawn video mixer thread: " + mixer.error().text()));
  }
  return {};
}

Result<void> ScreenRecording::Pieces::start_monitor(util::UniqueFd exit_watch) {
  monitor_done = std::make_shared<Signal>();
  // The pointers are copied now, so the journal must exist already when there is sound; a null one
  // tells the monitor that the picture is all there is.
  auto monitor = std::make_shared<MonitorInput>(MonitorInput{
      start.recording_id, start.output_path, start.started_at, services, std::move(exit_watch),
      levels, monitor_stop, converter_words, words_mutex, auto_stop, journal, fed});
  if (auto spawned = spawn_named("video-monitor",
                                 [monitor, done = monitor_done] {
                                   run_video_monitor(std::move(*monitor));
                                   done->raise();
                                 });
      !spawned) {
    monitor_done.reset();
    return std::unexpected(capture_error(CaptureFailure::other,
                                         "spawn video monitor thread: " + spawned.error().text()));
  }
  return {};
}

Result<std::unique_ptr<ScreenRecording>> ScreenRecording::start(ScreenStart start,
                                                                ScreenServices services) {
  // Checked before anything is opened, so this failure has nothing to undo.
  const std::string display = recording_display(services);
  if (display.empty()) {
    return std::unexpected(
        capture_error(CaptureFailure::other, "no X display to record: DISPLAY is not set"));
  }
  auto pieces = std::make_shared<Pieces>();
  pieces->start = std::move(start);
  pieces->services = std::move(services);
  // Reads the identifier and services from the pieces, because the parameters have been moved from
  // by now.
  pieces->auto_stop = std::make_shared<AutoStopOnce>(
      pieces->start.recording_id, pieces->services.events, pieces->services.auto_stop);
  // From here on every return ends what has started: the recording's destructor does.
  std::unique_ptr<ScreenRecording> recording(new ScreenRecording(pieces));
  Pieces& p = *pieces;

  // The sources are opened before the converter, whose arguments depend on whether there is any
  // sound.
  ScreenSources sources = p.open_sources();
  const bool with_audio = sources.any();
  // Taken just before the converter starts; sound captured later than this moment is what the
  // lead-in makes up for.
  const auto converter_started = Clock::now();
  auto exit_watch = TRY(p.start_converter(display, with_audio));
  if (with_audio) {
    TRY(p.start_mixing(std::move(sources), converter_started));
  }
  // Comes last because the monitor takes its copies of the journal and converter state here. If it
  // fails, the returning error destroys the recording, which stops all that runs.
  TRY(p.start_monitor(std::move(exit_watch)));
  return recording;
}

}  // namespace tolvanmere::capture
