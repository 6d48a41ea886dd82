/*
 * Runs each audio source on its own detached thread, which turns what the device delivers into
 * mono chunks and sends them down a channel. Each spawn function creates a stop flag, hands it to
 * the thread, and waits a limited time for one answer: the source is open, or why it is not. After
 * that answer the thread's errors reach only the log, and the flag is the caller's means of ending
 * it. The microphone thread drops chunks when its channel is full; the loopback and comms-mic
 * threads share a loop that waits for room and counts what it delivered.
 */
#include "capture/capture_threads.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "capture/mono_resampler.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kMicTarget = "tolvanmere_offline_lib::capture::mic";
constexpr std::string_view kLoopbackTarget = "tolvanmere_offline_lib::capture::loopback";
constexpr std::string_view kCommsMicTarget = "tolvanmere_offline_lib::capture::comms_mic";
// Serves both as the time limit of one microphone read and as the pause after a failed one;
// kPullWait does the same for the other two threads.
constexpr auto kMicPoll = std::chrono::milliseconds(50);
constexpr auto kPullWait = std::chrono::milliseconds(100);
// Asked of each stream that is opened. At the loopback format 10 ms are 480 frames, or 960 floats.
constexpr auto kFragment = std::chrono::milliseconds(10);
constexpr std::uint32_t kLoopbackRate = 48'000;
constexpr std::uint16_t kLoopbackChannels = 2;

// Starts `body` on a detached thread named `name` and waits for its one answer.
template <class T>
CaptureResult<T> start_thread(util::ThreadName name, std::chrono::milliseconds wait,
                              const StopFlag& stop, std::string_view timeout_text,
                              std::string_view spawn_text,
                              std::function<void(std::promise<CaptureResult<T>>)> body) {
  // Passed to `body` as an argument and not captured in it: a std::function needs a copyable
  // callable, and a promise can only be moved. The thread owns it, so a body that returns without
  // answering breaks the promise and ends the wait below with a future_error.
  std::promise<CaptureResult<T>> answer;
  auto future = answer.get_future();
  try {
    std::thread thread([name, body = std::move(body), answer = std::move(answer)]() mutable {
      util::name_this_thread(name);
      body(std::move(answer));
    });
    // Nobody joins the thread, and it may outlive the caller. Whatever `body` uses must therefore
    // be owned by it or shared with it, never a reference to the caller's locals.
    thread.detach();
  } catch (const std::system_error& error) {
    // No thread was started, so there is no stop flag to set.
    return std::unexpected(CaptureError::other(fmt::format("{}: {}", spawn_text, error.what())));
  }
  if (future.wait_for(wait) != std::future_status::ready) {
    // The thread may still be busy opening the device. With the flag set it leaves its loop at the
    // first test once it gets there. Its late answer does no harm, as the promise keeps the shared
    // state alive.
    stop->store(true);
    return std::unexpected(CaptureError::other(std::string(timeout_text)));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    stop->store(true);
    return std::unexpected(CaptureError::other(std::string(timeout_text)));
  }
}

// Counts mono samples after resampling, not what the device gave. `produced` is the sum of
// `delivered` and `dropped_samples`: three chunks of 160 with the third refused give 480, 320 and
// 160. `dropped_chunks` never exceeds 1, because the first refused chunk ends the loop.
struct Tally {
  std::uint64_t produced = 0;
  std::uint64_t delivered = 0;
  std::uint64_t dropped_chunks = 0;
  std::uint64_t dropped_samples = 0;
};

// What a waiting capture thread writes to the log: its target, the prefix of a failed read and
// the message of its tally.
struct WaitingLog {
  std::string_view target;
  std::string_view read_failure;
  std::string_view tally;
};

constexpr WaitingLog kLoopbackLog{
    kLoopbackTarget, "read_from_device_to_deque: ",
    "loopback: capture tally — delivered samples / wall-clock (dropped>0 ⇒ the recorder starved "
    "this channel)"};
constexpr WaitingLog kCommsMicLog{
    kCommsMicTarget, "comms-mic read_from_device_to_deque: ",
    "comms-mic: capture tally — delivered samples / wall-clock (expect ~16000 Hz; dropped>0 ⇒ "
    "mixer stalled and we lost mic audio)"};

// The loop of the threads whose chunks wait for room: reads, downmixes, resamples and sends
// until the stop flag is set or the channel closes; logs the tally at the end.
void run_waiting_capture(platform::AudioInputStream& stream, MonoResampler& resampler,
                         ChunkSender& sender, const StopFlag& stop, const WaitingLog& texts) {
  Tally tally;
  const auto started = Clock::now();
  std::vector<float> buffer;
  buffer.reserve(4096);
  // The flag is tested once a turn, so a stop takes effect after the current read and send. A
  // closed channel ends the loop as well.
  while (!stop->load()) {
    buffer.clear();
    if (auto read = stream.read(buffer, kPullWait); !read) {
      log::warn(texts.target, fmt::format("{}{}", texts.read_failure, read.error().text()));
      // A failed read may return at once; the pause keeps the loop from spinning. The thread keeps
      // trying until it is stopped, so an error that passes does not end the recording.
      std::this_thread::sleep_for(kPullWait);
      continue;
    }
    std::vector<float> mono = resampler.process(buffer);
    // The resampler can give nothing for a short or empty read; no empty chunk is sent.
    if (mono.empty()) continue;
    tally.produced += mono.size();
    // The time is taken after the read and the resampling, so it lies near the chunk's end, not at
    // its first sample.
    CaptureChunk chunk{std::move(mono), Clock::now()};
    // Read before the send, so the tally does not depend on what the send leaves in the chunk.
    std::size_t length = chunk.samples.size();
    if (!sender.send(chunk)) {
      ++tally.dropped_chunks;
      tally.dropped_samples += length;
      break;
    }
    tally.delivered += length;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  // 480,000 samples delivered in 30 s give 16000.0. A clearly lower figure means that sound was
  // missing or came late, even when nothing was dropped. The test avoids dividing by zero.
  double rate = elapsed > 0 ? static_cast<double>(tally.delivered) / elapsed : 0.0;
  log::info(texts.target, texts.tally,
            {{"produced", std::to_string(tally.produced)},
             {"delivered", std::to_string(tally.delivered)},
             {"dropped_chunks", std::to_string(tally.dropped_chunks)},
             {"dropped_samples", std::to_string(tally.dropped_samples)},
             {"elapsed_s", fmt::format("{:.3f}", elapsed)},
             {"effective_rate_hz", fmt::format("{:.1f}", rate)}});
}

// Must answer `ready` exactly once. Each early return goes through `report`, and after the success
// answer `report` must not be used again, since a second set_value throws.
void run_mic(std::promise<CaptureResult<std::optional<std::string>>> ready,
             std::shared_ptr<platform::AudioSystem> audio, std::optional<std::string> name,
             ChunkSender sender, StopFlag stop) {
  auto report = [&](CaptureError error) { ready.set_value(std::unexpected(std::move(error))); };
  auto chosen = choose_input(*audio, name);
  if (!chosen) return report(chosen.error());
  const platform::AudioInput& input = chosen->input;
  const std::string& device = chosen->name;
  if (input.rate == 0 || input.channels == 0) {
    return report(CaptureError::other(
        fmt::format("default_input_config({}): the device reports no sample format", device)));
  }
  log::info(kMicTarget,
            fmt::format("mic stream config: device={} format=F32 sample_rate={} channels={} "
                        "buffer_size=Default",
                        device, input.rate, input.channels));
  // Built before the device is opened, so a format the resampler refuses is reported to the caller
  // without the device having been touched.
  auto resampler = MonoResampler::create(input.rate, input.channels);
  if (!resampler) return report(CaptureError::other("resampler init: " + resampler.error().text()));
  if (input.channels >= 2) resampler->watch_channels();
  MicLevelWatch watch(input.channels, "f32", Clock::now());
  auto stream = audio->open_input(input.id, input.rate, input.channels, kFragment);
  if (!stream) {
    std::string text = fmt::format("build_input_stream({}): {}", device, stream.error().text);
    return report(stream.error().access ? CaptureError::permission_denied(std::move(text))
                                        : CaptureError::other(std::move(text)));
  }
  // Sent only once the stream is open, as this ends the caller's wait. The answer carries the
  // chosen device's name.
  ready.set_value(std::optional<std::string>(device));
  std::vector<float> buffer;
  std::string last_error;
  while (!stop->load()) {
    buffer.clear();
    if (auto read = (*stream)->read(buffer, kMicPoll); !read) {
      // The same error turn after turn is logged once. With a pause of 50 ms a lost device could
      // otherwise write up to 20 lines a second.
      if (read.error().text() != last_error)
        log::warn(kMicTarget, "mic stream error: " + read.error().text());
      last_error = read.error().text();
      std::this_thread::sleep_for(kMicPoll);
      continue;
    }
    if (buffer.empty()) continue;
    // Looks at the device's own samples, with all channels still interleaved, before the downmix.
    watch.observe(buffer);
    std::vector<float> mono = resampler->process(buffer);
    if (mono.empty()) continue;
    // Sent without waiting, so a slow recorder costs chunks but does not hold up the reading of
    // the device. A closed channel does not end this loop; only the flag does.
    CaptureChunk chunk{std::move(mono), Clock::now()};
    (void)sender.try_send(chunk);  // full or closed: the chunk is lost
  }
}

}  // namespace

void MicCaptureHandle::request_stop() const {
  // Only sets the flag and returns at once; the thread may still finish a read. A handle without a
  // flag is left alone.
  if (stop) stop->store(true);
}

CaptureResult<ChosenInput> choose_input(platform::AudioSystem& audio,
                                        const std::optional<std::string>& name) {
  auto inputs = audio.list_inputs();
  if (!inputs)
    return std::unexpected(CaptureError::other("input_devices: " + inputs.error().text()));
  // A named device is matched exactly, and the first one wins when two share a name. If it is
  // missing the call fails and does not fall back to the default, so the user is not recorded from
  // another microphone unawares.
  if (name) {
    auto found = std::find_if(inputs->begin(), inputs->end(),
                              [&](const platform::AudioInput& in) { return in.name == *name; });
    if (found == inputs->end()) {
      return std::unexpected(
          CaptureError::no_device(fmt::format("device '{}' not found (was it unplugged?)", *name)));
    }
    return ChosenInput{*found, found->name};
  }
  auto id = audio.default_input_id();
  if (!id) return std::unexpected(CaptureError::other("input_devices: " + id.error().text()));
  if (!*id) return std::unexpected(CaptureError::no_device("no default input device"));
  // The list and the default id come from two separate queries, so the id may name a device that
  // is not in the list, for instance one plugged in between them. That counts as having no default
  // device.
  auto found = std::find_if(inputs->begin(), inputs->end(),
                            [&](const platform::AudioInput& in) { return in.id == **id; });
  if (found == inputs->end()) {
    return std::unexpected(CaptureError::no_device("no default input device"));
  }
  // Only the label falls back to "default"; the input itself is returned unchanged, even with an
  // empty name.
  return ChosenInput{*found, found->name.empty() ? "default" : found->name};
}

CaptureResult<MicCaptureHandle> spawn_mic_thread(std::shared_ptr<platform::AudioSystem> audio,
                                                 std::optional<std::string> name,
                                                 ChunkSender sender,
                                                 std::chrono::milliseconds wait) {
  // Shared by the thread and the returned handle, so it stays valid whichever of the two ends
  // first.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  using Answer = std::optional<std::string>;
  auto answer = TRY(start_thread<Answer>(
      "tolvanmere-mic", wait, stop, "mic thread init timeout", "spawn mic thread",
      [audio = std::move(audio), name = std::move(name), sender = std::move(sender),
       stop](std::promise<CaptureResult<Answer>> ready) mutable {
        run_mic(std::move(ready), std::move(audio), std::move(name), std::move(sender), stop);
      }));
  return MicCaptureHandle{std::move(answer), stop};
}

CaptureResult<StopFlag> spawn_loopback_thread(std::shared_ptr<platform::AudioSystem> audio,
                                              ChunkSender sender, std::chrono::milliseconds wait) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto body = [audio = std::move(audio), sender = std::move(sender),
               stop](std::promise<CaptureResult<bool>> ready) mutable {
    // Logs the failure and answers with it, so it may be used only before the success answer
    // below.
    auto failed = [&](CaptureError error) {
      log::error(kLoopbackTarget, "system audio capture failed: " + error.display());
      ready.set_value(std::unexpected(std::move(error)));
    };
    auto output = audio->default_output();
    if (!output)
      return failed(CaptureError::other("default render device: " + output.error().text()));
    // The sound being played is recorded through the output's monitor source, so an output without
    // one is treated like no output at all.
    if (!*output || (*output)->monitor_id.empty()) {
      return failed(CaptureError::other("default render device: no default output device"));
    }
    auto stream =
        audio->open_input((*output)->monitor_id, kLoopbackRate, kLoopbackChannels, kFragment);
    if (!stream) {
      std::string text = "initialize loopback client: " + stream.error().text;
      return failed(stream.error().access ? CaptureError::permission_denied(std::move(text))
                                          : CaptureError::other(std::move(text)));
    }
    ready.set_value(true);
    auto resampler = MonoResampler::create(kLoopbackRate, kLoopbackChannels);
    if (!resampler) {
      log::error(kLoopbackTarget,
                 "system audio capture failed: loopback resampler: " + resampler.error().text());
      return;
    }
    run_waiting_capture(**stream, *resampler, sender, stop, kLoopbackLog);
  };
  // The answer's value is always true here and is dropped; what counts is that TRY returns early
  // on a failure.
  TRY(start_thread<bool>("system-audio", wait, stop, "loopback init timeout",
                         "spawn loopback thread", std::move(body)));
  return stop;
}

CaptureResult<CommsMicHandle> spawn_comms_mic_thread(std::shared_ptr<platform::AudioSystem> audio,
                                                     ChunkSender sender,
                                                     std::chrono::milliseconds wait) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto body = [audio = std::move(audio), sender = std::move(sender),
               stop](std::promise<CaptureResult<bool>> ready) mutable {
    auto failed = [&](CaptureError error) {
      log::error(kCommsMicTarget, "comms mic capture failed: " + error.display());
      ready.set_value(std::unexpected(std::move(error)));
    };
    auto input = choose_comms_input(*audio);
    if (!input) return failed(input.error());
    // A missing name only changes the log line; the input is opened by its id.
    if (input->name.empty()) {
      log::warn(kCommsMicTarget,
                "comms-mic: could not read device name: the sound server gives none");
    } else {
      log::info(kCommsMicTarget, "comms-mic: selected capture device", {{"device", input->name}});
    }
    auto stream = audio->open_input(input->id, input->rate, input->channels, kFragment);
    if (!stream) return failed(comms_mic_open_error(stream.error()));
    // The sound server's echo-cancelling source is the system's echo cancellation here.
    const bool os_aec_engaged = input->echo_cancelling;
    if (os_aec_engaged) {
      log::info(kCommsMicTarget,
                "comms-mic: OS AEC effect active in capture chain — relying on it, cross-talk "
                "gate will be skipped");
    } else {
      log::info(kCommsMicTarget,
                "comms-mic: no OS AEC on this host — recording raw mic, cross-talk gate stays "
                "active");
    }
    // The value tells whether echo cancellation is at work, not whether the start succeeded: false
    // is a normal answer from a microphone that is open and recording.
    ready.set_value(os_aec_engaged);
    auto resampler = MonoResampler::create(input->rate, input->channels);
    if (!resampler) {
      log::error(
          kCommsMicTarget,
          "comms mic capture failed: " +
              CaptureError::other("comms-mic resampler: " + resampler.error().text()).display());
      return;
    }
    run_waiting_capture(**stream, *resampler, sender, stop, kCommsMicLog);
  };
  auto answer = TRY(start_thread<bool>("comms-mic", wait, stop, "comms-mic init timeout",
                                       "spawn comms-mic thread", std::move(body)));
  // A caller needs both parts: the flag to end the thread, and the answer to know whether the
  // sound is already free of echo cancellation's work or still raw.
  return CommsMicHandle{stop, answer};
}

CaptureResult<platform::AudioInput> choose_comms_input(platform::AudioSystem& audio) {
  auto inputs = audio.list_inputs();
  if (!inputs)
    return std::unexpected(CaptureError::other("comms mic devices: " + inputs.error().text()));
  auto filter = std::find_if(inputs->begin(), inputs->end(),
                             [](const platform::AudioInput& in) { return in.echo_cancelling; });
  // The first echo-cancelling input wins, even when it is not the default device. Only without one
  // is the default taken, with the same failures as choose_input.
  if (filter != inputs->end()) return *filter;
  auto chosen = TRY(choose_input(audio, std::nullopt));
  // Drops the label that choose_input made up, so the name can still be empty;
  // spawn_comms_mic_thread allows for that.
  return chosen.input;
}

CaptureError comms_mic_open_error(const platform::AudioFailure& failure) {
  std::string text = "initialize comms-mic client: " + failure.text;
  if (failure.access) {
    // Only a refused access gets the advice appended; for any other cause the text ends with the
    // sound server's own words.
    return CaptureError::permission_denied(text + std::string(kMicrophoneAccessAdvice));
  }
  return CaptureError::other(std::move(text));
}

}  // namespace tolvanmere::capture
