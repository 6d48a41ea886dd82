// Prints what the CPU Whisper engine costs with the real dimensions of tiny, base and small in
// f16 and q5_0: load time, one 30 s encoder window, one decoder step, the real-time factor of a
// recording (60 s unless given), and peak memory against the file size. Weights are random (made
// by scripts/make_ggml_whisper.py), so the figures measure cost, not accuracy; each model runs in
// a child process so that its peak memory is its own.
//
// First it measures the machine's limits in the same run: the memory read bandwidth (a streaming
// read of a buffer far larger than the caches) and the FMA peak (a register-only loop at the
// widest vector width the processor has), at each thread count. The encoder is then given as a
// fraction of the FMA peak and the decoder step (bytes of weights and caches read per token over
// its time) as a fraction of the read bandwidth, at the same thread count.
//
//   build/bin/whisper_bench [models=tiny,base,small] [formats=f16,q5_0] [threads=1,4,8]
//                           [audio seconds=60]
#include <immintrin.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stt/whisper/decoder.hpp"
#include "stt/whisper/encoder.hpp"
#include "stt/whisper/kernel_sets.hpp"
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

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A rate two ways: over the wall time (what the targets are about) and over the CPU time the
// threads got, per thread (what the figures would be on an idle machine; on a loaded one the
// wall time includes the time the threads waited for a core).
struct Rate {
  double wall = 0;
  double cpu = 0;
};

struct Timer {
  int threads;
  Clock::time_point wall0 = Clock::now();
  double cpu0 = cpu_seconds();
  Rate rate(double work) const {
    return {work / seconds_since(wall0), work / ((cpu_seconds() - cpu0) / threads)};
  }
};

Rate best_of(Rate a, Rate b) {
  return {std::max(a.wall, b.wall), std::max(a.cpu, b.cpu)};
}

// The machine's limits by thread count, measured before any model runs.
std::map<int, Rate> g_bandwidth;  // bytes per second
std::map<int, Rate> g_peak;       // flop per second
const char* g_peak_isa = "scalar";

// A streaming read of 1 GiB split among the threads; the best of three.
Rate read_bandwidth(int threads) {
  std::vector<float> buffer(std::size_t{1} << 28, 1.0f);
  const auto n = static_cast<std::int64_t>(buffer.size());
  ThreadPool pool(threads);
  std::vector<float> sink(static_cast<std::size_t>(threads));
  Rate best;
  for (int run = 0; run < 3; ++run) {
    const Timer timer{threads};
    pool.run(threads, [&](std::int64_t t) {
      const std::int64_t begin = n * t / threads;
      const std::int64_t end = n * (t + 1) / threads;
      sink[static_cast<std::size_t>(t)] = max_f32(buffer.data() + begin, end - begin);
    });
    best = best_of(best, timer.rate(static_cast<double>(n) * sizeof(float)));
  }
  return best;
}

// Independent multiply-add chains, enough to fill every FMA unit; returns the flop done.
__attribute__((target("avx512f"))) double fma_loop_avx512(std::int64_t iters) {
  __m512 a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm512_set1_ps(static_cast<float>(k));
  const __m512 m = _mm512_set1_ps(0.999999f);
  const __m512 c = _mm512_set1_ps(1e-6f);
  // Unrolled, so that the twelve chains stay in registers: as a loop over the array the
  // compiler keeps them in memory, and every multiply-add then waits for a store and a load.
  for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm512_fmadd_ps(a[k], m, c);
  }
  __m512 sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm512_add_ps(sum, a[k]);
  float lanes[16];
  _mm512_storeu_ps(lanes, sum);
  volatile float keep = lanes[0];
  (void)keep;
  return 2.0 * 16 * 12 * static_cast<double>(iters);
}

__attribute__((target("avx2,fma"))) double fma_loop_avx2(std::int64_t iters) {
  __m256 a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm256_set1_ps(static_cast<float>(k));
  const __m256 m = _mm256_set1_ps(0.999999f);
  const __m256 c = _mm256_set1_ps(1e-6f);
  // Unrolled, so that the twelve chains stay in registers: as a loop over the array the
  // compiler keeps them in memory, and every multiply-add then waits for a store and a load.
  for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm256_fmadd_ps(a[k], m, c);
  }
  __m256 sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm256_add_ps(sum, a[k]);
  float lanes[8];
  _mm256_storeu_ps(lanes, sum);
  volatile float keep = lanes[0];
  (void)keep;
  return 2.0 * 8 * 12 * static_cast<double>(iters);
}

double fma_loop_scalar(std::int64_t iters) {
  float a[8];
  for (int k = 0; k < 8; ++k) a[k] = static_cast<float>(k);
  for (std::int64_t i = 0; i < iters; ++i)
    for (float& v : a) v = std::fma(v, 0.999999f, 1e-6f);
  volatile float keep = a[0] + a[7];
  (void)keep;
  return 2.0 * 8 * static_cast<double>(iters);
}

// The FMA peak of `threads` threads each running the widest loop; the best of three.
Rate fma_peak(int threads) {
  double (*loop)(std::int64_t) = fma_loop_scalar;
  g_peak_isa = "scalar";
  if (__builtin_cpu_supports("avx512f")) {
    loop = fma_loop_avx512;
    g_peak_isa = "AVX-512";
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    loop = fma_loop_avx2;
    g_peak_isa = "AVX2";
  }
  constexpr std::int64_t kIters = 20'000'000;
  ThreadPool pool(threads);
  Rate best;
  for (int run = 0; run < 3; ++run) {
    std::vector<double> flop(static_cast<std::size_t>(threads));
    const Timer timer{threads};
    pool.run(threads, [&](std::int64_t t) { flop[static_cast<std::size_t>(t)] = loop(kIters); });
    double total = 0;
    for (double f : flop) total += f;
    best = best_of(best, timer.rate(total));
  }
  return best;
}

void measure_limits(const std::vector<int>& threads) {
  std::printf("machine limits (kernels: %s):\n", kernels().name);
  for (int n : threads) {
    g_bandwidth[n] = read_bandwidth(n);
    g_peak[n] = fma_peak(n);
    std::printf(
        "  threads %2d: read bandwidth %.1f GB/s, %s FMA peak %.1f GFLOP/s (over CPU time: "
        "%.1f GB/s, %.1f GFLOP/s)\n",
        n, g_bandwidth[n].wall / 1e9, g_peak_isa, g_peak[n].wall / 1e9, g_bandwidth[n].cpu / 1e9,
        g_peak[n].cpu / 1e9);
    std::fflush(stdout);
  }
}

std::int64_t matrix_bytes(const WeightMatrix& w) {
  return w.rows * static_cast<std::int64_t>(w.row_bytes);
}

std::int64_t vector_bytes(const Matrix& m) {
  return static_cast<std::int64_t>(m.size() * sizeof(float));
}

// What one decoder step reads: every weight of the text decoder (the token embedding for the
// logits too), the window's cross-attention keys and values, and `past` cached tokens.
double step_bytes(const DecoderWeights& w, std::int64_t n_audio_ctx, double past) {
  double bytes = static_cast<double>(matrix_bytes(w.token_embedding)) +
                 static_cast<double>(w.n_state) * sizeof(float) * 3;
  for (const auto& l : w.layers) {
    for (const WeightMatrix* m :
         {&l.attn_q, &l.attn_k, &l.attn_v, &l.attn_out, &l.cross_q, &l.cross_out, &l.mlp0, &l.mlp2})
      bytes += static_cast<double>(matrix_bytes(*m));
    for (const Matrix* v : {&l.attn_ln_w, &l.attn_ln_b, &l.cross_ln_w, &l.cross_ln_b, &l.mlp_ln_w,
                            &l.mlp_ln_b, &l.attn_q_b, &l.attn_v_b, &l.attn_out_b, &l.cross_q_b,
                            &l.cross_out_b, &l.mlp0_b, &l.mlp2_b})
      bytes += static_cast<double>(vector_bytes(*v));
    bytes += 2.0 * 2 * static_cast<double>(w.n_state) * (static_cast<double>(n_audio_ctx) + past);
  }
  return bytes;
}

// Multiply-adds of one 30 s encoder window, two flop each.
double encoder_flop(const WhisperHparams& h) {
  const double state = h.n_audio_state;
  const double ctx = h.n_audio_ctx;
  const double convs = h.n_mels * 3.0 * state * 2 * ctx + state * 3.0 * state * ctx;
  const double layer = ctx * (4 * state * state + 8 * state * state) + 2 * ctx * ctx * state;
  return 2 * (convs + h.n_audio_layer * layer);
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

int run_model(const std::filesystem::path& file, const std::vector<int>& threads,
              double audio_seconds, const std::filesystem::path& steps_file,
              const std::string& label) {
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
  const auto audio = speechlike(audio_seconds);
  auto mel = log_mel_spectrogram(audio, model.mel_filters(), 8);
  if (!mel) return 1;
  const auto weights = DecoderWeights::from(model);
  const auto& v = (*ctx)->vocab();
  for (int n : threads) {
    {
      ThreadPool pool(n);
      const double flop = encoder_flop(model.hparams());
      const Timer enc_timer{n};
      auto enc = encode(model, *mel, 0, &pool);
      const Rate enc_rate = enc_timer.rate(flop);
      if (!enc) return 1;
      const CrossCache cross = compute_cross_cache(pool, weights, *enc);
      constexpr int kSteps = 32;
      const double bytes = step_bytes(weights, cross.n_ctx, 3 + kSteps / 2.0);
      // The best of three runs of the same steps, as for the limits.
      Rate step_rate;
      for (int run = 0; run < 3; ++run) {
        SelfCache cache;
        const std::int32_t prompt[] = {v.token_sot, v.language_token(0), v.token_transcribe};
        if (!decode_tokens(pool, weights, cross, cache, prompt, true)) return 1;
        const Timer step_timer{n};
        for (int i = 0; i < kSteps; ++i) {
          const std::int32_t token = 1000 + i;
          if (!decode_tokens(pool, weights, cross, cache, std::span(&token, 1), true)) return 1;
        }
        step_rate = best_of(step_rate, step_timer.rate(bytes * kSteps));
      }
      const double step_ms = bytes / step_rate.wall * 1000;
      std::printf(
          "  threads %2d: encoder %.3f s/window (%.1f GFLOP/s, %.0f %% of the FMA peak), "
          "decoder %.2f ms/token (%.1f MB read, %.1f GB/s, %.0f %% of the read bandwidth); "
          "over CPU time: encoder %.0f %%, decoder %.0f %%\n",
          n, flop / enc_rate.wall, enc_rate.wall / 1e9, 100 * enc_rate.wall / g_peak[n].wall,
          step_ms, bytes / 1e6, step_rate.wall / 1e9, 100 * step_rate.wall / g_bandwidth[n].wall,
          100 * enc_rate.cpu / g_peak[n].cpu, 100 * step_rate.cpu / g_bandwidth[n].cpu);
      std::ofstream(steps_file, std::ios::app) << label << " " << n << " " << step_ms << "\n";
    }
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
    std::printf("  threads %2d: %.0f s audio in %.2f s (RTF %.4f, %zu segments, %zu tokens)\n", n,
                audio_seconds, full_s, full_s / audio_seconds, (*state)->segments().size(), tokens);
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

// A q5_0 file holds about a third of the bytes of an f16 one, so its step should be faster.
void print_step_comparison(const std::filesystem::path& steps_file) {
  std::map<std::pair<std::string, int>, std::map<std::string, double>> steps;
  std::ifstream in(steps_file);
  for (std::string model, format; in >> model >> format;) {
    int n = 0;
    double ms = 0;
    in >> n >> ms;
    steps[{model, n}][format] = ms;
  }
  for (const auto& [key, by_format] : steps) {
    const auto f16 = by_format.find("f16");
    const auto q5 = by_format.find("q5_0");
    if (f16 == by_format.end() || q5 == by_format.end()) continue;
    std::printf("%s, threads %2d: q5_0 step %.2f ms, f16 step %.2f ms: q5_0 %s\n",
                key.first.c_str(), key.second, q5->second, f16->second,
                q5->second < f16->second ? "faster" : "NOT faster");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto models = split(argc > 1 ? argv[1] : "tiny,base,small");
  const auto formats = split(argc > 2 ? argv[2] : "f16,q5_0");
  std::vector<int> threads;
  for (const auto& t : split(argc > 3 ? argv[3] : "1,4,8")) threads.push_back(std::atoi(t.c_str()));
  const double audio_seconds = argc > 4 ? std::atof(argv[4]) : 60.0;
  char pattern[] = "/tmp/whisper-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto steps_file = dir / "steps.txt";
  measure_limits(threads);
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
      if (child == 0)
        _exit(run_model(out / "model.bin", threads, audio_seconds, steps_file,
                        std::string(d.name) + " " + format));
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
      std::filesystem::remove_all(out);
    }
  }
  print_step_comparison(steps_file);
  std::filesystem::remove_all(dir);
  return status_all;
}
