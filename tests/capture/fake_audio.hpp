#pragma once
// A sound server in memory: inputs and an output as the tests set them, and record streams that
// play a given signal in real time (or stay silent), so capture and recording run headless.
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/audio_devices.hpp"

namespace tolvanmere::testing {

// Plays `signal(frame, channel)` at `rate`, in 10 ms fragments, paced by the wall clock.
class FakeStream final : public platform::AudioInputStream {
 public:
  using Signal = std::function<float(std::uint64_t frame, std::uint16_t channel)>;
  FakeStream(std::uint32_t rate, std::uint16_t channels, Signal signal)
      : rate_(rate),
        channels_(channels),
        signal_(std::move(signal)),
        started_(std::chrono::steady_clock::now()) {}

  Status read(std::vector<float>& out, std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    auto elapsed = std::chrono::steady_clock::now() - started_;
    auto due = static_cast<std::uint64_t>(std::chrono::duration<double>(elapsed).count() * rate_);
    for (; frame_ < due; ++frame_) {
      for (std::uint16_t c = 0; c < channels_; ++c) out.push_back(signal_(frame_, c));
    }
    return {};
  }

 private:
  std::uint32_t rate_;
  std::uint16_t channels_;
  Signal signal_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t frame_ = 0;
};

class FakeAudio final : public platform::AudioSystem {
 public:
  std::vector<platform::AudioInput> inputs;
  std::optional<std::string> default_input;
  std::optional<platform::AudioOutput> output;
  std::optional<std::string> server_error;  // every call fails with it
  std::optional<Error> open_failure;        // every stream fails to open with it
  FakeStream::Signal mic_signal = [](std::uint64_t f, std::uint16_t) {
    return 0.3f * static_cast<float>(std::sin(f * 0.05));
  };
  FakeStream::Signal monitor_signal = [](std::uint64_t, std::uint16_t) { return 0.0f; };

  Result<std::vector<platform::AudioInput>> list_inputs() override {
    if (server_error) return fail(*server_error);
    return inputs;
  }
  Result<std::optional<std::string>> default_input_id() override {
    if (server_error) return fail(*server_error);
    return default_input;
  }
  Result<std::optional<platform::AudioOutput>> default_output() override {
    if (server_error) return fail(*server_error);
    return output;
  }
  Result<std::unique_ptr<platform::AudioInputStream>> open_input(
      const std::string& id, std::uint32_t rate, std::uint16_t channels,
      std::chrono::milliseconds) override {
    if (server_error) return fail(platform::audio_failure(false, *server_error));
    if (open_failure) return std::unexpected(*open_failure);
    bool monitor = output && id == output->monitor_id;
    return std::make_unique<FakeStream>(rate, channels, monitor ? monitor_signal : mic_signal);
  }

  static std::shared_ptr<FakeAudio> with_one_mic() {
    auto audio = std::make_shared<FakeAudio>();
    audio->inputs = {{"mic.0", "Built-in Microphone", 48000, 2, false}};
    audio->default_input = "mic.0";
    audio->output = platform::AudioOutput{"spk", "Speakers", "spk.monitor"};
    return audio;
  }
};

}  // namespace tolvanmere::testing
