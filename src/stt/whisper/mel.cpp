#include "stt/whisper/mel.hpp"

#include <fmt/format.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace tolvanmere::stt::whisper {

namespace {

constexpr int kBins = kFftSize / 2 + 1;
constexpr std::size_t kPad = kFftSize / 2;

struct FftConfig {
  kiss_fftr_cfg cfg;
  explicit FftConfig(int n) : cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr)) {}
  ~FftConfig() { kiss_fftr_free(cfg); }
  FftConfig(const FftConfig&) = delete;
  FftConfig& operator=(const FftConfig&) = delete;
};

std::vector<float> periodic_hann() {
  std::vector<float> w(kFftSize);
  for (int i = 0; i < kFftSize; ++i)
    w[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / kFftSize)));
  return w;
}

// Reflection at the start (sample 200 .. sample 1), the audio, then zeros. Audio shorter than
// the reflection leaves the missing reflected samples at zero.
std::vector<float> pad_samples(std::span<const float> samples) {
  const std::size_t n = samples.size();
  std::vector<float> padded(n + static_cast<std::size_t>(kSampleRate) * kChunkSeconds + 2 * kPad,
                            0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + kPad);
  for (std::size_t i = 0; i < kPad; ++i) {
    const std::size_t src = kPad - i;
    if (src < n) padded[i] = samples[src];
  }
  return padded;
}

// Frames go to the pool in blocks of this many; each frame is computed alone, so the split
// changes no value.
constexpr std::int64_t kFramesPerTask = 32;

// The n_mel log values of the frame whose kFftSize samples start at `window`, into `column`.
void frame_values(const float* window, const std::vector<float>& hann, const MelFilters& filters,
                  std::int32_t n_mel, float* column) {
  // One transform and its buffers a thread, kept from one task to the next.
  thread_local FftConfig fft(kFftSize);
  thread_local std::vector<kiss_fft_scalar> in(kFftSize);
  thread_local std::vector<kiss_fft_cpx> out(kBins);
  thread_local std::vector<double> power(kBins);
  for (std::size_t j = 0; j < kFftSize; ++j) in[j] = hann[j] * window[j];
  kiss_fftr(fft.cfg, in.data(), out.data());
  for (std::size_t k = 0; k < kBins; ++k)
    power[k] = static_cast<double>(out[k].r) * out[k].r + static_cast<double>(out[k].i) * out[k].i;
  for (std::int32_t m = 0; m < n_mel; ++m) {
    const float* w = filters.data.data() + static_cast<std::size_t>(m) * kBins;
    double sum = 0.0;
    for (std::size_t k = 0; k < kBins; ++k) sum += power[k] * w[k];
    column[m] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
  }
}

// Frames [begin, end). The frames from `silent` on lie wholly in the trailing zeros (half of a
// short window's frames, the 30 s of padding): they all take `silence`, the values of one such
// frame computed once by the same code.
void frames(const std::vector<float>& padded, const std::vector<float>& hann,
            const MelFilters& filters, std::int64_t silent, const std::vector<float>& silence,
            std::int64_t begin, std::int64_t end, MelSpectrogram& mel) {
  thread_local std::vector<float> column;
  column.resize(static_cast<std::size_t>(mel.n_mel));
  const auto n_len = static_cast<std::size_t>(mel.n_len);
  for (std::int64_t frame = begin; frame < end; ++frame) {
    const float* values = silence.data();
    if (frame < silent) {
      frame_values(padded.data() + static_cast<std::size_t>(frame) * kHopLength, hann, filters,
                   mel.n_mel, column.data());
      values = column.data();
    }
    for (std::int32_t m = 0; m < mel.n_mel; ++m)
      mel.data[static_cast<std::size_t>(m) * n_len + static_cast<std::size_t>(frame)] = values[m];
  }
}

}  // namespace

Result<MelSpectrogram> log_mel_spectrogram(std::span<const float> samples,
                                           const MelFilters& filters, ThreadPool* pool) {
  if (filters.n_fft != kBins || filters.n_mel <= 0 ||
      filters.data.size() != static_cast<std::size_t>(filters.n_mel) * kBins)
    return fail(fmt::format("log mel spectrogram: filter bank of {}x{} does not fit {} bins",
                            filters.n_mel, filters.n_fft, kBins));
  const std::vector<float> padded = pad_samples(samples);
  MelSpectrogram mel;
  mel.n_mel = filters.n_mel;
  mel.n_len = static_cast<std::int32_t>((padded.size() - kFftSize) / kHopLength);
  mel.n_len_org =
      samples.size() + kPad < kFftSize
          ? 0
          : static_cast<std::int32_t>(1 + (samples.size() + kPad - kFftSize) / kHopLength);
  mel.data.assign(static_cast<std::size_t>(mel.n_mel) * static_cast<std::size_t>(mel.n_len), 0.0f);
  const std::vector<float> hann = periodic_hann();

  // The first frame that starts at or after the last sample's successor reads nothing but zeros.
  const std::size_t zeros_from = kPad + samples.size();
  const auto silent = std::min<std::int64_t>(
      mel.n_len, static_cast<std::int64_t>((zeros_from + kHopLength - 1) / kHopLength));
  std::vector<float> silence(static_cast<std::size_t>(mel.n_mel));
  const std::vector<float> zeros(kFftSize, 0.0f);
  frame_values(zeros.data(), hann, filters, mel.n_mel, silence.data());
  const auto run = [&](std::int64_t begin, std::int64_t end) {
    frames(padded, hann, filters, silent, silence, begin, end, mel);
  };
  if (pool)
    pool->parallel_for(mel.n_len, kFramesPerTask, run);
  else
    run(0, mel.n_len);

  const float peak = *std::max_element(mel.data.begin(), mel.data.end()) - 8.0f;
  for (float& v : mel.data) v = (std::max(v, peak) + 4.0f) / 4.0f;
  return mel;
}

}  // namespace tolvanmere::stt::whisper
