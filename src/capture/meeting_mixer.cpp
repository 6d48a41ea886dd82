/*
 * Mixes microphone and system audio into one limited mono stream, as floats or 16-bit samples.
 * Each pair first feeds the activity detector, then the microphone passes the cross-talk gate if
 * there is one, and the sum is soft-limited. Gate and detector keep state between calls, so blocks
 * have to come in order, with flush() after the last to release what the gate still holds.
 */
#include "capture/meeting_mixer.hpp"

#include <algorithm>
#include <cmath>

namespace tolvanmere::capture {
namespace {

constexpr float kKnee = 0.8f;
constexpr float kHeadroom = 1.0f - kKnee;

}  // namespace

float soft_limit(float y) {
  float magnitude = std::fabs(y);
  if (!(magnitude > kKnee)) return y;
  float x = magnitude - kKnee;
  // Meets the straight part with slope 1 and approaches 1.0: an input of 1.0 gives 0.8 + 0.2 * 0.5
  // = 0.9. For an infinite input the quotient is NaN, and std::min then returns its first
  // argument, so the order matters.
  float bent = kKnee + kHeadroom * std::min(1.0f, x / (x + kHeadroom));
  return std::copysign(bent, y);
}

std::int16_t to_pcm16(float y) {
  // clamp passes NaN through, and converting that to an integer is undefined.
  if (std::isnan(y)) return 0;
  return static_cast<std::int16_t>(std::clamp(y, -1.0f, 1.0f) * 32767.0f);
}

MeetingMixer::MeetingMixer(bool system_audio, const CrosstalkSettings& gate,
                           const SysVadSettings& activity) {
  if (system_audio) {
    gate_.emplace(gate);
    detector_.emplace(activity);
  }
}

MeetingMixer MeetingMixer::for_screen(bool os_aec_engaged, const CrosstalkSettings& gate,
                                      const SysVadSettings& activity) {
  MeetingMixer mixer;
  if (!os_aec_engaged) mixer.gate_.emplace(gate);
  mixer.detector_.emplace(activity);
  return mixer;
}

float MeetingMixer::mix_one(float m, float s) {
  detector_->push(s);
  // With alignment on, the gate returns the microphone 1600 samples late, while s is mixed
  // undelayed.
  if (gate_) m = gate_->process(m, s);
  return soft_limit(m + s);
}

void MeetingMixer::mix(std::span<const float> mic, std::span<const float> sys, std::size_t n,
                       std::vector<float>& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter input is padded with silence up to n.
    out.push_back(mix_one(i < mic.size() ? mic[i] : 0.0f, i < sys.size() ? sys[i] : 0.0f));
  }
}

void MeetingMixer::mix(std::span<const float> mic, std::span<const float> sys, std::size_t n,
                       std::vector<std::int16_t>& out, std::vector<float>* raw) {
  out.reserve(out.size() + n);
  if (!detector_) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(to_pcm16(i < mic.size() ? mic[i] : 0.0f));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    float m = i < mic.size() ? mic[i] : 0.0f;
    float s = i < sys.size() ? sys[i] : 0.0f;
    // Interleaved pairs, taken before gate and limiter.
    if (raw) {
      raw->push_back(m);
      raw->push_back(s);
    }
    out.push_back(to_pcm16(mix_one(m, s)));
  }
}

void MeetingMixer::flush(std::vector<float>& out) {
  if (!gate_) return;
  for (float m : gate_->flush()) out.push_back(soft_limit(m));
}

void MeetingMixer::flush(std::vector<std::int16_t>& out) {
  std::vector<float> tail;
  flush(tail);
  for (float y : tail) out.push_back(to_pcm16(y));
}

std::vector<SecondsInterval> MeetingMixer::activity() const {
  return detector_ ? detector_->finish() : std::vector<SecondsInterval>{};
}

}  // namespace tolvanmere::capture
