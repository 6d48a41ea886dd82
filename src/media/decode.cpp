#include "media/decode.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "media/auto_gain.hpp"
#include "util/log.hpp"

namespace tolvanmere::media {
namespace {

static_assert(std::endian::native == std::endian::little, "samples arrive little-endian");

constexpr std::size_t kOutputReserve = 16 << 20;
constexpr std::size_t kErrorLimit = 1 << 20;

std::unexpected<DecodeError> decode_error(DecodeErrorKind kind, std::string text) {
  return std::unexpected(DecodeError{kind, std::move(text)});
}

// The samples of f32le bytes and their peak, in one pass.
RawSamples to_samples(const std::string& bytes) {
  RawSamples raw;
  raw.samples.resize(bytes.size() / 4);
  std::memcpy(raw.samples.data(), bytes.data(), raw.samples.size() * 4);
  for (float sample : raw.samples) {
    const float level = std::fabs(sample);
    if (level > raw.peak) raw.peak = level;  // false for NaN
  }
  return raw;
}

}  // namespace

const std::string& fmt_decode_error(const DecodeError& error) {
  return error.text;
}

std::expected<RawSamples, DecodeError> run_ffmpeg_decode(
    const std::filesystem::path& input, const std::vector<std::string>& input_options,
    const std::vector<std::string>& output_options, const DecodeOptions& options) {
  auto url = converter_input(input);
  if (!url) return decode_error(DecodeErrorKind::input_not_found, url.error());
  auto command = converter_command(options);
  if (!command) {
    return decode_error(DecodeErrorKind::sidecar_spawn,
                        "ffmpeg sidecar spawn failed: " + command.error());
  }
  command->args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  command->args.insert(command->args.end(), input_options.begin(), input_options.end());
  for (auto& arg : input_args(*url)) command->args.push_back(std::move(arg));
  command->args.insert(command->args.end(), output_options.begin(), output_options.end());

  platform::RunOptions run;
  run.out = {options.max_bytes, true};
  run.out_reserve = std::min(kOutputReserve, options.max_bytes);
  run.err = {kErrorLimit, false};
  run.stop = options.stop;
  auto ran = platform::run_process(*command, run);
  if (!ran) {
    return decode_error(DecodeErrorKind::sidecar_spawn,
                        "ffmpeg sidecar spawn failed: " + ran.error());
  }
  switch (ran->end) {
    case platform::RunEnd::exited:
    case platform::RunEnd::timed_out:  // no time limit is set
      break;
    case platform::RunEnd::failed:
      return decode_error(DecodeErrorKind::sidecar_spawn, ran->error);
    case platform::RunEnd::cancelled:
      return decode_error(DecodeErrorKind::cancelled, "cancelled");
    case platform::RunEnd::output_limit:
      return decode_error(
          DecodeErrorKind::too_long,
          fmt::format("ffmpeg produced more than {} bytes of samples: media this long is not "
                      "supported",
                      options.max_bytes));
  }
  const int code = ran->status.code.value_or(-1);
  if (code != 0) {
    return decode_error(DecodeErrorKind::exit_status,
                        fmt::format("ffmpeg exited with status {}: {}", code, ran->err));
  }
  if (ran->out.size() % 4 != 0) {
    return decode_error(
        DecodeErrorKind::odd_byte_count,
        fmt::format("ffmpeg produced an odd byte count ({}) \u2014 not a multiple of 4",
                    ran->out.size()));
  }
  return to_samples(ran->out);
}

std::expected<DecodedAudio, DecodeError> decode_audio(const std::filesystem::path& path,
                                                      const DecodeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> output = {"-f", "f32le", "-ac", "1", "-ar", "16000", "-"};
  auto raw = run_ffmpeg_decode(path, {}, output, options);
  if (!raw) return std::unexpected(std::move(raw.error()));

  DecodedAudio audio;
  audio.samples = std::move(raw->samples);
  audio.duration_s = static_cast<double>(audio.samples.size()) / kSpeechSampleRate;
  const float gain = apply_auto_gain(audio.samples);
  audio.peak_abs = gain > 1.0f ? std::min(raw->peak * gain, 1.0f) : raw->peak;
  audio.decode_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  log::info(kMediaTarget, "decode complete",
            {{"path", path.string()},
             {"samples", std::to_string(audio.samples.size())},
             {"duration_s", fmt::format("{}", audio.duration_s)},
             {"original_peak_abs", fmt::format("{}", raw->peak)},
             {"normalize_gain", fmt::format("{}", gain)},
             {"peak_abs", fmt::format("{}", audio.peak_abs)},
             {"decode_ms", std::to_string(audio.decode_ms)}});
  return audio;
}

}  // namespace tolvanmere::media
