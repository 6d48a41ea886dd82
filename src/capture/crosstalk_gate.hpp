#pragma once
// The cross-talk gate: without the system's echo cancellation the microphone also hears what the
// loudspeakers play. The gate attenuates the microphone while what it hears is explained by the
// system audio and opens at once when the local user speaks over it. It learns the echo's delay
// from matching sound onsets and then compares at that delay with tighter thresholds.
#include <array>
#include <cstdint>
#include <vector>

namespace tolvanmere::capture {

struct CrosstalkSettings {
  float margin_db = 12;
  std::uint32_t hangover_samples = 4000;
  float gated_gain = 0.001f;
  float barge_in_db = 18;
  bool align = true;

  // TOLVANMERE_CROSSTALK_MARGIN_DB, _HANGOVER_MS, _GATED_GAIN_DB, _BARGEIN_DB and _ALIGN; a value
  // that does not parse or lies outside its range keeps the default.
  static CrosstalkSettings from_env();
};

class CrosstalkGate {
 public:
  enum class Align { off, searching, locked };

  static constexpr std::size_t kDelay = 1600;  // 100 ms
  static constexpr std::size_t kLags = 61;

  explicit CrosstalkGate(const CrosstalkSettings& settings = CrosstalkSettings::from_env());

  // The microphone sample to mix; with alignment on it lags the input by 1600 calls.
  float process(float mic, float sys);
  // The microphone samples still held in the delay line, each gated as if silence followed on
  // both inputs; empty with alignment off.
  std::vector<float> flush();

  Align state() const { return align_; }
  std::size_t lag() const { return lag_; }
  float gain() const { return gain_; }
  float margin_ratio() const { return margin_ratio_; }
  float barge_in_ratio() const { return barge_in_ratio_; }
  std::uint32_t hangover_samples() const { return hangover_; }

 private:
  void block_step();

  Align align_;
  std::size_t lag_ = 0;
  bool has_previous_level_ = false;
  float previous_mic_level_ = 0;
  float previous_sys_level_ = 0;
  float block_sum_mic_ = 0;
  float block_sum_sys_ = 0;
  std::uint32_t block_count_ = 0;
  std::array<float, kLags> sys_onset_history_{};
  std::array<float, kLags + 2> sys_power_history_{};
  std::array<float, kLags> correlation_{};
  float mic_onset_energy_ = 0;
  float sys_onset_energy_ = 0;
  std::uint32_t mic_onset_count_ = 0;
  std::uint32_t sys_onset_count_ = 0;
  float aligned_sys_power_ = 0;
  std::vector<float> mic_delay_;
  std::vector<float> sys_delay_;
  std::size_t delay_index_ = 0;
  float delayed_sys_power_ = 0;
  float mic_power_ = 0;
  float sys_power_ = 0;
  float margin_ratio_;
  float barge_in_ratio_;
  float gated_gain_;
  float gain_;
  std::uint32_t hangover_;
  std::uint32_t hold_counter_ = 0;
};

}  // namespace tolvanmere::capture
