#pragma once
// The per-sample work of a recording: the microphone through the cross-talk gate, the system
// audio through the activity detector, their sum through the soft limiter, and, for the WAV file
// of an audio recording, the conversion to 16-bit samples.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/crosstalk_gate.hpp"
#include "capture/sysvad_detector.hpp"

namespace tolvanmere::capture {

// |y| up to 0.8 unchanged; above it bent towards 1.0 without reaching it.
float soft_limit(float y);
// Clamped to [-1, 1], times 32767, truncated; not-a-number is 0.
std::int16_t to_pcm16(float y);

class MeetingMixer {
 public:
  // Without system audio the microphone passes alone: no gate, detector or limiter.
  MeetingMixer(bool system_audio, const CrosstalkSettings& gate, const SysVadSettings& activity);
  // A screen recording's mix: the detector and the limiter always; the gate only when the
  // sound server does not cancel the echo itself.
  static MeetingMixer for_screen(bool os_aec_engaged, const CrosstalkSettings& gate,
                                 const SysVadSettings& activity);

  // Mixes `n` positions; a block shorter than `n` counts as silence beyond its end. The 16-bit
  // samples go to `out`; with `raw`, each position's microphone and system sample as captured.
  void mix(std::span<const float> mic, std::span<const float> sys, std::size_t n,
           std::vector<std::int16_t>& out, std::vector<float>* raw = nullptr);
  // The same positions as limited 32-bit float samples.
  void mix(std::span<const float> mic, std::span<const float> sys, std::size_t n,
           std::vector<float>& out);
  // The microphone still held in the gate's delay line, mixed as if silence followed.
  void flush(std::vector<std::int16_t>& out);
  void flush(std::vector<float>& out);
  std::vector<SecondsInterval> activity() const;

  bool system_audio() const { return detector_.has_value(); }

 private:
  MeetingMixer() = default;
  // One position: detector step, gate step, sum, limiter.
  float mix_one(float m, float s);

  std::optional<CrosstalkGate> gate_;
  std::optional<SysVadDetector> detector_;
};

}  // namespace tolvanmere::capture
