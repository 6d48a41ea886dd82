// Prints what a meeting recording costs: the mixer's per-sample work (cross-talk gate, system
// audio activity detection, limiter) and the resampler, in nanoseconds per sample and as a
// multiple of real time on one core; then the stop latency of a recording from the stop to its
// job being queued, over a sound server in memory and a real library file.
//
//   build/bin/capture_bench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_check.hpp"
#include "capture/capture_state.hpp"
#include "capture/meeting_mixer.hpp"
#include "capture/mono_resampler.hpp"
#include "capture/recording_commands.hpp"
#include "db/library.hpp"
#include "jobs/meeting_ingest.hpp"
#include "util/runtime.hpp"

using namespace tolvanmere;
using Clock = std::chrono::steady_clock;

namespace {

// At 16 kHz this is 1,920,000 samples for each stream.
constexpr double kSeconds = 120;
constexpr std::size_t kRate = 16000;

// Speech-like bursts: noise shaped into syllables with pauses.
std::vector<float> speechlike(std::size_t n, unsigned seed, float level) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    // The positive halves of a 3.1 Hz sine make about three bursts a second, and the second factor
    // lets them through for 4.5 s of every 7. The seed also shifts the time: seed 1 falls silent
    // from 3.5 s to 6 s, seed 2 from 2.5 s to 5 s, so the mixer meets both streams at once, each
    // one alone, and neither.
    double envelope = std::max(0.0, std::sin(2 * M_PI * 3.1 * t + seed)) *
                      (std::fmod(t + seed, 7.0) < 4.5 ? 1.0 : 0.0);
    out[i] = level * static_cast<float>(envelope) * noise(rng);
  }
  return out;
}

// For example, 0.0192 s spent on 1,920,000 samples prints 10 ns/sample, and for 120 s of audio
// 6250x real time.
void report(const char* what, double seconds, std::size_t samples, double audio_seconds) {
  std::printf("%-34s %8.2f ns/sample  %9.0fx real time\n", what,
              seconds * 1e9 / static_cast<double>(samples), audio_seconds / seconds);
}

template <class F>
double timed(F&& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void mixer_costs() {
  const std::size_t n = static_cast<std::size_t>(kSeconds * kRate);
  auto mic = speechlike(n, 1, 0.2f);
  auto sys = speechlike(n, 2, 0.3f);
  const std::size_t block = kRate / 10;  // the recorder's 100 ms pass
  capture::MeetingMixer mixer(true, capture::CrosstalkSettings{}, capture::SysVadSettings{});
  std::vector<std::int16_t> out;
  // Room for all n samples and one more pass is set aside before the clock starts, so output up to
  // that size causes no reallocation inside the timed loop.
  out.reserve(n + 1600);
  double whole = timed([&] {
    for (std::size_t at = 0; at < n; at += block) {
      // 1,920,000 samples divide into exactly 1,200 passes of 1,600; the min keeps subspan in
      // range when another kSeconds leaves a short last pass.
      std::size_t len = std::min(block, n - at);
      mixer.mix(std::span(mic).subspan(at, len), std::span(sys).subspan(at, len), len, out);
    }
  });
  std::printf("mixer over %.0f s of two speech-like streams, 100 ms passes:\n", kSeconds);
  report("  gate + activity + limiter + pcm", whole, n, kSeconds);

  capture::CrosstalkGate gate(capture::CrosstalkSettings{});
  // Collects the results of the loops below so that the compiler can't drop their work as unused;
  // the comparison at the end of this function is what makes it count as used.
  float sink = 0;
  report("  cross-talk gate", timed([&] {
           for (std::size_t i = 0; i < n; ++i) sink += gate.process(mic[i], sys[i]);
         }),
         n, kSeconds);
  capture::SysVadDetector detector(capture::SysVadSettings{});
  report("  activity detector", timed([&] {
           for (std::size_t i = 0; i < n; ++i) detector.push(sys[i]);
         }),
         n, kSeconds);
  report("  limiter + pcm", timed([&] {
           // Adds the raw streams, not the gate's output, so this figure covers the limiter and
           // the conversion alone.
           for (std::size_t i = 0; i < n; ++i)
             sink += capture::to_pcm16(capture::soft_limit(mic[i] + sys[i]));
         }),
         n, kSeconds);

  const std::size_t in_rate = 48000;
  // Interleaved stereo: 120 s * 48,000 frames * 2 channels = 11,520,000 values.
  auto stereo = speechlike(static_cast<std::size_t>(kSeconds * in_rate) * 2, 3, 0.3f);
  auto resampler = capture::MonoResampler::create(in_rate, 2);
  bench::check(resampler, "resampler");
  std::size_t produced = 0;
  double resample = timed([&] {
    // 960 values are 480 stereo frames, or 10 ms at 48 kHz. The step must stay a multiple of two,
    // or a call would end in the middle of a frame.
    for (std::size_t at = 0; at < stereo.size(); at += 960) {
      produced += resampler
                      ->process(std::span(stereo).subspan(
                          at, std::min<std::size_t>(960, stereo.size() - at)))
                      .size();
    }
  });
  // Divided by the samples produced, not those read, so the cost is per 16 kHz sample like the
  // mixer figures above.
  report("  resampler 48 kHz stereo -> 16 kHz", resample, produced, kSeconds);
  if (sink == 12345.0f) std::printf(" ");
}

class MemoryStream final : public platform::AudioInputStream {
 public:
  MemoryStream(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(channels) {}
  Status read(std::vector<float>& out, std::chrono::milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Frames due are counted from the stream's creation, not from the previous read, so a late
    // read delivers the backlog and the rate doesn't drift. At 48 kHz a read 10 ms after creation
    // adds 480 frames; if the next comes 50 ms later, it adds 2,400.
    auto due = static_cast<std::uint64_t>(
        std::chrono::duration<double>(Clock::now() - started_).count() * rate_);
    for (; frame_ < due; ++frame_) {
      for (std::uint16_t c = 0; c < channels_; ++c) {
        // Every channel of a frame gets the same value of one sine, which repeats about every 126
        // frames.
        out.push_back(0.2f * static_cast<float>(std::sin(frame_ * 0.05)));
      }
    }
    return {};
  }

 private:
  std::uint32_t rate_;
  std::uint16_t channels_;
  Clock::time_point started_ = Clock::now();
  std::uint64_t frame_ = 0;
};

class MemoryAudio final : public platform::AudioSystem {
 public:
  Result<std::vector<platform::AudioInput>> list_inputs() override {
    return std::vector<platform::AudioInput>{{"mic", "Microphone", 48000, 2, false}};
  }
  Result<std::optional<std::string>> default_input_id() override {
    return std::optional<std::string>("mic");
  }
  Result<std::optional<platform::AudioOutput>> default_output() override {
    return std::optional<platform::AudioOutput>(
        platform::AudioOutput{"spk", "Speakers", "spk.monitor"});
  }
  // The input's id is ignored: whichever input is opened gets its own stream of the same sine, at
  // the rate and channel count asked for.
  std::expected<std::unique_ptr<platform::AudioInputStream>, platform::AudioFailure> open_input(
      const std::string&, std::uint32_t rate, std::uint16_t channels,
      std::chrono::milliseconds) override {
    return std::make_unique<MemoryStream>(rate, channels);
  }
};

void stop_latency() {
  auto dir = std::filesystem::temp_directory_path() / "tolvanmere-capture-bench";
  // Clears what an earlier run left behind, since the error exits below skip the removal at the
  // end.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto conn = db::open_library(dir / "library.sqlite3");
  bench::check(conn, "open library");
  auto& runtime = util::Runtime::global();
  auto db = std::make_shared<db::DbState>(std::move(*conn), runtime);
  auto queue = std::make_shared<runtime::JobQueue>(runtime);
  capture::CaptureServices services;
  services.audio = std::make_shared<MemoryAudio>();
  // Captures dir by value because the function moves into the recording state with the services.
  services.recordings_dir = [dir]() -> Result<std::filesystem::path> { return dir / "recordings"; };
  auto state = jobs::make_recording_state(std::move(services), {db, queue, nullptr, nullptr});
  std::printf("stop latency, 5 s recordings with system audio:\n");
  for (int round = 0; round < 3; ++round) {
    auto started = state->capture->start_recording({std::nullopt, true});
    // Handled here and not through bench::check, which prints error().text(), while this error is
    // shown through display().
    if (!started) {
      std::fprintf(stderr, "start: %s\n", started.error().display().c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Three clock readings split the latency: stop_at to measured_at covers the stop call,
    // measured_at to queued_at the hand-over, and the printed total is their sum.
    auto stop_at = Clock::now();
    auto stopped = state->capture->stop_active_recording();
    auto measured_at = Clock::now();
    if (!stopped) {
      std::fprintf(stderr, "stop: %s\n", stopped.error().display().c_str());
      std::exit(1);
    }
    capture::FinishedRecording input{stopped->output_path,
                                     stopped->recording_id,
                                     {},
                                     std::nullopt,
                                     capture::recording_started_at(stopped->duration_s)};
    auto job = util::block_on(runtime, state->hand_over(std::move(input)));
    auto queued_at = Clock::now();
    bench::check(job, "ingest");
    // File times belong to the file clock, so the age of the last write is taken against
    // file_clock::now() and can't be combined with the steady clock readings above.
    auto written = std::filesystem::last_write_time(stopped->output_path);
    auto after_write = std::chrono::file_clock::now() - written;
    std::printf(
        "  stop to job queued %7.1f ms: recorder finished and file measured %6.1f ms, "
        "hand-over %6.1f ms (queued %6.1f ms after the last write)\n",
        std::chrono::duration<double, std::milli>(queued_at - stop_at).count(),
        std::chrono::duration<double, std::milli>(measured_at - stop_at).count(),
        std::chrono::duration<double, std::milli>(queued_at - measured_at).count(),
        std::chrono::duration<double, std::milli>(after_write).count());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  mixer_costs();
  stop_latency();
  // No figure here has a target, so only a failed step, which exits with 1, gives a non-zero
  // status.
  return 0;
}
