/*
 * Decides sample by sample whether the microphone is louder than the echo expected from the system
 * audio, and fades it towards full or gated gain. With alignment on, process() runs the microphone
 * through a 1600-sample delay and calls block_step() every 160 samples. That step correlates
 * sudden level rises on both inputs to find the echo's lag, and once locked it supplies the
 * reference power that process() compares against. Until then the reference is the system power
 * delayed like the microphone. Samples have to arrive in order and in pairs, and flush() comes
 * last to drain the delay.
 */
#include "capture/crosstalk_gate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture::crosstalk";
// Averages power over roughly 1 / (1 - 0.9975) = 400 samples, 25 ms at 16 kHz.
constexpr float kSmooth = 0.9975f;
constexpr float kLockedLow = 3.981072f;    // 6 dB
constexpr float kLockedHigh = 15.848933f;  // 12 dB
constexpr std::uint32_t kMinOnsets = 40;
constexpr float kLockScore = 0.18f;
// Half of kLockScore, so a score wavering around the locking threshold does not toggle the state.
constexpr float kKeepScore = 0.09f;

// The whole value as a float, nothing trimmed; none when unset or not a number.
std::optional<float> env_float(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  float value = std::strtof(text, &end);
  // strtof skips leading white space by itself, hence the explicit test; it also accepts "inf" and
  // "nan", which callers have to exclude by range.
  if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return value;
}

float db_power(float db) {
  return std::pow(10.0f, db / 10.0f);
}

}  // namespace

CrosstalkSettings CrosstalkSettings::from_env() {
  CrosstalkSettings s;
  if (auto v = env_float("TOLVANMERE_CROSSTALK_MARGIN_DB");
      v && std::isfinite(*v) && std::fabs(*v) < 30) {
    s.margin_db = *v;
  }
  // Follows the margin just read, so a margin of 20 gives 26 unless the barge-in variable
  // overrides it.
  s.barge_in_db = s.margin_db + 6;
  if (auto v = env_float("TOLVANMERE_CROSSTALK_HANGOVER_MS"); v && *v >= 0 && *v < 2000) {
    s.hangover_samples = static_cast<std::uint32_t>(*v * 16000.0f / 1000.0f);
  }
  // Gain applies to amplitude, hence the division by 20 where db_power divides by 10: -60 dB gives
  // 0.001.
  if (auto v = env_float("TOLVANMERE_CROSSTALK_GATED_GAIN_DB"); v && *v > -120 && *v <= 0) {
    s.gated_gain = std::pow(10.0f, *v / 20.0f);
  }
  if (auto v = env_float("TOLVANMERE_CROSSTALK_BARGEIN_DB"); v && *v >= 0 && *v < 60) {
    // Never below the margin, as process() needs high >= low: with a margin of 12, a value of 10
    // becomes 12.
    s.barge_in_db = std::max(*v, s.margin_db);
  }
  const char* align = std::getenv("TOLVANMERE_CROSSTALK_ALIGN");
  s.align = !(align && std::string(align) == "0");
  return s;
}

CrosstalkGate::CrosstalkGate(const CrosstalkSettings& s)
    : align_(s.align ? Align::searching : Align::off),
      margin_ratio_(db_power(s.margin_db)),
      barge_in_ratio_(db_power(s.barge_in_db)),
      gated_gain_(s.gated_gain),
      gain_(s.gated_gain),
      hangover_(s.hangover_samples) {
  if (s.align) {
    mic_delay_.assign(kDelay, 0.0f);
    sys_delay_.assign(kDelay, 0.0f);
  }
}

float CrosstalkGate::process(float mic, float sys) {
  float mic_d = mic;
  float sys_d = sys;
  const bool aligned = align_ != Align::off;
  if (aligned) {
    // Read before being overwritten, the slot still holds the sample from 1600 calls ago, or zero
    // during the first 1600.
    mic_d = mic_delay_[delay_index_];
    sys_d = sys_delay_[delay_index_];
    mic_delay_[delay_index_] = mic;
    sys_delay_[delay_index_] = sys;
    delay_index_ = (delay_index_ + 1) % kDelay;
  }
  mic_power_ = kSmooth * mic_power_ + (1 - kSmooth) * mic_d * mic_d;
  sys_power_ = kSmooth * sys_power_ + (1 - kSmooth) * sys * sys;
  float reference = sys_power_;
  float low = margin_ratio_;
  float high = barge_in_ratio_;
  if (aligned) {
    delayed_sys_power_ = kSmooth * delayed_sys_power_ + (1 - kSmooth) * sys_d * sys_d;
    // Pairs the delayed microphone with the undelayed system sample, which lets block_step() also
    // find echoes that seem to arrive up to 100 ms before their source.
    block_sum_mic_ += mic_d * mic_d;
    block_sum_sys_ += sys * sys;
    if (++block_count_ == 160) block_step();
    if (align_ == Align::locked) {
      reference = aligned_sys_power_;
      // At these lags the window in block_step() reaches the newest block; the live power covers
      // rises since the last block step.
      if (lag_ < 5) reference = std::max(reference, sys_power_);
      low = kLockedLow;
      high = kLockedHigh;
    } else {
      reference = delayed_sys_power_;
    }
  }
  float target;
  if (mic_power_ > high * reference) {
    hold_counter_ = 0;
    target = 1.0f;
  } else if (mic_power_ > low * reference) {
    // Between the thresholds the gate opens only after the hold has run out, 4000 samples or 250
    // ms by default. Falling to the low threshold restarts the hold, and exceeding the high one
    // cancels it.
    if (hold_counter_ == 0) {
      target = 1.0f;
    } else {
      --hold_counter_;
      target = gated_gain_;
    }
  } else {
    hold_counter_ = hangover_;
    target = gated_gain_;
  }
  // Closes the remaining distance by 5 % per sample when opening and 20 % when gating, so the gain
  // never jumps.
  gain_ += (target - gain_) * (target > gain_ ? 0.05f : 0.2f);
  return mic_d * gain_;
}

std::vector<float> CrosstalkGate::flush() {
  std::vector<float> out;
  if (align_ == Align::off) return out;
  out.reserve(kDelay);
  for (std::size_t i = 0; i < kDelay; ++i) out.push_back(process(0.0f, 0.0f));
  return out;
}

void CrosstalkGate::block_step() {
  // The small offset keeps the logarithm finite: digital silence reads as -100 dB.
  float mic_level = 10.0f * std::log10(block_sum_mic_ / 160.0f + 1e-10f);
  float sys_level = 10.0f * std::log10(block_sum_sys_ / 160.0f + 1e-10f);
  block_sum_mic_ = 0;
  block_sum_sys_ = 0;
  block_count_ = 0;
  float mic_onset = 0;
  float sys_onset = 0;
  if (has_previous_level_) {
    // An onset is the part of a level rise beyond 3 dB: from -50 to -40 dB counts as 7, and a fall
    // as 0.
    mic_onset = std::max(mic_level - previous_mic_level_ - 3.0f, 0.0f);
    sys_onset = std::max(sys_level - previous_sys_level_ - 3.0f, 0.0f);
  }
  previous_mic_level_ = mic_level;
  previous_sys_level_ = sys_level;
  has_previous_level_ = true;
  // Index k now means k blocks ago, so the new value goes to 0 after the shift.
  std::copy_backward(sys_onset_history_.begin(), sys_onset_history_.end() - 1,
                     sys_onset_history_.end());
  sys_onset_history_[0] = sys_onset;
  std::copy_backward(sys_power_history_.begin(), sys_power_history_.end() - 1,
                     sys_power_history_.end());
  sys_power_history_[0] = sys_power_;
  for (std::size_t k = 0; k < kLags; ++k) {
    // Decays over about 1000 blocks, 10 s, so the estimate can follow a changed delay.
    correlation_[k] = 0.999f * correlation_[k] + mic_onset * sys_onset_history_[k];
  }
  mic_onset_energy_ = 0.999f * mic_onset_energy_ + mic_onset * mic_onset;
  sys_onset_energy_ = 0.999f * sys_onset_energy_ + sys_onset * sys_onset;
  if (mic_onset > 0) ++mic_onset_count_;
  if (sys_onset > 0) ++sys_onset_count_;
  auto best_at = std::max_element(correlation_.begin(), correlation_.end());
  float best = *best_at;
  auto best_lag = static_cast<std::size_t>(best_at - correlation_.begin());
  float denominator = std::sqrt(mic_onset_energy_ * sys_onset_energy_) + 1e-9f;
  float score = best / denominator;
  if (mic_onset_count_ < kMinOnsets || sys_onset_count_ < kMinOnsets) return;
  auto learned = [&] {
    // Subtracts the microphone's own 100 ms delay: lag 13 is reported as 30 ms.
    log::info(kTarget, "speaker echo lag learned",
              {{"echo_offset_ms", std::to_string(static_cast<int>(lag_) * 10 - 100)},
               {"confidence", fmt::format("{:.2f}", score)}});
  };
  if (align_ == Align::locked) {
    // A new lag has to beat the current one by 20 %, which stops the lock from hopping between
    // neighbours.
    if (score > kLockScore && best_lag != lag_ && best > 1.2f * correlation_[lag_]) {
      lag_ = best_lag;
      learned();
    } else if (correlation_[lag_] / denominator < kKeepScore) {
      align_ = Align::searching;
      log::info(kTarget, "speaker echo lag lost", {{"confidence", fmt::format("{:.2f}", score)}});
    }
  } else {
    lag_ = best_lag;
    if (score > kLockScore) {
      align_ = Align::locked;
      learned();
    }
  }
  if (align_ == Align::locked) {
    float top = 0;
    // Takes the loudest of up to seven blocks around the lag, tolerating a small error in it; lag
    // 10 covers 6 to 12. The history has kLags + 2 entries so that lag 60 can still read index 62.
    for (std::size_t i = lag_ >= 4 ? lag_ - 4 : 0; i <= lag_ + 2; ++i) {
      top = std::max(top, sys_power_history_[i]);
    }
    aligned_sys_power_ = top;
  }
}

}  // namespace tolvanmere::capture
