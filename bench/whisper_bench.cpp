// Prints what the CPU Whisper engine costs with the real dimensions of tiny, base and small in
// f16 and q5_0: load time, one 30 s encoder window, one decoder step, the real-time factor of a
// 60 s recording, and peak memory against the file size. Weights are random (made by
// scripts/make_ggml_whisper.py), so the figures measure cost, not accuracy; each model runs in a
// child process so that its peak memory is its own.
//
//   build/bin/whisper_bench [models=tiny,base,small] [formats=f16,q5_0] [threads=1,4,8]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stt/whisper/decoder.hpp"
#include "stt/whisper/encoder.hpp"
#include "stt/whisper/mel.hpp"
#include "stt/whisper/whisper.hpp"

using namespace tolvanmere::stt::whisper;
using Clock = std::chrono::steady_clock;

namespace {

struct Dims {
  const char* name;
  int state, heads, layers;
};
constexpr Dims kModels[] = {{"tiny", 384, 6, 4}, {"base", 512, 8, 6}, {"small", 768, 12, 12}};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// VmHWM / VmRSS of this process in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size()) / 1024.0;
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<float> speechlike(double seconds) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> s(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(3 * t)) * t) *
                              (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t))) +
           noise(rng);
  }
  return s;
}

int run_model(const std::filesystem::path& file, const std::vector<int>& threads) {
  reset_peak();
  const double base_rss = status_mib("VmRSS:");
  const double file_mib = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  auto t0 = Clock::now();
  auto ctx = WhisperContext::open(file, {});
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    return 1;
  }
  std::printf("  load %.3f s, file %.1f MiB\n", seconds_since(t0), file_mib);
  const auto& model = (*ctx)->model();
  const auto audio = speechlike(60.0);
  auto mel = log_mel_spectrogram(audio, model.mel_filters(), 8);
  if (!mel) return 1;
  const auto weights = DecoderWeights::from(model);
  const auto& v = (*ctx)->vocab();
  for (int n : threads) {
    double enc_s = 0, step_ms = 0;
    {
      ThreadPool pool(n);
      t0 = Clock::now();
      auto enc = encode(model, *mel, 0, &pool);
      enc_s = seconds_since(t0);
      if (!enc) return 1;
      const CrossCache cross = compute_cross_cache(pool, weights, *enc);
      SelfCache cache;
      const std::int32_t prompt[] = {v.token_sot, v.language_token(0), v.token_transcribe};
      if (!decode_tokens(pool, weights, cross, cache, prompt, true)) return 1;
      constexpr int kSteps = 32;
      t0 = Clock::now();
      for (int i = 0; i < kSteps; ++i) {
        const std::int32_t token = 1000 + i;
        if (!decode_tokens(pool, weights, cross, cache, std::span(&token, 1), true)) return 1;
      }
      step_ms = seconds_since(t0) * 1000 / kSteps;
    }
    std::printf("  threads %2d: encoder %.3f s/window, decoder %.2f ms/token\n", n, enc_s, step_ms);
    std::fflush(stdout);
    if (std::getenv("WHISPER_BENCH_SKIP_FULL") != nullptr) continue;
    auto state = WhisperState::create(*ctx);
    if (!state) return 1;
    FullParams params;
    params.n_threads = n;
    // Random weights fail every temperature; one greedy pass per window keeps the figure the
    // cost of decoding rather than of the fallback ladder.
    params.temperature_inc = 0;
    t0 = Clock::now();
    if (!(*state)->full(params, audio)) return 1;
    const double full_s = seconds_since(t0);
    std::size_t tokens = 0;
    for (const auto& s : (*state)->segments()) tokens += s.tokens.size();
    std::printf("  threads %2d: 60 s audio in %.2f s (RTF %.3f, %zu segments, %zu tokens)\n", n,
                full_s, full_s / 60.0, (*state)->segments().size(), tokens);
    std::fflush(stdout);
  }
  const double peak = status_mib("VmHWM:");
  std::printf(
      "  peak RSS %.1f MiB (%.1f MiB before loading); %.2f x file, %.2f x file above base; "
      "now %.1f MiB anonymous, %.1f MiB mapped file\n",
      peak, base_rss, peak / file_mib, (peak - base_rss) / file_mib, status_mib("RssAnon:"),
      status_mib("RssFile:"));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto models = split(argc > 1 ? argv[1] : "tiny,base,small");
  const auto formats = split(argc > 2 ? argv[2] : "f16,q5_0");
  std::vector<int> threads;
  for (const auto& t : split(argc > 3 ? argv[3] : "1,4,8")) threads.push_back(std::atoi(t.c_str()));
  char pattern[] = "/tmp/whisper-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  int status_all = 0;
  for (const auto& d : kModels) {
    if (std::find(models.begin(), models.end(), d.name) == models.end()) continue;
    for (const auto& format : formats) {
      const auto out = dir / (std::string(d.name) + "-" + format);
      const std::string command =
          "/usr/bin/python3 " TOLVANMERE_SOURCE_DIR "/scripts/make_ggml_whisper.py '" +
          out.string() + "' --no-refs --plain-halves --ftype " + format +
          " --audio-ctx 1500 --text-ctx 448 --n-vocab 51865" + " --audio-state " +
          std::to_string(d.state) + " --text-state " + std::to_string(d.state) + " --audio-head " +
          std::to_string(d.heads) + " --text-head " + std::to_string(d.heads) + " --audio-layer " +
          std::to_string(d.layers) + " --text-layer " + std::to_string(d.layers);
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generating %s %s failed\n", d.name, format.c_str());
        status_all = 1;
        continue;
      }
      std::printf("%s %s\n", d.name, format.c_str());
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) _exit(run_model(out / "model.bin", threads));
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
      std::filesystem::remove_all(out);
    }
  }
  std::filesystem::remove_all(dir);
  return status_all;
}
