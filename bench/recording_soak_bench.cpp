// A meeting recorded with the screen on a busy machine: the recording runs in a program of its
// own (this one, started again as the recorder) on an X server and a PulseAudio server of the
// bench's own (null sinks for the microphone and the computer's output, espeak-ng speech played
// into both over and over), while another screen recording, a CPU load and, on runs of five
// minutes or more, a transcription job (pipeline_bench, the whole transcription road, run again
// and again) share the same processors. Prints:
//   - for a kill -9 of the recorder at a seeded moment, the seconds captured, the seconds in the
//     file once the next start has completed it from its journal, and the seconds lost
//     (target: at most 2 s);
//   - over the long recording, the encoder's lag every so often (seconds captured into the
//     sound's journal less seconds in the file, read with ffprobe) and its largest value
//     (target: at most 10 s);
//   - the recorder's resident and proportional memory and their slope after the first minute
//     (target: under 2 MB an hour; judged on runs of ten minutes or more);
//   - at the user's stop, the seconds captured and the seconds in the file (target: nothing
//     captured missing, within the half second the sound sources take to open).
//
//   build/bin/recording_soak_bench [--seconds 45] [--cpus 4] [--seed 80] [--busy 2]
//                                  [--transcription build/bin/pipeline_bench]
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_check.hpp"
#include "capture/audio_journal.hpp"
#include "capture/capture_state.hpp"
#include "capture/orphan_sweep.hpp"
#include "capture/sound_server.hpp"
#include "platform/audio_devices.hpp"
#include "support/test_display.hpp"
#include "support/test_support.hpp"

using namespace tolvanmere;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  double seconds = 45;  // of the long recording
  int cpus = 4;
  unsigned seed = 80;
  int busy = 2;                           // spinning processes of the CPU load
  std::optional<fs::path> transcription;  // the transcription job's program
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--seconds") o.seconds = std::atof(argv[i + 1]);
    if (flag == "--cpus") o.cpus = std::atoi(argv[i + 1]);
    if (flag == "--seed") o.seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (flag == "--busy") o.busy = std::atoi(argv[i + 1]);
    if (flag == "--transcription") o.transcription = argv[i + 1];
  }
  return o;
}

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

using testing::output_of;

// Seconds of sound in `file` as ffprobe reads it; 0 when it reads none.
double sound_seconds(const fs::path& file) {
  auto probed = nlohmann::json::parse(
      output_of("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of json '" +
                file.string() + "' 2>/dev/null"),
      nullptr, false);
  if (!probed.is_object() || probed["streams"].empty()) return 0;
  const auto& duration = probed["streams"][0]["duration"];
  return duration.is_string() ? std::atof(duration.get<std::string>().c_str()) : 0;
}

// ---- the recorder program ----

// Records into `dir` until killed, or until `dir`/stop appears: then stops as the user's stop
// does and writes the captured seconds to `dir`/stopped.
int run_recorder(const fs::path& dir) {
  capture::CaptureServices services;
  services.audio = platform::pulse_audio_system();
  services.recordings_dir = [dir]() -> Result<fs::path> { return dir / "recordings"; };
  services.free_space = capture::available_disk_space;
  capture::CaptureState state(std::move(services));
  auto started = state.start_video_recording(capture::StartVideoRecordingRequest{}, 720);
  if (!started) {
    std::fprintf(stderr, "recorder: %s\n", started.error().text().c_str());
    return 1;
  }
  std::ofstream(dir / "started") << started->output_path << "\n";
  while (!fs::exists(dir / "stop")) std::this_thread::sleep_for(100ms);
  auto stopped = state.stop_active_recording();
  if (!stopped) {
    std::fprintf(stderr, "recorder stop: %s\n", stopped.error().text().c_str());
    return 1;
  }
  std::ofstream(dir / "stopped") << stopped->duration_s << "\n";
  return 0;
}

// ---- the bench's own processes ----

// How long the bench's own processes may live: each ends by itself after this even should the
// bench die without ending it.
int& lifetime_s() {
  static int seconds = 900;
  return seconds;
}

// A process of its own group running `argv` under `timeout`, ended by its group id, and sent
// SIGTERM (which `timeout` hands on) should the bench end first.
pid_t spawn(const std::vector<std::string>& argv, const std::optional<fs::path>& out = {}) {
  std::vector<std::string> line = {"timeout", std::to_string(lifetime_s())};
  line.insert(line.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : line) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log = out ? out->string() : "/dev/null";
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

void end_group(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct Load {
  std::vector<pid_t> groups;
  ~Load() {
    for (pid_t pid : groups) end_group(pid);
  }
};

// Speech on both sides, over and over: two voices taking turns, a minute long.
Load start_speech(const fs::path& dir) {
  auto say = [&](const std::string& name, const std::string& voice, const std::string& text) {
    const fs::path raw = dir / (name + "-raw.wav");
    const fs::path out = dir / (name + ".wav");
    std::system(("espeak-ng -v " + voice + " -w '" + raw.string() + "' \"" + text + "\"").c_str());
    std::system(
        ("sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "' pad 1 3 repeat 5")
            .c_str());
    return out;
  };
  const fs::path far = say("far", "en+m3",
                           "the numbers for the third quarter came in higher than we planned, "
                           "and the team in the north office wants to hire two more people");
  const fs::path mic = say("mic", "en+f3",
                           "I read the report last night and I think we should talk about the "
                           "budget before we agree to anything");
  Load load;
  for (auto [device, file] : {std::pair{"spk", far}, std::pair{"micfeed", mic}}) {
    load.groups.push_back(spawn(
        {"sh", "-c",
         std::string("while :; do paplay --device=") + device + " '" + file.string() + "'; done"}));
  }
  return load;
}

// Another screen recording of the same display, spinning processes and a transcription job.
Load start_load(const Options& o, const fs::path& dir, bool transcription) {
  Load load;
  const char* display = std::getenv("DISPLAY");
  load.groups.push_back(spawn({"ffmpeg", "-nostdin", "-v", "error", "-f", "x11grab", "-framerate",
                               "30", "-i", display ? display : ":0", "-c:v", "libx264", "-preset",
                               "veryfast", "-f", "null", "-"}));
  for (int i = 0; i < o.busy; ++i) {
    load.groups.push_back(spawn({"sh", "-c", "while :; do :; done"}));
  }
  if (transcription) {
    const fs::path job =
        o.transcription.value_or(fs::canonical("/proc/self/exe").parent_path() / "pipeline_bench");
    if (fs::exists(job)) {
      load.groups.push_back(spawn({"sh", "-c", "while :; do '" + job.string() + "'; done"},
                                  dir / "transcription.log"));
      std::printf(
          "load: another screen recording, %d spinning processes, transcription jobs "
          "(pipeline_bench, again and again)\n",
          o.busy);
      return load;
    }
    std::printf("load: no transcription job: %s is not there\n", job.c_str());
  }
  std::printf("load: another screen recording, %d spinning processes%s\n", o.busy,
              transcription ? "" : " (no transcription job on a run under five minutes)");
  return load;
}

// ---- one recorder run ----

struct Recorder {
  fs::path dir;
  pid_t pid = -1;
  Clock::time_point asked;
  fs::path video;

  fs::path journal() const { return capture::journal_path_for(video); }
};

std::optional<Recorder> start_recorder(const fs::path& dir) {
  fs::create_directories(dir);
  Recorder r;
  r.dir = dir;
  const std::string log = (dir / "recorder.log").string();
  std::fflush(stdout);
  r.asked = Clock::now();
  r.pid = ::fork();
  if (r.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a recorder never outlives the bench
    std::freopen(log.c_str(), "w", stderr);
    ::execl("/proc/self/exe", "recording_soak_bench", "--recorder", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!testing::wait_until([&] { return fs::exists(dir / "started"); }, 30s, 50ms)) {
    end_group(r.pid);
    ::kill(r.pid, SIGKILL);
    return std::nullopt;
  }
  std::string path;
  std::getline(std::ifstream(dir / "started"), path);
  r.video = path;
  return r;
}

// Resident, proportional and anonymous (the heap and the stacks, which reclaimed file pages
// cannot hide) memory.
struct Memory {
  double rss_mb = 0;
  double pss_mb = 0;
  double anon_mb = 0;
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double kb = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Rss:" && in >> kb >> unit) m.rss_mb = kb / 1024;
    if (key == "Pss:" && in >> kb >> unit) m.pss_mb = kb / 1024;
    if (key == "Anonymous:" && in >> kb >> unit) m.anon_mb = kb / 1024;
  }
  return m;
}

// Least-squares slope of `y` over `x`, per unit of x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The recorder is killed at a moment drawn from `seed`; the next start's completion from the
// journal decides what is lost.
void kill_run(const fs::path& dir, unsigned seed, double earliest, double latest) {
  std::mt19937 rng(seed);
  const double at = std::uniform_real_distribution<double>(earliest, latest)(rng);
  auto r = start_recorder(dir);
  if (!r) {
    std::fprintf(stderr, "the recorder did not start\n");
    std::exit(1);
  }
  std::this_thread::sleep_until(
      r->asked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
  const double captured = since(r->asked);
  ::kill(r->pid, SIGKILL);
  ::waitpid(r->pid, nullptr, 0);
  std::this_thread::sleep_for(1s);  // its converter dies with it
  const double journal_s = capture::journal_seconds(r->journal());
  const double before = sound_seconds(r->video);
  // What the next start does first: complete each interrupted recording from its journal.
  for (const auto& video : capture::scan_unfinished_recordings(dir / "recordings", std::nullopt)) {
    bench::check(capture::complete_from_journal(video, std::nullopt), "complete from journal");
  }
  const double filed = sound_seconds(r->video);
  const double lost = std::max(captured - filed, 0.0);
  std::printf(
      "kill -9 at %.1f s (seed %u): %.1f s captured, %.1f s in the journal, %.1f s in the "
      "file before the next start, %.1f s after it\n",
      at, seed, captured, journal_s, before, filed);
  std::printf("  lost to the kill                    %6.2f s   (target <= 2 s)   %s\n", lost,
              bench::verdict(lost <= 2.0));
}

void long_run(const fs::path& dir, double seconds) {
  auto r = start_recorder(dir);
  if (!r) {
    std::fprintf(stderr, "the recorder did not start\n");
    std::exit(1);
  }
  const double every = seconds >= 600 ? 60 : 5;
  std::vector<double> at, rss, pss, anon;
  double max_lag = 0;
  std::printf("%8s %10s %10s %8s %9s %9s %9s\n", "t (s)", "captured", "in file", "lag (s)",
              "RSS MB", "PSS MB", "anon MB");
  for (double t = every; t <= seconds + 0.01; t += every) {
    std::this_thread::sleep_until(
        r->asked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
    const Memory m = memory_of(r->pid);
    const double journal_s = capture::journal_seconds(r->journal());
    const double file_s = sound_seconds(r->video);
    const double lag = std::max(journal_s - file_s, 0.0);
    max_lag = std::max(max_lag, lag);
    if (t >= 60) {
      at.push_back(t / 3600);
      rss.push_back(m.rss_mb);
      pss.push_back(m.pss_mb);
      anon.push_back(m.anon_mb);
    }
    std::printf("%8.0f %10.1f %10.1f %8.1f %9.1f %9.1f %9.2f\n", t, journal_s, file_s, lag,
                m.rss_mb, m.pss_mb, m.anon_mb);
    std::fflush(stdout);
  }
  std::ofstream(dir / "stop") << "\n";
  int status = 0;
  ::waitpid(r->pid, &status, 0);
  double captured = 0;
  std::ifstream(dir / "stopped") >> captured;
  const double filed = sound_seconds(r->video);
  std::printf("stop after %.0f s: %.1f s captured, %.1f s in the file\n", seconds, captured, filed);
  std::printf("  captured but missing from the file  %6.2f s   (target <= 0.5 s) %s\n",
              std::max(captured - filed, 0.0), bench::verdict(captured - filed <= 0.5));
  std::printf("  encoder lag, largest                %6.1f s   (target <= 10 s)  %s\n", max_lag,
              bench::verdict(max_lag <= 10));
  const bool judged = seconds >= 600;
  for (auto [name, values] :
       {std::pair{"RSS ", &rss}, std::pair{"PSS ", &pss}, std::pair{"anon", &anon}}) {
    const double per_hour = slope(at, *values);
    std::printf("  memory slope (%s, after 1 min)     %6.2f MB/h (target < 2 MB/h) %s\n", name,
                per_hour,
                judged ? bench::verdict(per_hour < 2.0) : "not judged on a run under 10 min");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--recorder") return run_recorder(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parse(argc, argv);
  const int lifetime = static_cast<int>(o.seconds) + 900;
  lifetime_s() = lifetime;
  // Everything below, the recorder and its converter included, shares these processors.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > o.cpus) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < o.cpus; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    }
    sched_setaffinity(0, sizeof narrowed, &narrowed);
  }
  testing::TempDir dir;
  testing::TestDisplay display("1280x720x24", lifetime);
  testing::TestSoundServer sound(lifetime);
  if (!display.ready() || !sound.ready()) {
    std::fprintf(stderr, "the bench's X server or sound server did not start\n");
    return 1;
  }
  std::printf(
      "a screen recording with the microphone and the computer's sound on %d processors; "
      "long run %.0f s\n",
      o.cpus, o.seconds);
  Load speech = start_speech(dir.path());
  Load load = start_load(o, dir.path(), o.seconds >= 300);
  std::this_thread::sleep_for(2s);
  const bool short_run = o.seconds < 600;
  kill_run(dir.path() / "killed", o.seed, short_run ? 8 : 20, short_run ? 14 : 60);
  long_run(dir.path() / "long", o.seconds);
  return bench::targets_status();
}
