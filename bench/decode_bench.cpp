// Prints how fast a one-hour recording becomes 16 kHz speech samples, and the peak memory of the
// process while it does, also as a multiple of the samples' size; fails above the target.
//
//   build/bin/decode_bench [folder for the generated file]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_check.hpp"
#include "media/decode.hpp"

using namespace tolvanmere;

// The decode streams the converter's output into the samples: the process's peak stays close to
// the samples' own size.
constexpr double kPeakTarget = 1.2;

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const auto file = dir / "decode_bench_one_hour.m4a";
  // A stereo 44.1 kHz AAC file, as a phone or meeting recorder would make one.
  const std::string make =
      "ffmpeg -y -hide_banner -loglevel error -nostdin -f lavfi -i "
      "'sine=frequency=220:sample_rate=44100:duration=3600' -ac 2 -c:a aac "
      "-b:a 96k '" +
      file.string() + "'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not generate the recording with ffmpeg\n");
    return 1;
  }
  std::printf("generated one hour of audio in %.1f s (%.1f MB file)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  start = std::chrono::steady_clock::now();
  media::DecodeOptions options;
  options.expected_samples = media::expected_samples(file);  // as the pipeline asks
  auto decoded = media::decode_audio(file, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(file);
  if (!decoded) {
    std::fprintf(stderr, "decode failed: %s\n", decoded.error().text().c_str());
    return 1;
  }
  const double megabytes = static_cast<double>(decoded->samples.size() * sizeof(float)) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("decoded %.0f s of audio: %.1f MB of 16 kHz float samples in %.2f s, %.1f MB/s\n",
              decoded->duration_s, megabytes, seconds, megabytes / seconds);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  const double multiple = peak / megabytes;
  std::printf("peak memory of this process: %.1f MB (the samples alone: %.1f MB)\n", peak,
              megabytes);
  std::printf("peak memory as a multiple of the samples: %.2f (target: at most %.1f: %s)\n",
              multiple, kPeakTarget, tolvanmere::bench::verdict(multiple <= kPeakTarget));
  return tolvanmere::bench::targets_status();
}
