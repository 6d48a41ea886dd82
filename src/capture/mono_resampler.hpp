#pragma once
// The stage between every capture stream and its consumer: interleaved float frames at the
// device's rate and channel count in, mono 16 000 Hz out. The microphone also runs a channel
// watch (a stereo microphone with one dead or out-of-phase channel is heard through its live
// channel alone) and a level watch that only logs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::capture {

inline constexpr std::uint32_t kCaptureRate = 16'000;

enum class DownmixMode { unwatched, averaging, single_channel };

class MonoResampler {
 public:
  // A rate of 0 is refused: "resampler init {rate} -> 16000: {cause}".
  static Result<MonoResampler> create(std::uint32_t input_rate, std::uint16_t channels);

  MonoResampler(MonoResampler&&) noexcept;
  MonoResampler& operator=(MonoResampler&&) noexcept;
  ~MonoResampler();

  void watch_channels();
  // The 16 kHz samples that became ready (possibly none).
  std::vector<float> process(std::span<const float> interleaved);

  DownmixMode mode() const { return mode_; }
  std::optional<std::uint16_t> chosen_channel() const { return chosen_; }
  // Input frames of one resampling block.
  std::size_t input_chunk() const { return input_chunk_; }

 private:
  struct Soxr;
  MonoResampler(std::uint32_t rate, std::uint16_t channels);
  void close_window();

  std::uint32_t rate_;
  std::uint16_t channels_;
  DownmixMode mode_ = DownmixMode::unwatched;
  std::optional<std::uint16_t> chosen_;
  std::vector<double> energies_;
  std::uint64_t window_ = 0;
  std::uint64_t counted_ = 0;
  double mean_energy_ = 0;
  std::uint32_t agreement_ = 0;
  std::vector<float> mono_;
  std::size_t input_chunk_ = 0;
  std::unique_ptr<Soxr> soxr_;
};

// The microphone's level watch: logs the first buffer, the first sound, a report every 50
// buffers, and a repeated warning while the microphone has delivered nothing but silence.
struct MicLevelWatch {
  std::vector<float> channel_peaks;
  std::chrono::steady_clock::time_point stream_opened_at;
  std::string format_label = "f32";
  std::uint16_t channels = 1;
  std::uint64_t callbacks = 0;
  float peak_max = 0;
  bool heard = false;

  MicLevelWatch(std::uint16_t channels, std::string format_label,
                std::chrono::steady_clock::time_point opened_at);
  // True when this buffer raised the silence warning (for tests).
  bool observe(std::span<const float> interleaved);
};

}  // namespace tolvanmere::capture
