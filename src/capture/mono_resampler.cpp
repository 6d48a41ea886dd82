/*
 * Turns interleaved device frames into mono and then into 16 kHz. process() averages each frame or
 * takes one channel, collects the result in mono_ and feeds soxr blocks of input_chunk_ samples,
 * keeping the rest for the next call. Once watch_channels() has been called, the same loop sums
 * energies, and close_window() decides from them how later frames are mixed. Because of this
 * carried state, one object serves one stream, fed in order. MicLevelWatch stands apart: it looks
 * at raw samples, logs, and changes none of them.
 */
#include "capture/mono_resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture::resample";
constexpr std::size_t kRequestedChunk = 480;
// With two channels, one of them dead, the average keeps 0.5 of the live one's level and falls
// below this; two equally loud but unrelated signals keep about 0.71 and stay averaged.
constexpr double kDisagreeRatio = 0.6;
constexpr std::uint32_t kAgreeWindows = 30;

}  // namespace

struct MonoResampler::Soxr {
  soxr_t handle = nullptr;
  std::vector<float> out;
  ~Soxr() {
    if (handle) soxr_delete(handle);
  }
};

MonoResampler::MonoResampler(std::uint32_t rate, std::uint16_t channels)
    : rate_(rate), channels_(std::max<std::uint16_t>(channels, 1)) {
  mono_.reserve(1920);
}

// Defaulted here and not in the header, where Soxr is incomplete and unique_ptr could not delete
// it.
MonoResampler::MonoResampler(MonoResampler&&) noexcept = default;
MonoResampler& MonoResampler::operator=(MonoResampler&&) noexcept = default;
MonoResampler::~MonoResampler() = default;

Result<MonoResampler> MonoResampler::create(std::uint32_t input_rate, std::uint16_t channels) {
  if (input_rate == 0) {
    return fail(fmt::format("resampler init {} -> {}: the input rate must be above zero",
                            input_rate, kCaptureRate));
  }
  MonoResampler stage(input_rate, channels);
  if (input_rate == kCaptureRate) return stage;
  std::uint32_t g = std::gcd(input_rate, kCaptureRate);
  // The smallest input count that converts to whole output samples: at 44100 Hz g is 100 and step
  // 441, so the chunk becomes 882 and yields 320; at 48000 Hz step is 3 and the chunk stays 480.
  std::size_t step = input_rate / g;
  stage.input_chunk_ = (kRequestedChunk + step - 1) / step * step;
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  auto soxr = std::make_unique<Soxr>();
  soxr->handle = soxr_create(input_rate, kCaptureRate, 1, &error, &io, &quality, nullptr);
  if (error || !soxr->handle) {
    return fail(fmt::format("resampler init {} -> {}: {}", input_rate, kCaptureRate,
                            error ? error : "unknown error"));
  }
  soxr->out.resize(stage.input_chunk_ * kCaptureRate / input_rate + 64);
  stage.soxr_ = std::move(soxr);
  return stage;
}

void MonoResampler::watch_channels() {
  mode_ = DownmixMode::averaging;
  chosen_.reset();
  energies_.assign(channels_, 0.0);
  // A tenth of a second of frames, 4800 at 48000 Hz.
  window_ = std::max<std::uint64_t>(static_cast<std::uint64_t>(rate_ * 0.1), 1);
  counted_ = 0;
  mean_energy_ = 0;
  agreement_ = 0;
}

// Compares the average's energy with the loudest channel's. Opposite phases cancel to a ratio near
// 0, equal channels give 1.
void MonoResampler::close_window() {
  auto loudest = std::max_element(energies_.begin(), energies_.end());
  double e_max = *loudest;
  auto best = static_cast<std::uint16_t>(loudest - energies_.begin());
  // A window below a mean square of 1e-10 is too quiet to judge and leaves mode, channel and
  // agreement count as they were; the test also keeps e_max above zero for the division.
  if (e_max > static_cast<double>(counted_) * 1e-10) {
    double ratio = std::sqrt(mean_energy_ / e_max);
    if (ratio < kDisagreeRatio) {
      agreement_ = 0;
      std::uint16_t pick = best;
      // The channel in use is kept while it has at least half the loudest energy, so two channels
      // of similar level do not take turns: at energies 0.6 and 1.0 the choice stays.
      if (mode_ == DownmixMode::single_channel && chosen_ && 2 * energies_[*chosen_] >= e_max) {
        pick = *chosen_;
      }
      if (mode_ != DownmixMode::single_channel || pick != chosen_) {
        log::info(kTarget, fmt::format("mic downmix: averaging kept {:.2f} of the loudest "
                                       "channel's level; using channel {} of {} alone",
                                       ratio, pick, channels_));
        mode_ = DownmixMode::single_channel;
        chosen_ = pick;
      }
    } else if (mode_ == DownmixMode::single_channel && ++agreement_ >= kAgreeWindows) {
      log::info(kTarget, "mic downmix: channels agree again; averaging them");
      mode_ = DownmixMode::averaging;
      chosen_.reset();
      agreement_ = 0;
    }
  }
  counted_ = 0;
  mean_energy_ = 0;
  std::fill(energies_.begin(), energies_.end(), 0.0);
}

std::vector<float> MonoResampler::process(std::span<const float> interleaved) {
  const std::size_t frames = interleaved.size() / channels_;
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = interleaved.data() + f * channels_;
    float sum = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) sum += frame[c];
    float mean = sum / static_cast<float>(channels_);
    if (mode_ == DownmixMode::unwatched) {
      mono_.push_back(mean);
      continue;
    }
    // The window is closed after this choice, so a new mode takes effect from the next frame.
    float out = mode_ == DownmixMode::single_channel && chosen_ ? frame[*chosen_] : mean;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      energies_[c] += static_cast<double>(frame[c]) * frame[c];
    }
    mean_energy_ += static_cast<double>(mean) * mean;
    if (++counted_ >= window_) close_window();
    mono_.push_back(out);
  }
  if (!soxr_) return std::exchange(mono_, {});
  std::vector<float> result;
  std::size_t offset = 0;
  while (mono_.size() - offset >= input_chunk_) {
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_error_t error = soxr_process(soxr_->handle, mono_.data() + offset, input_chunk_, &used,
                                      soxr_->out.data(), soxr_->out.size(), &made);
    // Advanced before the error check, so a refused block is dropped and not offered again on the
    // next call.
    offset += input_chunk_;
    if (error) {
      log::warn(kTarget, fmt::format("resampler refused a block: {}", error));
      break;
    }
    result.insert(result.end(), soxr_->out.begin(), soxr_->out.begin() + made);
  }
  mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(offset));
  return result;
}

MicLevelWatch::MicLevelWatch(std::uint16_t channel_count, std::string label,
                             std::chrono::steady_clock::time_point opened_at)
    : channel_peaks(std::max<std::uint16_t>(channel_count, 1), 0.0f),
      stream_opened_at(opened_at),
      format_label(std::move(label)),
      channels(std::max<std::uint16_t>(channel_count, 1)) {}

bool MicLevelWatch::observe(std::span<const float> samples) {
  float peak = 0;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float v = std::fabs(samples[i]);
    if (std::isnan(v)) continue;
    peak = std::max(peak, v);
    // Samples after the last whole frame count for the overall peak but belong to no channel.
    if (i < frames * channels) {
      float& slot = channel_peaks[i % channels];
      slot = std::max(slot, v);
    }
  }
  peak_max = std::max(peak_max, peak);
  std::uint64_t k = callbacks++;
  if (k == 0) {
    log::info(kTarget, fmt::format("mic callback #0 fired: format={} samples={} peak={:.4f}",
                                   format_label, samples.size(), peak));
  }
  if (!heard && peak > 0) {
    heard = true;
    auto since = std::chrono::steady_clock::now() - stream_opened_at;
    auto ms = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
    log::info(
        kTarget,
        fmt::format("mic: first sound in callback #{}, {} ms after the stream opened", k, ms));
  }
  if (k == 0 || k % 50 != 0) return false;
  std::string peaks;
  for (std::size_t c = 0; c < channel_peaks.size(); ++c) {
    peaks += fmt::format("{}{:.4f}", c ? "/" : "", channel_peaks[c]);
  }
  log::info(kTarget, fmt::format("mic callback #{}: format={} samples={} peak_now={:.4f} "
                                 "peak_max={:.4f} channel_peaks={}",
                                 k, format_label, samples.size(), peak, peak_max, peaks));
  // Per-channel peaks start again for the next report, while peak_max covers the whole stream.
  std::fill(channel_peaks.begin(), channel_peaks.end(), 0.0f);
  // The first warning can come at callback 300, then at each report; one peak of 0.0005 ends them
  // for good, since peak_max never falls.
  if (k < 300 || peak_max >= 0.0005f) return false;
  log::warn(kTarget, fmt::format("mic appears to be delivering silence ({} callbacks, peak still "
                                 "{:.4f}) — likely the input is muted, at 0 in the sound "
                                 "settings, or the wrong input device is chosen.",
                                 k, peak_max));
  return true;
}

}  // namespace tolvanmere::capture
