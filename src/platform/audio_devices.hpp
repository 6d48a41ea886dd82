#pragma once
// The sound server as the recording side needs it: the capture devices with their names, the
// default output and its monitor (the computer's own audio), the input volume, and record
// streams. The PulseAudio client library serves it, which also talks to PipeWire's pulse server.
// Capture code takes the interface, so the mixing and recording logic runs on synthetic audio in
// tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::platform {

// One capture device of the server. Monitors of outputs are not capture devices.
struct AudioInput {
  std::string id;    // the server's name of the source
  std::string name;  // what the user sees: the device description (the id when it has none)
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool echo_cancelling = false;  // an echo-cancel filter source
};

struct AudioOutput {
  std::string id;
  std::string name;
  std::string monitor_id;  // the source that carries what this output plays
};

// Why the server refused or failed to open a stream, as its failure's kind: refused for lack of
// rights (unavailable), failed for anything else (internal). The text is the server's.
enum class AudioFailure { failed, refused };
Error audio_failure(bool refused, std::string text);

// A running record stream: float32 interleaved frames at the rate and channel count it was
// opened with. Destroying it ends the stream.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Waits at most `timeout` for audio and appends every sample that arrived to `out` (possibly
  // none). An error once the stream failed (server gone, device removed).
  virtual Status read(std::vector<float>& out, std::chrono::milliseconds timeout) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Capture devices in the server's order.
  virtual Result<std::vector<AudioInput>> list_inputs() = 0;
  // The id of the default capture device; none when the server names none.
  virtual Result<std::optional<std::string>> default_input_id() = 0;
  // The default output; none when the server has none.
  virtual Result<std::optional<AudioOutput>> default_output() = 0;
  // Opens a record stream on the source `id` asking for float32 at `rate` and `channels`
  // (the server converts), delivered in fragments of about `fragment`.
  virtual Result<std::unique_ptr<AudioInputStream>> open_input(
      const std::string& id, std::uint32_t rate, std::uint16_t channels,
      std::chrono::milliseconds fragment) = 0;
};

// The process ids of the applications that record from the default capture device right now:
// the server's record streams on that source that are not paused, by the process id each client
// gave. A client that gave none is left out. Fails when no server answers.
Result<std::set<std::uint32_t>> capture_session_pids();

// The PulseAudio client. Never starts a sound server of its own: without one every call fails
// with a text that says so.
std::shared_ptr<AudioSystem> pulse_audio_system();

}  // namespace tolvanmere::platform
