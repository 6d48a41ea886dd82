/*
 * Runs ffmpeg as a child process, gathers its output as float samples and turns each kind of
 * failure into an Error that carries its DecodeErrorKind. decode_audio() and decode_media_span()
 * differ in their ffmpeg options and both go through run_ffmpeg_decode(); only decode_audio()
 * applies the automatic gain. expected_samples() gives the size hint a caller can put in
 * DecodeOptions beforehand, and cut_short() judges a finished decode against the length the media
 * should have.
 */
#include "media/decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "media/auto_gain.hpp"
#include "media/probe.hpp"
#include "util/log.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::media {
namespace {

// SampleSink copies the converter's bytes straight into floats without swapping them, which is
// right only when the machine's byte order matches f32le.
static_assert(std::endian::native == std::endian::little, "samples arrive little-endian");

constexpr std::size_t kErrorLimit = 1 << 20;
// Raw mono 32-bit floats at 16 kHz on standard output.
constexpr std::array<std::string_view, 7> kSpeechOutput = {"-f",  "f32le", "-ac", "1",
                                                           "-ar", "16000", "-"};

// Several kinds can share one code: a failed exit and a cut-short file are both bad_media. Code
// that must tell them apart reads the kind from Error::detail, which decode_error() sets.
ErrorCode code_of(DecodeErrorKind kind) {
  switch (kind) {
    case DecodeErrorKind::input_not_found:
      return ErrorCode::not_found;
    case DecodeErrorKind::sidecar_spawn:
      return ErrorCode::unavailable;
    case DecodeErrorKind::exit_status:
    case DecodeErrorKind::cut_short:
      return ErrorCode::bad_media;
    case DecodeErrorKind::too_long:
      return ErrorCode::invalid_args;
    case DecodeErrorKind::cancelled:
      return ErrorCode::cancelled;
    case DecodeErrorKind::odd_byte_count:
      break;
  }
  return ErrorCode::internal;
}

std::unexpected<Error> decode_fail(DecodeErrorKind kind, std::string text) {
  return fail(decode_error(kind, std::move(text)));
}

// Collects f32le samples from the converter's output as it arrives, so the raw bytes never sit
// beside the samples; a sample split between two reads waits in `partial`.
struct SampleSink {
  RawSamples raw;
  char partial[4] = {};
  std::size_t partial_size = 0;
  std::size_t bytes = 0;

  void take(std::string_view chunk) {
    bytes += chunk.size();
    while (partial_size > 0 && partial_size < 4 && !chunk.empty()) {
      partial[partial_size++] = chunk.front();
      chunk.remove_prefix(1);
    }
    if (partial_size == 4) {
      append(partial, 1);
      partial_size = 0;
    }
    const std::size_t whole = chunk.size() / 4;
    append(chunk.data(), whole);
    chunk.remove_prefix(whole * 4);
    std::memcpy(partial, chunk.data(), chunk.size());
    partial_size = chunk.size();
  }

  // Copies with memcpy because `data` may start at an address not aligned for a float. The peak is
  // updated from the new samples only, so no second pass over the buffer is needed at the end.
  void append(const char* data, std::size_t count) {
    const std::size_t at = raw.samples.size();
    raw.samples.resize(at + count);
    std::memcpy(raw.samples.data() + at, data, count * 4);
    for (std::size_t i = at; i < at + count; ++i) {
      const float level = std::fabs(raw.samples[i]);
      if (level > raw.peak) raw.peak = level;  // false for NaN
    }
  }
};

}  // namespace

Error decode_error(DecodeErrorKind kind, std::string text) {
  Error error(code_of(kind), std::move(text));
  error.detail = kind;
  return error;
}

Result<RawSamples> run_ffmpeg_decode(const std::filesystem::path& input,
                                     const std::vector<std::string>& input_options,
                                     const std::vector<std::string>& output_options,
                                     const DecodeOptions& options) {
  // The path is checked before a process is started. The refusal's text is kept, but its code
  // becomes not_found through the kind, even where converter_input() answered invalid_args.
  auto url = converter_input(input);
  if (!url) return decode_fail(DecodeErrorKind::input_not_found, url.error().text());
  auto command = converter_command(options);
  if (!command) {
    return decode_fail(DecodeErrorKind::sidecar_spawn,
                       "ffmpeg sidecar spawn failed: " + command.error().text());
  }
  // "-loglevel error" keeps banners and progress out of the error output, so text there points to
  // a real problem; cut_short() relies on that. "-nostdin" stops ffmpeg from reading the parent's
  // standard input.
  command->args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  // Order decides meaning in ffmpeg: options before "-i" apply to the input, those after it to the
  // output. That is why "-ss" and "-t" arrive in separate lists.
  command->args.insert(command->args.end(), input_options.begin(), input_options.end());
  for (auto& arg : input_args(*url)) command->args.push_back(std::move(arg));
  command->args.insert(command->args.end(), output_options.begin(), output_options.end());

  SampleSink sink;
  // Room for what the caller expects up front: growing a vector of an hour's samples would copy
  // it and, for a moment, hold it twice. The space is only taken as samples arrive.
  sink.raw.samples.reserve(std::min(options.expected_samples, options.max_bytes / 4));
  platform::RunOptions run;
  run.out = {options.max_bytes, true};
  run.err = {kErrorLimit, false};
  run.stop = options.stop;
  // The callback holds a reference to the local sink, which outlives the run because run_process()
  // is called and returns within this function.
  run.out_sink = [&sink](std::string_view chunk) { sink.take(chunk); };
  auto ran = platform::run_process(*command, run);
  if (!ran) {
    return decode_fail(DecodeErrorKind::sidecar_spawn,
                       "ffmpeg sidecar spawn failed: " + ran.error().text());
  }
  switch (ran->end) {
    case platform::RunEnd::exited:
    case platform::RunEnd::timed_out:  // no time limit is set
      break;
    case platform::RunEnd::failed:
      return decode_fail(DecodeErrorKind::sidecar_spawn, ran->error);
    case platform::RunEnd::cancelled:
      return decode_fail(DecodeErrorKind::cancelled, "cancelled");
    case platform::RunEnd::output_limit:
      return decode_fail(
          DecodeErrorKind::too_long,
          fmt::format("ffmpeg produced more than {} bytes of samples: media this long is not "
                      "supported",
                      options.max_bytes));
  }
  // A status without an exit code counts as -1 and so as a failure, never as success.
  const int code = ran->status.code.value_or(-1);
  if (code != 0) {
    return decode_fail(DecodeErrorKind::exit_status,
                       fmt::format("ffmpeg exited with status {}: {}", code, ran->err));
  }
  if (sink.partial_size != 0) {
    return decode_fail(
        DecodeErrorKind::odd_byte_count,
        fmt::format("ffmpeg produced an odd byte count ({}) \u2014 not a multiple of 4",
                    sink.bytes));
  }
  // Error text can be present even after exit status 0. It travels with the samples so that
  // cut_short() can weigh it later.
  sink.raw.converter_errors = std::move(ran->err);
  return std::move(sink.raw);
}

// Reports a loss only when ffmpeg wrote errors and a positive length is known; a NaN length fails
// the test as well. The tolerance is 2 percent but at least one second. For 3600 s it is 72 s, so
// 3540 s decoded passes and 3500 s is an error; for 20 s it is 1 s, not 0.4 s.
std::optional<Error> cut_short(const DecodedAudio& audio, std::optional<double> length_s) {
  if (audio.converter_errors.empty() || !length_s || !(*length_s > 0)) return std::nullopt;
  const double missing = *length_s - audio.duration_s;
  if (missing <= std::max(1.0, 0.02 * *length_s)) return std::nullopt;
  return decode_error(
      DecodeErrorKind::cut_short,
      fmt::format("Only {} of {} of this file could be decoded; the rest is damaged and could "
                  "not be read.",
                  util::clock_text(audio.duration_s, util::ClockLayout::hours_when_needed),
                  util::clock_text(*length_s, util::ClockLayout::hours_when_needed)));
}

// A failed probe is no error here: 0 only means that nothing is reserved in advance, and the
// decode can report the real problem itself.
std::size_t expected_samples(const std::filesystem::path& path, const ConverterOptions& options) {
  auto probe = probe_media(path, options);
  return probe ? expected_samples(*probe) : 0;
}

std::size_t expected_samples(const MediaProbe& probe) {
  if (!probe.duration_s || !(*probe.duration_s > 0)) return 0;
  // Adds 1 percent and one second so that a slightly low duration does not force the buffer to
  // grow: 60 s gives room for 61.6 s. The cap of 12 hours keeps a wildly wrong duration from
  // asking for a huge reservation.
  const double seconds = std::min(*probe.duration_s, 12.0 * 3600) * 1.01 + 1.0;
  return static_cast<std::size_t>(seconds * kSpeechSampleRate);
}

// Three decimals, as in 2.5 to "2.500". Negative values and NaN fail the comparison and become
// "0.000".
std::string span_seconds_text(double seconds) {
  return fmt::format("{:.3f}", seconds > 0.0 ? seconds : 0.0);
}

Result<RawSamples> decode_media_span(const std::filesystem::path& path, double start_s,
                                     double end_s, const DecodeOptions& options) {
  // "-t" takes a length, not an end time: a span from 10 to 12.5 s becomes "-ss 10.000" and "-t
  // 2.500". An end before the start gives a length of zero.
  std::vector<std::string> output = {"-t", span_seconds_text(end_s - start_s)};
  output.insert(output.end(), kSpeechOutput.begin(), kSpeechOutput.end());
  return run_ffmpeg_decode(path, {"-ss", span_seconds_text(start_s)}, output, options);
}

Result<DecodedAudio> decode_audio(const std::filesystem::path& path, const DecodeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> output(kSpeechOutput.begin(), kSpeechOutput.end());
  auto raw = TRY(run_ffmpeg_decode(path, {}, output, options));

  DecodedAudio audio;
  audio.samples = std::move(raw.samples);
  audio.converter_errors = std::move(raw.converter_errors);
  // The duration comes from the samples actually decoded, not from what the file claims, which is
  // what lets cut_short() compare the two.
  audio.duration_s = static_cast<double>(audio.samples.size()) / kSpeechSampleRate;
  const float gain = apply_auto_gain(audio.samples);
  // Scales the known peak instead of scanning again, with the same ceiling of 1.0 that the gain
  // puts on the samples. A peak of 0.2 with a 99th percentile of 0.1 gets a gain of 4.95, limited
  // by the peak, and ends at 0.99.
  audio.peak_abs = gain > 1.0f ? std::min(raw.peak * gain, 1.0f) : raw.peak;
  audio.decode_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  log::info(kMediaTarget, "decode complete",
            {{"file", log::file_kind(path.string())},
             {"samples", std::to_string(audio.samples.size())},
             {"duration_s", fmt::format("{}", audio.duration_s)},
             {"original_peak_abs", fmt::format("{}", raw.peak)},
             {"normalize_gain", fmt::format("{}", gain)},
             {"peak_abs", fmt::format("{}", audio.peak_abs)},
             {"decode_ms", std::to_string(audio.decode_ms)}});
  return audio;
}

}  // namespace tolvanmere::media
