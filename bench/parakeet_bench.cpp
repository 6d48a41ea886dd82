// Prints the cost of the Parakeet engine's parts: the log-mel front end per second of audio, one
// decoder step, and a whole 24 s window, on a synthetic model of the real dimensions written by
// scripts/make_parakeet_models.py --bench (random weights: cost, not accuracy).
//
//   build/bin/parakeet_bench [folder for the generated model] [intra-op threads]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "stt/parakeet/engine.hpp"
#include "stt/parakeet/frontend.hpp"
#include "stt/parakeet/tdt_decode.hpp"

using namespace tolvanmere;
using namespace tolvanmere::stt::parakeet;
using bench::Clock;
using bench::ms_since;

namespace {

std::vector<float> speechlike(std::size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Time in seconds at 16 kHz: sample 8000 is at 0.5 s.
    const double t = static_cast<double>(i) / 16000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180.0 * t) * std::sin(2 * M_PI * 3.0 * t) +
                              0.1 * std::sin(2 * M_PI * 1200.0 * t)) +
           noise(rng);
  }
  return x;
}

void front_end() {
  auto tables = make_mel_tables();
  if (!tables) {
    std::fprintf(stderr, "%s\n", tables.error().text().c_str());
    std::exit(1);
  }
  const std::vector<float> window = speechlike(kWindowSamples);
  parakeet_log_mel(*tables, window);  // warm caches
  constexpr int kRuns = 20;
  const auto start = Clock::now();
  std::size_t frames = 0;
  // Summing the frame counts uses each result; dividing by kRuns later gives back the count of one
  // window.
  for (int i = 0; i < kRuns; ++i) frames += parakeet_log_mel(*tables, window).frames;
  // 12 ms per window, for example, prints as 12 / 24 = 0.5 ms per second of audio.
  const double per_window = ms_since(start) / kRuns;
  std::printf("front end: %.2f ms per 24 s window (%zu frames), %.3f ms per second of audio\n",
              per_window, frames / kRuns, per_window / 24.0);
}

void decoder(const std::filesystem::path& dir, std::uint32_t threads) {
  // A failure to find the files is carried into the engine's result, so the one check below covers
  // both steps, and files may be dereferenced after it.
  auto files = parakeet_model_files(dir / "bench" / "parakeet-orvex-encoder.onnx");
  auto engine = files ? load_parakeet_engine("parakeet-orvex", *files, threads)
                      : Result<std::shared_ptr<ParakeetEngine>>(fail(files.error()));
  if (!engine) {
    std::fprintf(stderr, "load: %s\n", engine.error().text().c_str());
    std::exit(1);
  }
  // A decoder session apart from the engine's, so that one step can be timed without the encoder
  // or the search around it.
  auto session = build_parakeet_session(files->decoder, threads);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().text().c_str());
    std::exit(1);
  }
  // The sizes must match the shapes given below: 1 x 1024 x 1 = 1024 values for the frame and 2 x
  // 1 x 640 = 1280 for each state.
  const std::vector<float> frame(1024, 0.1f), state1(1280, 0.0f), state2(1280, 0.0f);
  const std::vector<std::int32_t> target{1024}, length{1};
  const std::vector<onnx::InputTensor> inputs{
      onnx::input("encoder_outputs", frame, {1, 1024, 1}), onnx::input("targets", target, {1, 1}),
      onnx::input("target_length", length, {1}), onnx::input("input_states_1", state1, {2, 1, 640}),
      onnx::input("input_states_2", state2, {2, 1, 640})};
  const std::vector<onnx::OutputSpec> outputs{
      {"outputs", onnx::ElementType::float32, {}, true, 0},
      {"output_states_1", onnx::ElementType::float32, {}, true, 0},
      {"output_states_2", onnx::ElementType::float32, {}, true, 0}};
  // Untimed runs first, so that one-off costs of the session's early calls stay out of the
  // average.
  for (int i = 0; i < 20; ++i) (void)session->run(inputs, outputs);
  constexpr int kSteps = 1000;
  auto start = Clock::now();
  // The output states are not fed back: each step gets the same inputs, which is enough for cost.
  for (int i = 0; i < kSteps; ++i) (void)session->run(inputs, outputs);
  std::printf("decoder step (%u intra-op threads): %.3f ms\n", threads, ms_since(start) / kSteps);

  const std::vector<float> window = speechlike(kWindowSamples);
  start = Clock::now();
  // Timed once, with the front end included, and the clock is read before the result is checked.
  auto tokens = decode_parakeet_tokens(**engine, window, nullptr);
  const double whole = ms_since(start);
  if (!tokens) {
    std::fprintf(stderr, "decode: %s\n", tokens.error().text().c_str());
    std::exit(1);
  }
  // The real-time factor is the time taken over the window's 24,000 ms: 1,200 ms gives 0.05, and
  // below 1 is faster than the audio plays.
  std::printf(
      "one 24 s window (front end, encoder, %zu emitted tokens, 301 frames): %.1f ms, "
      "real-time factor %.4f\n",
      tokens->size(), whole, whole / 24000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const std::uint32_t threads = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1;
  // Needs no model, so it runs before the script generates one.
  front_end();
  // The source folder is a string literal joined on at compile time; the single quotes keep a path
  // with spaces one shell argument.
  const std::string make = "/usr/bin/python3 '" TOLVANMERE_SOURCE_DIR
                           "/scripts/make_parakeet_models.py' --bench '" +
                           dir.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not write the benchmark model\n");
    return 1;
  }
  decoder(dir, threads);
  // Only the generated subfolder goes, as dir may be a folder the caller named. By now decoder has
  // returned and released its sessions.
  std::filesystem::remove_all(dir / "bench");
  return 0;
}
