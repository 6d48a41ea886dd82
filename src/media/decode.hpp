#pragma once
// Decoding media to speech samples: ffmpeg turns any audio or video file into mono 32-bit floats
// at 16,000 Hz on its standard output, the input format of voice activity detection and of the
// speech engines; quiet recordings are then lifted by the automatic gain.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/converter.hpp"
#include "media/probe.hpp"
#include "util/result.hpp"

namespace tolvanmere::media {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;
// Twelve hours of speech samples. Longer media is refused instead of growing memory without end.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{12} * 3600 * kSpeechSampleRate * 4;

enum class DecodeErrorKind {
  input_not_found,  // the input check refused the path: missing, a directory, a URL, not a file
  sidecar_spawn,    // ffmpeg could not be found or started, or reading its output failed
  exit_status,      // ffmpeg exited with another status than 0 (unreadable media, no audio)
  odd_byte_count,   // the output was not a whole number of samples
  too_long,         // the output passed DecodeOptions::max_bytes
  cancelled,        // a stop request ended the decode
  cut_short,        // the converter stopped, with errors, well before the media's length
};

// A decode's failure carries its kind (`error.kind<DecodeErrorKind>()`) and the code of it:
// not_found for input_not_found, unavailable for sidecar_spawn, bad_media for exit_status,
// invalid_args for too_long, cancelled, internal for odd_byte_count, bad_media for cut_short. Its
// texts: "input file not found: {}" (or the input check's other texts), "ffmpeg sidecar spawn
// failed: {}", "ffmpeg exited with status {}: {}" (code, -1 for a signal; ffmpeg's error lines),
// "ffmpeg produced an odd byte count ({}) — not a multiple of 4", "ffmpeg produced more than {}
// bytes of samples: media this long is not supported", "cancelled".
Error decode_error(DecodeErrorKind kind, std::string text);

struct DecodeOptions : ConverterOptions {
  std::size_t max_bytes = kMaxDecodedBytes;
  // The samples the caller expects (see expected_samples), reserved up front; 0: none. Without
  // it a long decode grows its sample vector step by step, each step holding it twice for a
  // moment.
  std::size_t expected_samples = 0;
};

// The media's length in 16 kHz samples as the probe reports it, with a little to spare; 0 when the
// probe fails or reports no duration.
std::size_t expected_samples(const std::filesystem::path& path,
                             const ConverterOptions& options = {});
// The same from a probe already made.
std::size_t expected_samples(const MediaProbe& probe);

struct RawSamples {
  std::vector<float> samples;
  float peak = 0.0f;  // the largest absolute sample value, NaN skipped
  // What the converter said went wrong although it ended normally (a damaged stretch it skipped
  // or stopped at); empty when it said nothing.
  std::string converter_errors;
};

// The raw decode runner: ffmpeg reads `input` (through the input check), with `input_options`
// before the input (such as "-ss", "-t") and `output_options` after it, which must ask for raw
// little-endian 32-bit floats on standard output ("-f", "f32le", ..., "-"). Blocking.
Result<RawSamples> run_ffmpeg_decode(const std::filesystem::path& input,
                                     const std::vector<std::string>& input_options,
                                     const std::vector<std::string>& output_options,
                                     const DecodeOptions& options = {});

// The seconds of a span as the converter reads them: three decimals, below 0 raised to 0.
std::string span_seconds_text(double seconds);

// The stretch from `start_s` to `end_s` of a media file as mono 16 kHz samples, as the converter
// gives them (no automatic gain): it seeks in the input to the start and stops after the
// length; a start below 0 reads from 0, an end before the start reads nothing, and a span past
// the end gives what the media has. Blocking.
Result<RawSamples> decode_media_span(const std::filesystem::path& path, double start_s,
                                     double end_s, const DecodeOptions& options = {});

struct DecodedAudio {
  std::vector<float> samples;  // mono at 16 kHz, after the automatic gain
  std::uint32_t sample_rate = kSpeechSampleRate;
  double duration_s = 0.0;  // samples / 16000
  float peak_abs = 0.0f;    // after the gain
  std::uint64_t decode_ms = 0;
  std::string converter_errors;  // as RawSamples has them
};

// The failure of a decode that stopped early: the converter reported errors and what it gave
// falls short of the length the probe found by more than a second (and 2 %). "Only {read} of
// {length} of this file could be decoded; the rest is damaged and could not be read."
// (cut_short). None when the decode is whole, or the length is not known.
std::optional<Error> cut_short(const DecodedAudio& audio, std::optional<double> length_s);

// The whole file as speech samples. Blocking: run it on the blocking pool; a stop request kills
// ffmpeg at once. Logs "decode complete" at info level.
Result<DecodedAudio> decode_audio(const std::filesystem::path& path,
                                  const DecodeOptions& options = {});

}  // namespace tolvanmere::media
