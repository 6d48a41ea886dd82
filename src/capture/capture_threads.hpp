#pragma once
// The capture threads: the microphone (recordings and dictation), the computer's own audio
// (the default output's monitor) and the communications microphone (an echo-cancelling source
// when the sound server has one). Each opens its stream on a thread of its own, answers its
// starter once (which waits at most 5 s), then hands mono 16 kHz chunks to its channel until its
// stop flag is set.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_error.hpp"
#include "capture/chunk_channel.hpp"
#include "platform/audio_devices.hpp"

namespace tolvanmere::capture {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr auto kStartupWait = std::chrono::seconds(5);

// The running microphone thread: the opened device's name and its stop flag.
struct MicCaptureHandle {
  std::optional<std::string> device_name;
  StopFlag stop;
  // Ends the capture; the thread stops within about 50 ms and then drops its sender.
  void request_stop() const;
};

// The device the microphone thread opens: the input whose name equals `name` byte for byte (the
// first in the server's order), or the default input. Texts as the thread reports them.
struct ChosenInput {
  platform::AudioInput input;
  std::string name;  // "default" when the default input's name cannot be read
};
Result<ChosenInput> choose_input(platform::AudioSystem& audio,
                                 const std::optional<std::string>& name);

// Starts "tolvanmere-mic" with the device `name` (none: the default input). Microphone chunks
// are offered without waiting: a full channel costs the newest chunk.
Result<MicCaptureHandle> spawn_mic_thread(std::shared_ptr<platform::AudioSystem> audio,
                                          std::optional<std::string> name, ChunkSender sender,
                                          std::chrono::milliseconds wait = kStartupWait);

// Starts "system-audio" on the default output's monitor (48 kHz stereo asked). Chunks wait
// for room; a closed channel ends the thread.
Result<StopFlag> spawn_loopback_thread(std::shared_ptr<platform::AudioSystem> audio,
                                       ChunkSender sender,
                                       std::chrono::milliseconds wait = kStartupWait);

// Said after a refused microphone, where the desktop lets the user allow it again.
inline constexpr std::string_view kMicrophoneAccessAdvice =
    ". Check Settings → Privacy & security → Microphone.";

struct CommsMicHandle {
  StopFlag stop;
  bool os_aec_engaged = false;  // the source is the server's echo-cancel filter
};

// Starts "comms-mic" on the echo-cancelling source when one exists, else on the
// default input.
Result<CommsMicHandle> spawn_comms_mic_thread(std::shared_ptr<platform::AudioSystem> audio,
                                              ChunkSender sender,
                                              std::chrono::milliseconds wait = kStartupWait);

// The communications microphone's device: the first echo-cancelling source, else the default
// input.
Result<platform::AudioInput> choose_comms_input(platform::AudioSystem& audio);

// A stream that would not open: "initialize comms-mic client: {}", refused access
// (PermissionDenied, with kMicrophoneAccessAdvice after it) when the sound server denied it.
Error comms_mic_open_error(const Error& failure);

}  // namespace tolvanmere::capture
