// Prints what the CPU Whisper engine costs with the real dimensions of tiny, base, small,
// large-v3-turbo and large-v3 in f16 and q5_0: load time, one 30 s encoder window, one decoder
// step, the real-time factor of a recording when its length is given, and peak memory against the
// file size. Weights are random (made by scripts/make_ggml_whisper.py), so the figures measure
// cost, not accuracy; each model runs in a child process so that its peak memory is its own.
//
// First it measures the machine's limits in the same run: the memory read bandwidth (a streaming
// read of a buffer far larger than the caches), the FMA peak (a register-only loop at the widest
// vector width the processor has), the 8-bit dot product peak (its widest byte product: AVX2's
// vpmaddubsw, AVX-VNNI's or AVX-512 VNNI's vpdpbusd) and, where the processor has AMX, the tile
// peak, at each thread count. The encoder is then given as a fraction of the peaks of the units
// its products ran on (a quantised model's layer products on the 8-bit unit, the rest on the FMA
// unit) and the decoder step (bytes of weights and caches read per token over its time) as a
// fraction of the read bandwidth, at the same thread count. A quantised model's encoder also runs
// on the f32 path (weights converted to f32, as TOLVANMERE_WHISPER_PRODUCTS=f32 chooses) for the
// comparison.
//
// Encoder and step are medians of several runs (WHISPER_BENCH_RUNS, 3 unless set) with the
// thread counts interleaved, printed with their spread (slowest minus fastest over the median),
// the machine's load and cores, and what the thread pool counted. The speed-up from four to eight
// threads is checked against its targets on the machine as it is; then, with four busy processes
// beside the engine on the same processors, the engine's own choice of threads (the processors
// this process may use) must be at least as fast as four.
//
//   build/bin/whisper_bench [models=tiny,base,small,turbo (or medium, large-v3)]
//                           [formats=f16,q5_0 (or q5_1, ...; small-q5_1 and the like for one)]
//                           [threads=1,4,8]
//                           [audio seconds of a whole recording to decode]
#include <immintrin.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.hpp"
#include "stt/whisper/decoder.hpp"
#include "stt/whisper/encoder.hpp"
#include "stt/whisper/kernel_sets.hpp"
#include "stt/whisper/mel.hpp"
#include "stt/whisper/tensor_ops.hpp"
#include "stt/whisper/whisper.hpp"
#include "stt/whisper/work_times.hpp"
#include "stt/whisper_policy.hpp"
#include "util/processors.hpp"

using namespace tolvanmere::stt::whisper;
using Clock = std::chrono::steady_clock;

namespace {

struct Dims {
  const char* name;
  int state, heads, audio_layers, text_layers, mels, vocab;
};
// large-v3-turbo is large-v3's encoder with four decoder layers: the model users run most, and
// large-v3 the largest they run.
constexpr Dims kModels[] = {
    {"tiny", 384, 6, 4, 4, 80, 51865},      {"base", 512, 8, 6, 6, 80, 51865},
    {"small", 768, 12, 12, 12, 80, 51865},  {"medium", 1024, 16, 24, 24, 80, 51865},
    {"turbo", 1280, 20, 32, 4, 128, 51866}, {"large-v3", 1280, 20, 32, 32, 128, 51866}};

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
  // The median round's rate over the wall time: near the best when the machine gave the threads
  // their cores in every round, far below it when it did so only now and then.
  double median_wall = 0;
};

Rate best_of(Rate a, Rate b) {
  return {std::max(a.wall, b.wall), std::max(a.cpu, b.cpu)};
}

// The machine's limits by thread count, measured before any model runs.
std::map<int, Rate> g_bandwidth;  // bytes per second
std::map<int, Rate> g_peak;       // flop per second
std::map<int, Rate> g_peak8;      // 8-bit operations (two a byte product) per second
std::map<int, Rate> g_tile_peak;  // the same on the tiles, where there are any
const char* g_peak_isa = "scalar";
const char* g_peak8_unit = "none";
double g_one_thread8 = 0;  // one thread's 8-bit peak, before any replacement

// Runs work(t) on `threads` threads of its own that start together (a barrier): timed from the
// first one's start to the last one's end, so that neither the pool's wake-ups nor the main
// thread's count, only the threads' work side by side. The best of `rounds` rounds.
template <class Work>
Rate together(int threads, double amount, Work work, int rounds = 5) {
  Rate best;
  std::vector<double> walls;
  for (int round = 0; round < rounds; ++round) {
    std::barrier start(threads);
    std::vector<Clock::time_point> began(static_cast<std::size_t>(threads));
    std::vector<Clock::time_point> ended(began.size());
    std::vector<double> cpu(began.size());
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        const auto i = static_cast<std::size_t>(t);
        start.arrive_and_wait();
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        began[i] = Clock::now();
        work(t);
        ended[i] = Clock::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        cpu[i] = static_cast<double>(c1.tv_sec - c0.tv_sec) +
                 static_cast<double>(c1.tv_nsec - c0.tv_nsec) * 1e-9;
      });
    for (auto& thread : team) thread.join();
    const double wall =
        std::chrono::duration<double>(*std::max_element(ended.begin(), ended.end()) -
                                      *std::min_element(began.begin(), began.end()))
            .count();
    double cpu_sum = 0;
    for (double c : cpu) cpu_sum += c;
    best = best_of(best, {amount / wall, amount / (cpu_sum / threads)});
    walls.push_back(amount / wall);
  }
  std::sort(walls.begin(), walls.end());
  best.median_wall = walls[walls.size() / 2];
  return best;
}

// A streaming read of 1 GiB split among the threads.
Rate read_bandwidth(int threads) {
  std::vector<float> buffer(std::size_t{1} << 28, 1.0f);
  const auto n = static_cast<std::int64_t>(buffer.size());
  std::vector<float> sink(static_cast<std::size_t>(threads));
  return together(threads, static_cast<double>(n) * sizeof(float), [&](int t) {
    const std::int64_t begin = n * t / threads;
    const std::int64_t end = n * (t + 1) / threads;
    sink[static_cast<std::size_t>(t)] = max_f32(buffer.data() + begin, end - begin);
  });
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

// Independent chains of the widest byte product; returns the operations done, two a byte product.
// Every chain is summed at the end: a chain whose result goes unused is not computed at all, and
// the loop would then count work it never did. On AVX2 the byte products' pairs are added in 16
// bits (vpmaddubsw, vpaddw), the fastest way to sum them and the way the engine's products sum
// four groups of them; ten chains cover the latency, named one by one because as an array the
// compiler keeps some of them in memory.
__attribute__((target("avx2"), always_inline)) inline void word_step(__m256i& a, __m256i y) {
  a = _mm256_add_epi16(a, _mm256_maddubs_epi16(a, y));
}

__attribute__((target("avx2"))) double dot8_loop_avx2(std::int64_t iters) {
  __m256i a0 = _mm256_set1_epi32(0), a1 = _mm256_set1_epi32(1), a2 = _mm256_set1_epi32(2),
          a3 = _mm256_set1_epi32(3), a4 = _mm256_set1_epi32(4), a5 = _mm256_set1_epi32(5),
          a6 = _mm256_set1_epi32(6), a7 = _mm256_set1_epi32(7), a8 = _mm256_set1_epi32(8),
          a9 = _mm256_set1_epi32(9);
  const __m256i y = _mm256_set1_epi8(-2);
  for (std::int64_t i = 0; i < iters; ++i) {
    word_step(a0, y);
    word_step(a1, y);
    word_step(a2, y);
    word_step(a3, y);
    word_step(a4, y);
    word_step(a5, y);
    word_step(a6, y);
    word_step(a7, y);
    word_step(a8, y);
    word_step(a9, y);
  }
  const __m256i sum = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_add_epi16(a0, a1), _mm256_add_epi16(a2, a3)),
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a4, a5), _mm256_add_epi16(a6, a7)),
                       _mm256_add_epi16(a8, a9)));
  volatile int keep = _mm256_extract_epi32(sum, 0);
  (void)keep;
  return 2.0 * 32 * 10 * static_cast<double>(iters);
}

__attribute__((target("avx2,avxvnni"))) double dot8_loop_avx_vnni(std::int64_t iters) {
  __m256i a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm256_set1_epi32(k);
  const __m256i x = _mm256_set1_epi8(3), y = _mm256_set1_epi8(-2);
  for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm256_dpbusd_avx_epi32(a[k], x, y);
  }
  __m256i sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm256_add_epi32(sum, a[k]);
  volatile int keep = _mm256_extract_epi32(sum, 0);
  (void)keep;
  return 2.0 * 32 * 12 * static_cast<double>(iters);
}

__attribute__((target("avx512f,avx512vnni"))) double dot8_loop_avx512_vnni(std::int64_t iters) {
  __m512i a[12];
  for (int k = 0; k < 12; ++k) a[k] = _mm512_set1_epi32(k);
  const __m512i x = _mm512_set1_epi8(3), y = _mm512_set1_epi8(-2);
  for (std::int64_t i = 0; i < iters; ++i) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm512_dpbusd_epi32(a[k], x, y);
  }
  __m512i sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm512_add_epi32(sum, a[k]);
  alignas(64) int lanes[16];
  _mm512_store_si512(lanes, sum);
  volatile int keep = lanes[0];
  (void)keep;
  return 2.0 * 64 * 12 * static_cast<double>(iters);
}

// Four tile products (16 x 16 outputs, 64 byte products each) a round, on the tiles the engine's
// tile set was granted; each thread loads the configuration first.
__attribute__((target("amx-tile,amx-int8"))) double tile_loop(std::int64_t iters) {
  struct alignas(64) {
    std::uint8_t palette = 1, start = 0, reserved[14] = {};
    std::uint16_t colsb[16] = {64, 64, 64, 64, 64, 64, 64, 64};
    std::uint8_t rows[16] = {16, 16, 16, 16, 16, 16, 16, 16};
  } config;
  _tile_loadconfig(&config);
  alignas(64) static std::int8_t data[16 * 64] = {};
  _tile_loadd(4, data, 64);
  _tile_loadd(5, data, 64);
  _tile_loadd(6, data, 64);
  _tile_loadd(7, data, 64);
  _tile_zero(0);
  _tile_zero(1);
  _tile_zero(2);
  _tile_zero(3);
  for (std::int64_t i = 0; i < iters; ++i) {
    _tile_dpbssd(0, 4, 6);
    _tile_dpbssd(1, 4, 7);
    _tile_dpbssd(2, 5, 6);
    _tile_dpbssd(3, 5, 7);
  }
  alignas(64) std::int32_t out[16 * 16];
  _tile_stored(0, out, 64);
  _tile_release();
  volatile int keep = out[0];
  (void)keep;
  return 2.0 * 16 * 16 * 64 * 4 * static_cast<double>(iters);
}

// Rounds of the peak loops, each a few tens of milliseconds: on a busy machine a round that
// shares its processor measures less than the unit can do, and a peak is the most it does.
constexpr int kPeakRounds = 15;

// The 8-bit dot product peak of `threads` threads on the unit the engine's products use.
Rate dot8_peak(int threads, int rounds = kPeakRounds) {
  double (*loop)(std::int64_t) = nullptr;
  if (avx512_vnni_kernels()) {
    loop = dot8_loop_avx512_vnni;
    g_peak8_unit = "AVX-512 VNNI vpdpbusd";
  } else if (avx_vnni_kernels()) {
    loop = dot8_loop_avx_vnni;
    g_peak8_unit = "AVX-VNNI vpdpbusd";
  } else if (avx2_kernels()) {
    loop = dot8_loop_avx2;
    g_peak8_unit = "AVX2 vpmaddubsw + vpaddw";
  }
  if (!loop) return {};
  constexpr std::int64_t kIters = 20'000'000;
  const double ops = loop(1) * static_cast<double>(kIters) * threads;
  return together(
      threads, ops, [&](int) { loop(kIters); }, rounds);
}

Rate tile_peak(int threads, int rounds = 5) {
  if (!amx_kernels()) return {};
  constexpr std::int64_t kIters = 2'000'000;
  const double ops = 2.0 * 16 * 16 * 64 * 4 * static_cast<double>(kIters) * threads;
  return together(
      threads, ops, [&](int) { tile_loop(kIters); }, rounds);
}

// The unit the products on 8-bit activations run on with this processor's kernels.
const char* eight_bit_unit() {
  const std::string set = kernels().name;
  if (set == "amx") return "AMX tiles";
  if (set == "avx512-vnni") return "AVX-512 VNNI";
  if (set == "avx-vnni") return "AVX-VNNI";
  if (set == "avx2" || set == "avx512") return "AVX2 byte products";
  return "scalar integers";
}

// The FMA peak of `threads` threads each running the widest loop.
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
  const double per_iteration = loop(1);  // the flop of one round of the chains
  const double flop = per_iteration * static_cast<double>(kIters) * threads;
  return together(
      threads, flop, [&](int) { loop(kIters); }, kPeakRounds);
}

// The processor class the figures belong to: its name and family as the kernel reports them, and
// the vector instructions the engine chooses its kernels by.
std::string processor_class() {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(in, line) && !line.empty();) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  std::string isa;
  const std::string flags = " " + fields["flags"] + " ";
  for (const char* f : {"avx2", "fma", "f16c", "avx512f", "avx512_vnni"})
    if (flags.find(std::string(" ") + f + " ") != std::string::npos)
      isa += std::string(isa.empty() ? "" : " ") + f;
  return fields["model name"] + " (family " + fields["cpu family"] + ", model " + fields["model"] +
         "), " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors; " +
         (isa.empty() ? "no vector extensions" : isa) + "; kernels " + kernels().name;
}

// Below this share of n times one thread's peak, the peak loop on n threads says that the
// machine did not give the threads their cores, not what they can do.
constexpr double kPeakScaling = 0.85;

void measure_limits(const std::vector<int>& threads) {
  std::printf("processor class: %s\n", processor_class().c_str());
  std::printf("machine limits (kernels: %s):\n", kernels().name);
  // One thread's peak is the yardstick of the others, measured once.
  const Rate one_thread = fma_peak(1);
  const double one = one_thread.wall;
  const Rate one_thread8 = dot8_peak(1);
  const double one8 = one_thread8.wall;
  g_one_thread8 = one8;
  std::map<int, double> measured;
  for (int n : threads) {
    g_bandwidth[n] = read_bandwidth(n);
    g_peak[n] = n == 1 ? one_thread : fma_peak(n);
    g_peak8[n] = n == 1 ? one_thread8 : dot8_peak(n);
    g_tile_peak[n] = tile_peak(n);
    std::printf(
        "  threads %2d: read bandwidth %.1f GB/s, %s FMA peak %.1f GFLOP/s (median round %.1f; "
        "over CPU time: %.1f GB/s, %.1f GFLOP/s), 8-bit dot product peak (%s) %.1f GOP/s "
        "(median round %.1f)",
        n, g_bandwidth[n].wall / 1e9, g_peak_isa, g_peak[n].wall / 1e9, g_peak[n].median_wall / 1e9,
        g_bandwidth[n].cpu / 1e9, g_peak[n].cpu / 1e9, g_peak8_unit, g_peak8[n].wall / 1e9,
        g_peak8[n].median_wall / 1e9);
    if (amx_kernels())
      std::printf(", AMX tile peak %.1f TOP/s\n", g_tile_peak[n].wall / 1e12);
    else
      std::printf(", no AMX tiles\n");
    measured[n] = g_peak[n].wall;
    // A share measured against a peak the machine withheld would look better than it is: the
    // encoder is then held to n times one thread's peak, which is stricter.
    if (n > 1 && g_peak[n].wall < kPeakScaling * n * one) {
      std::printf(
          "              the peak loop ran at %.0f %% of %d times one thread's %.1f GFLOP/s (the "
          "machine was busy): the encoder's share at %d threads is of %.1f GFLOP/s\n",
          100 * g_peak[n].wall / (n * one), n, one / 1e9, n, n * one / 1e9);
      g_peak[n].wall = n * one;
    }
    // The same for the 8-bit unit's peak.
    if (n > 1 && g_peak8[n].wall < kPeakScaling * n * one8) {
      std::printf(
          "              the 8-bit peak loop ran at %.0f %% of %d times one thread's %.1f GOP/s "
          "(its median round at %.0f %%): the 8-bit share at %d threads is of %.1f GOP/s\n",
          100 * g_peak8[n].wall / (n * one8), n, one8 / 1e9,
          100 * g_peak8[n].median_wall / (n * one8), n, n * one8 / 1e9);
      g_peak8[n].wall = n * one8;
    }
    std::fflush(stdout);
  }
  if (g_peak.contains(4) && g_peak.contains(8))
    std::printf("  4 -> 8 threads: FMA peak %.2fx, read bandwidth %.2fx\n",
                measured[8] / measured[4], g_bandwidth[8].wall / g_bandwidth[4].wall);
}

std::int64_t matrix_bytes(const WeightMatrix& w) {
  return w.rows * static_cast<std::int64_t>(w.row_bytes);
}

std::int64_t vector_bytes(const Matrix& m) {
  return static_cast<std::int64_t>(m.size() * sizeof(float));
}

// What one decoder step reads, in its three parts: the token embedding for the logits (in the
// model's own format), the layers' weights, and the caches (the window's cross-attention keys
// and values and `past` cached tokens, in halves).
struct StepBytes {
  double logits = 0, layers = 0, caches = 0;
  double total() const { return logits + layers + caches; }
};

StepBytes step_bytes(const DecoderWeights& w, std::int64_t n_audio_ctx, double past) {
  StepBytes bytes;
  bytes.logits = static_cast<double>(matrix_bytes(w.token_embedding));
  bytes.layers = static_cast<double>(w.n_state) * sizeof(float) * 3;
  for (const auto& l : w.layers) {
    for (const WeightMatrix* m :
         {&l.attn_q, &l.attn_k, &l.attn_v, &l.attn_out, &l.cross_q, &l.cross_out, &l.mlp0, &l.mlp2})
      bytes.layers += static_cast<double>(matrix_bytes(*m));
    for (const Matrix* v : {&l.attn_ln_w, &l.attn_ln_b, &l.cross_ln_w, &l.cross_ln_b, &l.mlp_ln_w,
                            &l.mlp_ln_b, &l.attn_q_b, &l.attn_v_b, &l.attn_out_b, &l.cross_q_b,
                            &l.cross_out_b, &l.mlp0_b, &l.mlp2_b})
      bytes.layers += static_cast<double>(vector_bytes(*v));
    bytes.caches +=
        2.0 * 2 * static_cast<double>(w.n_state) * (static_cast<double>(n_audio_ctx) + past);
  }
  return bytes;
}

// Of those, the layers' products (queries, keys, values, output, MLP): the ones a quantised
// model runs on 8-bit activations.
double layer_product_flop(const WhisperHparams& h) {
  const double state = h.n_audio_state;
  return 2.0 * h.n_audio_layer * h.n_audio_ctx * 12 * state * state;
}

// Whether this model's encoder layers run on 8-bit activations.
bool eight_bit_layers(const WhisperModelFile& model) {
  const TensorView* w = model.find("encoder.blocks.0.mlp.0.weight");
  return w && takes_q8_panels(w->type, w->ne[0]);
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

// The machine beside a figure: its load average over the last minute, its cores, and the share
// of its processor time the host held back (steal) since `since`.
struct CpuTimes {
  double busy = 0, total = 0, steal = 0;
};

CpuTimes cpu_times() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  CpuTimes t;
  for (int field = 0; field < 8; ++field) {
    double v = 0;
    in >> v;
    t.total += v;
    if (field != 3 && field != 4) t.busy += v;
    if (field == 7) t.steal = v;
  }
  return t;
}

std::string machine_state(const CpuTimes& since) {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const CpuTimes now = cpu_times();
  const double total = std::max(1.0, now.total - since.total);
  char text[160];
  std::snprintf(text, sizeof text, "load %.1f, %ld cores, %.0f %% busy, %.0f %% stolen", load[0],
                sysconf(_SC_NPROCESSORS_ONLN), 100 * (now.busy - since.busy) / total,
                100 * (now.steal - since.steal) / total);
  return text;
}

// Processes that each keep a core busy, as a browser and a call would, while the engine runs;
// started by fork and stopped by their PIDs.
class BusyProcesses {
 public:
  explicit BusyProcesses(int n) {
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // A session of its own, as another program's: the scheduler shares the processors
        // between sessions before it shares them between the threads of one.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (std::uint64_t spin = 0;; ++spin) asm volatile("" : "+r"(spin));
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

constexpr int kBusyProcesses = 4;
constexpr int kSteps = 32;
constexpr double kEncoderTarget = 1.6;
constexpr double kStepTarget = 1.4;
constexpr double kBusyTarget = 1.0;
// The encoder window's share of the FMA peak, for the models that have that target, and a
// quantised encoder's share of its units' peaks (of the tiles' where there are any).
constexpr double kPeakTarget = 0.55;
constexpr double kTilePeakTarget = 0.25;
// The decoder step reads its weights once a token, so at 4 and 8 threads it should stream them
// near the machine's read bandwidth.
constexpr double kStepShareTarget = 0.80;
bool has_peak_target(const std::string& label) {
  return label.rfind("base", 0) == 0 || label.rfind("small", 0) == 0 ||
         label.find(" q") != std::string::npos;
}
// A quantised turbo window at 8 threads against the f32 path's, on VNNI hosts and with tiles.
constexpr double kF32RatioTarget = 0.4;
constexpr double kF32RatioTileTarget = 0.15;

ThreadPool::Counters minus(const ThreadPool::Counters& a, const ThreadPool::Counters& b) {
  return {a.loops - b.loops,     a.tasks - b.tasks,     a.caller_tasks - b.caller_tasks,
          a.wait_ns - b.wait_ns, a.spin_ns - b.spin_ns, a.wakes - b.wakes,
          a.sleeps - b.sleeps,   a.phases - b.phases,   a.barrier_ns - b.barrier_ns};
}

void add(ThreadPool::Counters& to, const ThreadPool::Counters& c) {
  to.loops += c.loops;
  to.tasks += c.tasks;
  to.caller_tasks += c.caller_tasks;
  to.wait_ns += c.wait_ns;
  to.spin_ns += c.spin_ns;
  to.wakes += c.wakes;
  to.sleeps += c.sleeps;
  to.phases += c.phases;
  to.barrier_ns += c.barrier_ns;
}

// One thread count's runs: encoder seconds per window, decoder milliseconds per step, and what
// the pool counted over them.
struct Figures {
  std::vector<double> encoder_s, step_ms;
  // The three-token prompt that starts a window without text before it, in one call.
  std::vector<double> prompt_ms;
  // Processor time of the whole process over the same runs: the work and what the pool spent
  // spinning and yielding beside it.
  std::vector<double> encoder_cpu_s, step_cpu_ms;
  ThreadPool::Counters encoder_pool, step_pool;
  // The threads' time by kind of work (zero unless the work is timed).
  WorkTimes encoder_work{}, step_work{};
};

WorkTimes since(const WorkTimes& before) {
  WorkTimes now = work_times();
  for (std::size_t k = 0; k < kWorkKinds; ++k) now[k] -= before[k];
  return now;
}

void add(WorkTimes& to, const WorkTimes& w) {
  for (std::size_t k = 0; k < kWorkKinds; ++k) to[k] += w[k];
}

struct Sample {
  double median = 0, min = 0, max = 0;
  double spread() const { return median > 0 ? (max - min) / median : 0; }
};

Sample sample_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

struct Bench {
  const WhisperModelFile& model;
  const MelSpectrogram& mel;
  const DecoderWeights& weights;
  const WhisperVocab& vocab;
  std::map<int, std::unique_ptr<ThreadPool>> pools;
  std::map<int, CrossCache> cross;
  EncoderScratch scratch;  // kept between windows, as a decoding state keeps it

  ThreadPool& pool(int n) {
    auto& p = pools[n];
    if (!p) p = std::make_unique<ThreadPool>(n);
    return *p;
  }

  // One encoder window and kSteps decoder steps after a three-token prompt on `n` threads.
  bool run_once(int n, Figures& f) {
    ThreadPool& p = pool(n);
    auto c0 = p.counters();
    auto w0 = work_times();
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    auto enc = encode(model, mel, 0, &p, &scratch);
    if (!enc) return false;
    f.encoder_s.push_back(seconds_since(t0));
    f.encoder_cpu_s.push_back(cpu_seconds() - cpu0);
    add(f.encoder_pool, minus(p.counters(), c0));
    add(f.encoder_work, since(w0));
    if (!cross.contains(n)) cross.emplace(n, compute_cross_cache(p, weights, *enc));
    SelfCache cache;
    const std::int32_t prompt[] = {vocab.token_sot, vocab.language_token(0),
                                   vocab.token_transcribe};
    t0 = Clock::now();
    if (!decode_tokens(p, weights, cross.at(n), cache, prompt, true)) return false;
    f.prompt_ms.push_back(seconds_since(t0) * 1000);
    c0 = p.counters();
    w0 = work_times();
    cpu0 = cpu_seconds();
    t0 = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
      const std::int32_t token = 1000 + i;
      if (!decode_tokens(p, weights, cross.at(n), cache, std::span(&token, 1), true)) return false;
    }
    f.step_ms.push_back(seconds_since(t0) * 1000 / kSteps);
    f.step_cpu_ms.push_back((cpu_seconds() - cpu0) * 1000 / kSteps);
    add(f.step_pool, minus(p.counters(), c0));
    add(f.step_work, since(w0));
    return true;
  }

  // The window on the f32 path (weights converted to f32 for every product) at each thread count
  // measured, against the 8-bit one's median there; returns the summary's lines.
  std::string f32_comparison(const std::map<int, Figures>& eight_bit, const std::string& label,
                             int runs) {
    std::string lines;
    for (const auto& [n, f] : eight_bit) {
      const std::string line = f32_comparison(eight_bit, label, runs, n);
      if (!line.empty()) lines += (lines.empty() ? "" : "; ") + line;
    }
    return lines;
  }

  std::string f32_comparison(const std::map<int, Figures>& eight_bit, const std::string& label,
                             int runs, int n) {
    set_eight_bit_products(false);
    std::vector<double> f32_s;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      if (!encode(model, mel, 0, &pool(n), &scratch)) break;
      f32_s.push_back(seconds_since(t0));
    }
    set_eight_bit_products(true);
    if (f32_s.empty()) return {};
    const double f32 = sample_of(f32_s).median;
    const double ratio = sample_of(eight_bit.at(n).encoder_s).median / f32;
    char text[300];
    const bool tiles = amx_kernels() != nullptr;
    const bool vnni = avx512_vnni_kernels() != nullptr;
    const double target = tiles ? kF32RatioTileTarget : kF32RatioTarget;
    const bool targeted = label.rfind("turbo q5_0", 0) == 0 && n == 8 && (tiles || vnni);
    char verdict[80];
    std::snprintf(verdict, sizeof verdict, "target %.2fx: %s", target,
                  tolvanmere::bench::verdict(ratio <= target));
    std::snprintf(text, sizeof text,
                  "threads %d: encoder on 8-bit activations %.3f s/window, on the f32 path %.3f "
                  "s: %.2fx (%s)",
                  n, sample_of(eight_bit.at(n).encoder_s).median, f32, ratio,
                  targeted        ? verdict
                  : vnni || tiles ? "the target is turbo q5_0's at 8 threads"
                                  : "the 0.4x target is for AVX-512 VNNI hosts: this one has none");
    std::printf("  %s\n", text);
    return text;
  }

  // The layer products alone at each thread count: the first layer's six matrices, packed once,
  // times a window's rows of inputs (quantised in the products, as the encoder's are), the best
  // of `runs` rounds. Apart from the attention and the packing, this is the 8-bit products' own
  // share of the 8-bit peak; returns the summary's lines.
  std::string products_alone(const std::vector<int>& threads, int runs) {
    const auto& h = model.hparams();
    const std::int64_t n = h.n_audio_ctx;
    const std::int64_t state = h.n_audio_state;
    const char* names[] = {"attn.query", "attn.key", "attn.value", "attn.out", "mlp.0", "mlp.2"};
    std::vector<WeightMatrix> w;
    for (const char* name : names)
      w.push_back(
          WeightMatrix::of(*model.find(std::string("encoder.blocks.0.") + name + ".weight")));
    std::vector<ConvertedWeights> packed(w.size());
    std::vector<ConvertedWeights*> to;
    for (auto& c : packed) to.push_back(&c);
    convert_weights_each(pool(threads.front()), w, to);
    std::mt19937 rng(7);
    std::normal_distribution<float> value(0.0f, 1.0f);
    Matrix x(static_cast<std::size_t>(n * 4 * state)), y(x.size());
    for (float& v : x) v = value(rng);
    double ops = 0;
    for (const auto& c : packed) ops += 2.0 * static_cast<double>(n * c.rows * c.cols);
    std::string lines;
    const bool tiles = amx_kernels() != nullptr;
    const double one = tiles ? tile_peak(1).wall : g_one_thread8;
    for (int t : threads) {
      double best = 0;
      // The unit's own loop on as many threads between the rounds: what the machine gave that
      // many threads while the products ran, where the peak above may come from a round that
      // found it quieter.
      Rate beside;
      for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        for (const auto& c : packed) {
          const TallProduct p{&c, nullptr, y.data(), c.rows, {}};
          tall_products(pool(t), x.data(), n, std::span(&p, 1));
        }
        const double s = seconds_since(t0);
        best = r == 0 ? s : std::min(best, s);
        beside = best_of(beside, tiles ? tile_peak(t, 1) : dot8_peak(t, 1));
      }
      const double peak8 = tiles ? g_tile_peak.at(t).wall : g_peak8.at(t).wall;
      char text[400];
      std::snprintf(text, sizeof text,
                    "threads %d: one layer's products alone %.1f ms, %.0f GOP/s, %.0f %% of the "
                    "8-bit peak; the peak loop between the rounds %.0f GOP/s (%.0f %% of %d times "
                    "one thread's), the products %.0f %% of it",
                    t, best * 1000, ops / best / 1e9, 100 * ops / best / peak8, beside.wall / 1e9,
                    100 * beside.wall / (t * one), t, 100 * ops / best / beside.wall);
      std::printf("  %s\n", text);
      lines += (lines.empty() ? "" : "; ") + std::string(text);
    }
    return lines;
  }

  // `runs` rounds over the thread counts, so that a change in the machine's load touches every
  // thread count alike.
  bool phase(const std::vector<int>& threads, int runs, std::map<int, Figures>& out) {
    for (int r = 0; r < runs; ++r)
      for (int n : threads)
        if (!run_once(n, out[n])) return false;
    return true;
  }
};

// One line of where the threads' time went over `runs` runs of `wall_s` seconds in all on `n`
// threads: each kind of work (memory stalls inside a kind count as its time), the phases'
// barriers, the loops' waits and spinning, and the rest, per run in `unit`.
std::string work_summary(const WorkTimes& work, const ThreadPool::Counters& pool, double wall_s,
                         double runs, int n, double unit, const char* unit_name) {
  const double total = wall_s * n;
  std::string text;
  double counted = 0;
  const auto part = [&](std::string_view name, double s) {
    counted += s;
    char piece[160];
    std::snprintf(piece, sizeof piece, "%s%.*s %.2f %s (%.0f %%)", text.empty() ? "" : ", ",
                  static_cast<int>(name.size()), name.data(), s / runs * unit, unit_name,
                  100 * s / total);
    text += piece;
  };
  for (std::size_t k = 0; k < kWorkKinds; ++k)
    part(work_name(static_cast<Work>(k)), static_cast<double>(work[k]) * 1e-9);
  part("barriers", static_cast<double>(pool.barrier_ns) * 1e-9);
  part("loop waits and spinning", static_cast<double>(pool.wait_ns + pool.spin_ns) * 1e-9);
  const double rest = total - counted;
  counted = 0;
  part("the rest (threads left out of a narrowed loop, preempted, or between tasks)", rest);
  return text;
}

// One more round of each thread count with the work timed (timing costs two clock reads a task,
// so the figures above come from rounds without it): where the threads' time goes a window and a
// step.
bool print_work_times(Bench& bench, const std::vector<int>& threads) {
  std::map<int, Figures> timed;
  set_work_timing(true);
  const bool ran = bench.phase(threads, 1, timed);
  set_work_timing(false);
  if (!ran) return false;
  std::printf("  the threads' time by kind of work (one more round, timed):\n");
  for (const auto& [n, f] : timed) {
    const double enc = f.encoder_s.front();
    const double step = f.step_ms.front() / 1000;
    std::printf("  threads %2d: encoder window %.3f s, %.2f s of threads' time: %s\n", n, enc,
                enc * n, work_summary(f.encoder_work, f.encoder_pool, enc, 1, n, 1, "s").c_str());
    std::printf(
        "              decoder step %.2f ms, %.2f ms of threads' time: %s\n", step * 1000,
        step * 1000 * n,
        work_summary(f.step_work, f.step_pool, step * kSteps, kSteps, n, 1000, "ms").c_str());
  }
  return true;
}

// "caller waited 12 %, workers spun 30 %, 8 tasks and 0.5 sleeps a loop" over `wall_s` seconds.
std::string pool_summary(const ThreadPool::Counters& c, double wall_s, int threads) {
  if (c.loops == 0) return "no parallel loops";
  const double loops = static_cast<double>(c.loops);
  char text[200];
  std::snprintf(text, sizeof text,
                "caller waited %.0f %%, workers spun %.0f %%, %.1f tasks (%.0f %% the caller's), "
                "%.2f wake-ups and %.2f sleeps a loop",
                100 * static_cast<double>(c.wait_ns) * 1e-9 / wall_s,
                100 * static_cast<double>(c.spin_ns) * 1e-9 / (wall_s * (threads - 1)),
                static_cast<double>(c.tasks) / loops,
                100 * static_cast<double>(c.caller_tasks) / static_cast<double>(c.tasks),
                static_cast<double>(c.wakes) / loops, static_cast<double>(c.sleeps) / loops);
  return text;
}

// The read bandwidth measured again after a model's runs, the larger of the two kept: the
// machine's other work comes and goes, and a share of a bandwidth taken while it was busy would
// flatter the step.
// Measured in a process of its own, so that its buffer counts not in the model's peak memory.
Rate read_bandwidth_apart(int threads) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Rate r = read_bandwidth(threads);
    const bool sent = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Rate r;
  if (pid < 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

void remeasure_bandwidth(const std::vector<int>& threads) {
  for (int n : threads) {
    const Rate again = read_bandwidth_apart(n);
    std::printf(
        "  threads %2d: read bandwidth measured again %.1f GB/s (first %.1f GB/s; the larger "
        "serves)\n",
        n, again.wall / 1e9, g_bandwidth.at(n).wall / 1e9);
    if (again.wall > g_bandwidth.at(n).wall) g_bandwidth[n] = again;
  }
}

// Returns, for the closing summary, the encoder's share of the FMA peak at each thread count
// against its target (when `peak_target`) and the decoder step's share of the read bandwidth at 4
// and 8 threads against its own.
std::string print_figures(const std::map<int, Figures>& figures, const WhisperModelFile& model,
                          const DecoderWeights& weights, std::int64_t n_ctx, bool peak_target) {
  std::string shares;
  const double flop = encoder_flop(model.hparams());
  const StepBytes parts = step_bytes(weights, n_ctx, 3 + kSteps / 2.0);
  const double bytes = parts.total();
  std::printf(
      "  decoder step reads %.1f MB: logits (token embedding, %s) %.1f MB, layer weights %.1f "
      "MB, caches %.1f MB\n",
      bytes / 1e6, std::string(ggml_type_name(weights.token_embedding.type)).c_str(),
      parts.logits / 1e6, parts.layers / 1e6, parts.caches / 1e6);
  for (const auto& [n, f] : figures) {
    const Sample enc = sample_of(f.encoder_s);
    const Sample step = sample_of(f.step_ms);
    const double gflop = flop / enc.median / 1e9;
    const double gbs = bytes / (step.median / 1000) / 1e9;
    std::printf(
        "  threads %2d: encoder %.3f s/window (%.3f to %.3f, spread %.0f %%; %.1f GFLOP/s, %.0f %% "
        "of the FMA peak; %.3f s of processor time), decoder step %.2f ms (%.2f to %.2f, spread "
        "%.0f %%; %.1f MB, %.1f GB/s, %.0f %% of the read bandwidth; %.2f ms of processor time)\n",
        n, enc.median, enc.min, enc.max, 100 * enc.spread(), gflop,
        100 * gflop * 1e9 / g_peak.at(n).wall, sample_of(f.encoder_cpu_s).median, step.median,
        step.min, step.max, 100 * step.spread(), bytes / 1e6, gbs,
        100 * gbs * 1e9 / g_bandwidth.at(n).wall, sample_of(f.step_cpu_ms).median);
    if (n == 4 || n == 8) {
      const double share = gbs * 1e9 / g_bandwidth.at(n).wall;
      char text[200];
      std::snprintf(text, sizeof text,
                    "%sthreads %d: decoder step %.1f GB/s of a read bandwidth of %.1f GB/s, "
                    "%.0f %% (target %.0f %%: %s)",
                    shares.empty() ? "" : "; ", n, gbs, g_bandwidth.at(n).wall / 1e9, 100 * share,
                    100 * kStepShareTarget, tolvanmere::bench::verdict(share >= kStepShareTarget));
      std::printf("              %s\n", text + (shares.empty() ? 0 : 2));
      shares += text;
    }
    // The prompt reads the same weights once for its three tokens when every row serves all
    // three before the next is read.
    const Sample prompt = sample_of(f.prompt_ms);
    std::printf(
        "              three-token prompt %.2f ms (%.2f to %.2f), %.0f %% of the read bandwidth "
        "if each weight row is read once\n",
        prompt.median, prompt.min, prompt.max,
        100 * (parts.logits + parts.layers) / (prompt.median / 1000) / g_bandwidth.at(n).wall);
    if (eight_bit_layers(model)) {
      // Each part of the work at the peak of the unit it ran on: the time the window would take
      // at those peaks over the time it took.
      const bool tiles = amx_kernels() != nullptr;
      const double peak8 = tiles ? g_tile_peak.at(n).wall : g_peak8.at(n).wall;
      const double q8 = layer_product_flop(model.hparams());
      const double share = (q8 / peak8 + (flop - q8) / g_peak.at(n).wall) / enc.median;
      const double target = tiles ? kTilePeakTarget : kPeakTarget;
      char text[300];
      std::snprintf(text, sizeof text,
                    "%sthreads %d: layer products on %s (their operations over the window's time "
                    "%.0f GOP/s, %.0f %% of its peak), the rest on the FMA unit; encoder %.0f %% "
                    "of those peaks (target %.0f %%: %s)",
                    shares.empty() ? "" : "; ", n, eight_bit_unit(), q8 / enc.median / 1e9,
                    100 * q8 / enc.median / peak8, 100 * share, 100 * target,
                    tolvanmere::bench::verdict(share >= target));
      std::printf("              %s\n", text + (shares.empty() ? 0 : 2));
      if (peak_target) shares += text;
    } else if (peak_target) {
      const double share = gflop * 1e9 / g_peak.at(n).wall;
      char text[120];
      std::snprintf(text, sizeof text,
                    "%sthreads %d: encoder %.0f %% of the FMA peak (target %.0f %%: %s)",
                    shares.empty() ? "" : "; ", n, 100 * share, 100 * kPeakTarget,
                    tolvanmere::bench::verdict(share >= kPeakTarget));
      std::printf("              %s\n", text + (shares.empty() ? 0 : 2));
      shares += text;
    }
    if (n > 1) {
      const double runs = static_cast<double>(f.encoder_s.size());
      double enc_wall = 0, step_wall = 0;
      for (double s : f.encoder_s) enc_wall += s;
      for (double ms : f.step_ms) step_wall += ms * kSteps / 1000;
      std::printf("              pool, encoder: %.0f loops a window, %s\n",
                  static_cast<double>(f.encoder_pool.loops) / runs,
                  pool_summary(f.encoder_pool, enc_wall, n).c_str());
      const double steps = runs * kSteps;
      std::printf(
          "              pool, decoder: %.1f loops a step (%.1f phases, barriers %.0f %% of the "
          "threads' time), %s\n",
          static_cast<double>(f.step_pool.loops) / steps,
          static_cast<double>(f.step_pool.phases) / steps,
          100 * static_cast<double>(f.step_pool.barrier_ns) * 1e-9 / (step_wall * n),
          pool_summary(f.step_pool, step_wall, n).c_str());
    }
  }
  return shares;
}

// The four-to-eight-thread speed-ups of the encoder and the step against their targets; returns
// the line for the closing summary.
std::string print_speedups(const std::map<int, Figures>& figures, const char* how,
                           double encoder_target, double step_target, const std::string& state) {
  if (!figures.contains(4) || !figures.contains(8)) return {};
  const auto& f4 = figures.at(4);
  const auto& f8 = figures.at(8);
  const double enc = sample_of(f4.encoder_s).median / sample_of(f8.encoder_s).median;
  const double step = sample_of(f4.step_ms).median / sample_of(f8.step_ms).median;
  char text[300];
  std::snprintf(text, sizeof text,
                "4 -> 8 threads, %s: encoder %.2fx (target %.1fx: %s), decoder step %.2fx "
                "(target %.1fx: %s); %s",
                how, enc, encoder_target, tolvanmere::bench::verdict(enc >= encoder_target), step,
                step_target, tolvanmere::bench::verdict(step >= step_target), state.c_str());
  std::printf("  %s\n", text);
  return text;
}

// Under load the engine's own thread count must be at least as fast as four threads (the
// processors a user of this machine could count on) for the window and for the step.
std::string print_busy(const std::map<int, Figures>& figures, int chosen, unsigned usable, int busy,
                       const std::string& state) {
  const auto& f4 = figures.at(4);
  const auto& fc = figures.at(chosen);
  const double enc = sample_of(f4.encoder_s).median / sample_of(fc.encoder_s).median;
  const double step = sample_of(f4.step_ms).median / sample_of(fc.step_ms).median;
  char text[360];
  std::snprintf(text, sizeof text,
                "%d busy processes beside, the engine's %d threads (of %u processors) over 4: "
                "encoder %.2fx (target %.1fx: %s), decoder step %.2fx (target %.1fx: %s); %s",
                busy, chosen, usable, enc, kBusyTarget,
                tolvanmere::bench::verdict(enc >= kBusyTarget), step, kBusyTarget,
                tolvanmere::bench::verdict(step >= kBusyTarget), state.c_str());
  std::printf("  %s\n", text);
  return text;
}

int runs_wanted() {
  const char* env = std::getenv("WHISPER_BENCH_RUNS");
  return env ? std::max(1, std::atoi(env)) : 3;
}

// Runs the full decode of the recording at each thread count, once.
bool run_full(const std::shared_ptr<const WhisperContext>& ctx, const std::vector<int>& threads,
              const std::vector<float>& audio, double audio_seconds) {
  for (int n : threads) {
    auto state = WhisperState::create(ctx);
    if (!state) return false;
    FullParams params;
    params.n_threads = n;
    // Random weights fail every temperature; one greedy pass per window keeps the figure the
    // cost of decoding rather than of the fallback ladder.
    params.temperature_inc = 0;
    const auto t0 = Clock::now();
    if (!(*state)->full(params, audio)) return false;
    const double full_s = seconds_since(t0);
    std::size_t tokens = 0;
    for (const auto& s : (*state)->segments()) tokens += s.tokens.size();
    std::printf("  threads %2d: %.0f s audio in %.2f s (RTF %.4f, %zu segments, %zu tokens)\n", n,
                audio_seconds, full_s, full_s / audio_seconds, (*state)->segments().size(), tokens);
    std::fflush(stdout);
  }
  return true;
}

int run_model(const std::filesystem::path& file, const std::vector<int>& threads,
              double audio_seconds, bool full_run, const std::filesystem::path& steps_file,
              const std::filesystem::path& summary_file, const std::string& label) {
  reset_peak();
  const double base_rss = status_mib("VmRSS:");
  const double file_mib = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  const auto t0 = Clock::now();
  auto ctx = WhisperContext::open(file, {});
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().text().c_str());
    return 1;
  }
  std::printf("  load %.3f s, file %.1f MiB\n", seconds_since(t0), file_mib);
  const auto& model = (*ctx)->model();
  const auto audio = speechlike(audio_seconds);
  // A pool of its own for the spectrogram, gone before the figures count the process's threads.
  auto mel = [&] {
    ThreadPool mel_pool(8);
    return log_mel_spectrogram(audio, model.mel_filters(), &mel_pool);
  }();
  if (!mel) return 1;
  const auto weights = DecoderWeights::from(model);
  const int runs = runs_wanted();
  std::ofstream summary(summary_file, std::ios::app);
  {
    Bench bench{model, *mel, weights, (*ctx)->vocab(), {}, {}, {}};
    std::map<int, Figures> calm;
    CpuTimes since = cpu_times();
    if (!bench.phase(threads, runs, calm)) return 1;
    const std::string calm_state = machine_state(since);
    std::printf("  %d runs of each, thread counts interleaved (%s):\n", runs, calm_state.c_str());
    remeasure_bandwidth(threads);
    const std::string shares = print_figures(
        calm, model, weights, bench.cross.begin()->second.n_ctx, has_peak_target(label));
    if (!print_work_times(bench, threads)) return 1;
    if (!shares.empty()) summary << label << ": " << shares << "\n";
    // Threads beyond the main one and the pools' workers belong to libraries (BLAS).
    int workers = 0;
    for (const auto& [n, p] : bench.pools) workers += p->size() - 1;
    const auto listed = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                      std::filesystem::directory_iterator{});
    std::printf("  process threads: %ld, of them %d pool workers\n", static_cast<long>(listed),
                workers);
    for (const auto& [n, f] : calm)
      std::ofstream(steps_file, std::ios::app)
          << label << " " << n << " " << sample_of(f.step_ms).median << "\n";
    const std::string calm_line =
        print_speedups(calm, "calm", kEncoderTarget, kStepTarget, calm_state);
    if (!calm_line.empty()) summary << label << ": " << calm_line << "\n";
    if (eight_bit_layers(model)) {
      const std::string line = bench.f32_comparison(calm, label, runs);
      if (!line.empty()) summary << label << ": " << line << "\n";
      summary << label << ": " << bench.products_alone(threads, runs) << "\n";
    }
    std::fflush(stdout);
    {
      // The engine's own choice of threads (no count asked for) against four, with the busy
      // processes on the processors this process may use (they inherit its mask).
      const unsigned usable = tolvanmere::util::usable_processors();
      const int chosen = tolvanmere::stt::decode_thread_count(std::nullopt, usable);
      std::map<int, Figures> busy;
      std::string busy_state;
      {
        const BusyProcesses beside(kBusyProcesses);
        since = cpu_times();
        const std::vector<int> counts =
            chosen == 4 ? std::vector<int>{4} : std::vector<int>{4, chosen};
        if (!bench.phase(counts, runs, busy)) return 1;
        busy_state = machine_state(since);
      }
      std::printf(
          "  with %d busy processes beside, the engine's choice of %d threads (%u processors "
          "usable) and 4, %d runs of each (%s):\n",
          kBusyProcesses, chosen, usable, runs, busy_state.c_str());
      print_figures(busy, model, weights, bench.cross.begin()->second.n_ctx, false);
      summary << label << ": " << print_busy(busy, chosen, usable, kBusyProcesses, busy_state)
              << "\n";
    }
  }
  std::fflush(stdout);
  if (full_run && !run_full(*ctx, threads, audio, audio_seconds)) return 1;
  const double peak = status_mib("VmHWM:");
  std::printf(
      "  peak RSS %.1f MiB (%.1f MiB before loading); %.2f x file, %.2f x file above base; "
      "now %.1f MiB anonymous, %.1f MiB mapped file\n",
      peak, base_rss, peak / file_mib, (peak - base_rss) / file_mib, status_mib("RssAnon:"),
      status_mib("RssFile:"));
  char memory[160];
  std::snprintf(memory, sizeof memory, "peak memory %.0f MiB, %.2f x the file's %.0f MiB", peak,
                peak / file_mib, file_mib);
  summary << label << ": " << memory << "\n";
  std::fflush(stdout);
  return tolvanmere::bench::targets_status();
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
  const auto models = split(argc > 1 ? argv[1] : "tiny,base,small,turbo");
  const auto formats = split(argc > 2 ? argv[2] : "f16,q5_0");
  std::vector<int> threads;
  for (const auto& t : split(argc > 3 ? argv[3] : "1,4,8")) threads.push_back(std::atoi(t.c_str()));
  const double audio_seconds = argc > 4 ? std::atof(argv[4]) : 60.0;
  // The whole recording takes longer than everything else together: only when asked for.
  const bool full_run = argc > 4 && std::getenv("WHISPER_BENCH_SKIP_FULL") == nullptr;
  char pattern[] = "/tmp/whisper-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto steps_file = dir / "steps.txt";
  const auto summary_file = dir / "summary.txt";
  const CpuTimes start = cpu_times();
  // The limits at the engine's own thread count too, for the check under load.
  std::vector<int> limits = threads;
  const int chosen =
      tolvanmere::stt::decode_thread_count(std::nullopt, tolvanmere::util::usable_processors());
  if (std::find(limits.begin(), limits.end(), chosen) == limits.end()) limits.push_back(chosen);
  if (std::find(limits.begin(), limits.end(), 4) == limits.end()) limits.push_back(4);
  std::sort(limits.begin(), limits.end());
  measure_limits(limits);
  std::printf("  (%s)\n", machine_state(start).c_str());
  int status_all = 0;
  for (const auto& d : kModels) {
    if (std::find(models.begin(), models.end(), d.name) == models.end()) continue;
    for (const auto& format : formats) {
      const auto out = dir / (std::string(d.name) + "-" + format);
      const std::string command =
          "/usr/bin/python3 " TOLVANMERE_SOURCE_DIR "/scripts/make_ggml_whisper.py '" +
          out.string() + "' --no-refs --plain-halves --ftype " + format +
          " --audio-ctx 1500 --text-ctx 448 --n-vocab " + std::to_string(d.vocab) + " --n-mels " +
          std::to_string(d.mels) + " --audio-state " + std::to_string(d.state) + " --text-state " +
          std::to_string(d.state) + " --audio-head " + std::to_string(d.heads) + " --text-head " +
          std::to_string(d.heads) + " --audio-layer " + std::to_string(d.audio_layers) +
          " --text-layer " + std::to_string(d.text_layers);
      // The large files take a while to write (random values for every weight).
      const auto generated = Clock::now();
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generating %s %s failed\n", d.name, format.c_str());
        status_all = 1;
        continue;
      }
      std::printf("%s %s (generated in %.0f s)\n", d.name, format.c_str(),
                  seconds_since(generated));
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0)
        _exit(run_model(out / "model.bin", threads, audio_seconds, full_run, steps_file,
                        summary_file, std::string(d.name) + " " + format));
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
      std::filesystem::remove_all(out);
    }
  }
  print_step_comparison(steps_file);
  std::printf("speed-ups and memory:\n");
  std::ifstream summary(summary_file);
  for (std::string line; std::getline(summary, line);) std::printf("%s\n", line.c_str());
  std::filesystem::remove_all(dir);
  return status_all;
}
