// Diarisation speed on the stand-in models of scripts/make_diarize_models.py (the real input and
// output shapes, tiny graphs): what the program itself costs around the models, not what the
// published models cost or how well they tell voices apart. Ten minutes of
// two alternating harmonic voices go through the segmentation-window diariser and the streaming
// Sortformer engine; the real-time factor is the run time over the audio time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diarize/diarizer.hpp"

namespace {

using namespace tolvanmere::diarize;
using Clock = std::chrono::steady_clock;

// Turns of 2.4 s with 0.6 s pauses, voices of 110 Hz and 260 Hz with five harmonics each.
std::vector<float> dialogue(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const auto turn = static_cast<long>(t / 3.0);
    if (t - static_cast<double>(turn) * 3.0 >= 2.4) continue;
    const double f0 = turn % 2 ? 260.0 : 110.0;
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    s[i] = static_cast<float>(0.2 * v);
  }
  return s;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto dir = std::filesystem::temp_directory_path() / "tolvanmere-segmentation-bench";
  const std::string make = "/usr/bin/python3 '" TOLVANMERE_SOURCE_DIR
                           "/scripts/make_diarize_models.py' '" +
                           dir.string() + "'";
  if (std::system(make.c_str()) != 0) return 1;
  const std::vector<float> audio = dialogue(minutes * 60);
  const double audio_seconds = static_cast<double>(audio.size()) / 16000;

  for (unsigned cores : {1u, 8u}) {
    auto sessions =
        load_segmentation_sessions(dir / "segmentation.onnx", dir / "embedding.onnx", cores);
    auto tables = build_fbank_tables();
    if (!sessions || !tables) return 1;
    std::size_t windows = 0;
    const PercentProgress count = [&](double percent) {
      windows += percent <= 80.0;
      return true;
    };
    const auto start = Clock::now();
    auto runs = run_segmentation_diarizer(*sessions, *tables, audio, std::nullopt, count);
    const double took = seconds_since(start);
    if (!runs) {
      std::printf("segmentation failed: %s\n", runs.error().text().c_str());
      return 1;
    }
    std::printf(
        "segmentation %.0f s audio, %d threads: %.2f s, RTF %.4f, %zu windows (%.1f/s), %zu runs\n",
        audio_seconds, segmentation_threads(cores), took, took / audio_seconds, windows,
        static_cast<double>(windows) / took, runs->size());
  }

  auto engine = load_sortformer_engine(dir / "sortformer.onnx", 4);
  if (!engine) return 1;
  std::size_t chunks = 0;
  const ChunkProgress count = [&](std::uint64_t, std::uint64_t) {
    ++chunks;
    return true;
  };
  const auto start = Clock::now();
  auto segments = sortformer_diarize(*engine, audio, count);
  const double took = seconds_since(start);
  if (!segments) return 1;
  std::printf(
      "sortformer %.0f s audio: %.2f s, RTF %.4f, %zu chunks (%.1f ms/chunk), %zu segments\n",
      audio_seconds, took, took / audio_seconds, chunks, 1000 * took / chunks, segments->size());
  std::filesystem::remove_all(dir);
}
