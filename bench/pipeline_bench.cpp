// The whole transcription road on ten minutes of generated speech (two espeak-ng voices taking
// turns), with the application's own hooks and models of real size where the size decides the
// cost: Whisper models written by scripts/make_ggml_whisper.py in the formats users run (its
// script makes them write "Hi there." every other second, about as many tokens as speech has),
// the real Silero model, and the stand-in diarisation models (tiny graphs with the real shapes,
// so the diarisation figure is the program's own cost around the models). Prints the real-time
// factor of one run as a queued job with the base dimensions in f16, then each stage on its own
// as a share of the audio duration, with the processor time of each and so diarisation's share
// of the threads beside recognition, the recognition windows before and after packing, then
// recognition at 4 and 8 threads on 8 processors, alone and beside 4 busy processes, then whole
// runs with base in q5_0 and with the large-v3-turbo dimensions in q5_0 at 8 threads (target:
// real-time factor under 0.10), then what storing 20,000 segments costs. Every real-time factor
// is printed with the load average and the process's peak thread count.
//
//   build/bin/pipeline_bench [parts: whole,staged,loaded,q5,turbo,persist (all)] 2>/dev/null
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/pipeline_hooks.hpp"
#include "bench_check.hpp"
#include "commands/app_handle.hpp"
#include "db/db_state.hpp"
#include "media/decode.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/install_state.hpp"
#include "paragraphs/paragraph_reflow.hpp"
#include "persist_figures.hpp"
#include "pipeline/audio_pipeline.hpp"
#include "pipeline/chunk_packing.hpp"
#include "pipeline/punctuation.hpp"
#include "settings/settings_state.hpp"
#include "stt/engines.hpp"
#include "stt/stt_state.hpp"
#include "support/library_builder.hpp"
#include "util/processors.hpp"
#include "util/thread_name.hpp"

namespace {

using namespace tolvanmere;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both the length the dialogue is cut to and the divisor of every real-time factor and share, so
// the two cannot drift apart.
constexpr double kAudioSeconds = 600;
// Two percent of 600 s allows 12 s, for one stage and also for all stages not bound to a model
// taken together.
constexpr double kOtherStagesShare = 0.02;
constexpr double kTurboRealTime = 0.10;

// A scripted Whisper model: its dimensions and format, the catalogue name its file goes under,
// and the threads a job asks for (none: the program's own choice).
struct WhisperModel {
  const char* label;
  // Decides the file name and the engine profile, not the size: the base dimensions go under
  // "whisper-small" and "whisper-medium". Each model here has an id of its own, so writing one
  // leaves the others' files in place.
  const char* model_id;
  const char* ftype;
  // One state size and one head count serve both the audio and the text side; install_whisper
  // passes each of them twice.
  int state, heads, audio_layers, text_layers, mels, vocab;
  std::optional<std::uint32_t> threads;
};
constexpr WhisperModel kBaseF16{
    "base dimensions (f16)", "whisper-small", "f16", 512, 8, 6, 6, 80, 51865, std::nullopt};
constexpr WhisperModel kBaseQ5{
    "base dimensions (q5_0)", "whisper-medium", "q5_0", 512, 8, 6, 6, 80, 51865, std::nullopt};
constexpr WhisperModel kTurboQ5{"large-v3-turbo dimensions (q5_0), 8 threads asked",
                                "whisper-large-v3-turbo",
                                "q5_0",
                                1280,
                                20,
                                32,
                                4,
                                128,
                                51866,
                                8};

// The noreturn mark lets callers go straight on to use a value after their check. std::exit does
// not unwind main, so the clean-up at its end is skipped and the bench directory stays on disk.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pipeline_bench: %s\n", what.c_str());
  std::exit(1);
}

// The command goes through the shell with its output dropped, so a failure shows just the command
// itself. Callers put paths and spoken lines in single quotes, which means that neither may
// contain an apostrophe.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) die("failed: " + command);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the result by value so that move-only values, such as an engine lease, can be handed out
// of it; `step` is what the failure message names.
template <class T>
T value_or_die(Result<T> result, std::string_view step) {
  if (!result) die(fmt::format("{}: {}", step, result.error().text()));
  return std::move(*result);
}

// Eight lines, the two voices in turn, each followed by 0.8 s of silence, repeated and cut at ten
// minutes, as a 16 kHz mono WAV.
fs::path dialogue(const fs::path& dir) {
  static constexpr std::array<const char*, 8> kLines = {
      "Good morning, I wanted to talk about the quarterly numbers today.",
      "Of course, the sales team sent me their report yesterday evening.",
      "Great, then let us look at the figures for the northern region first.",
      "They grew by twelve percent, which is more than we expected.",
      "What about the costs, did the new warehouse change anything there?",
      "Shipping became cheaper, but the rent went up in the second month.",
      "So the margin stayed about the same as in the last quarter.",
      "Yes, and we should plan the next budget with that in mind.",
  };
  std::string parts;
  // Even lines get the low male voice and odd ones the high female voice. Each is brought to the
  // same rate, channel count and sample width before joining, because sox refuses to concatenate
  // inputs whose rates or channels differ.
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const auto raw = dir / fmt::format("raw{}.wav", i);
    const auto line = dir / fmt::format("line{}.wav", i);
    run(fmt::format("espeak-ng -v {} -p {} -s 150 -w '{}' '{}'", i % 2 ? "en+f3" : "en+m3",
                    i % 2 ? 90 : 10, raw.string(), kLines[i]));
    run(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' pad 0 0.8", raw.string(), line.string()));
    parts += " '" + line.string() + "'";
  }
  std::string all;
  // Twenty rounds make 160 pieces. They must average at least 3.75 s with their silence to fill
  // 600 s, as trim shortens but never lengthens; a shorter file would still be divided by
  // kAudioSeconds and give wrong factors.
  for (int round = 0; round < 20; ++round) all += parts;
  const auto out = dir / "dialogue.wav";
  run(fmt::format("sox{} '{}' trim 0 {}", all, out.string(), kAudioSeconds));
  return out;
}

std::string catalogue_file(std::string_view id) {
  auto spec = models::find_model_spec(id);
  if (!spec) die(fmt::format("no catalogue entry {}", id));
  return std::string(spec->get().filename);
}

// "Hi there." from 2k to 2k + 1 seconds of every window, k = 0 .. 14.
std::string whisper_script() {
  std::string script = "2:";
  // Timestamps count 50 to the second, so k = 14 writes ts1400 to ts1450, which is 28 to 29 s, and
  // the last utterance still ends inside the 30 s window. Between each pair of timestamps stand
  // nine text tokens, 135 for a window.
  for (int k = 0; k < 15; ++k) {
    script += fmt::format("{}ts{},72,105,32,116,104,101,114,101,46,ts{}", k ? "," : "", k * 100,
                          k * 100 + 50);
  }
  return script;
}

// Writes the model's file where the catalogue looks for it; returns the seconds it took.
double install_whisper(const fs::path& dir, const fs::path& models, const WhisperModel& m) {
  const auto start = Clock::now();
  const auto whisper = dir / (std::string("whisper-") + m.model_id);
  run(fmt::format("/usr/bin/python3 " TOLVANMERE_SOURCE_DIR
                  "/scripts/make_ggml_whisper.py '{}' --no-refs --ftype {} --n-vocab {} --n-mels "
                  "{} --audio-ctx 1500 --text-ctx 448 --audio-state {} --text-state {} "
                  "--audio-head {} --text-head {} --audio-layer {} --text-layer {} --script '{}'",
                  whisper.string(), m.ftype, m.vocab, m.mels, m.state, m.state, m.heads, m.heads,
                  m.audio_layers, m.text_layers, whisper_script()));
  // A rename cannot cross file systems; it works here because the script's output and the models
  // directory both lie under the bench directory. What else the script wrote is then deleted, and
  // that time counts in the returned seconds too.
  fs::rename(whisper / "model.bin", models / catalogue_file(m.model_id));
  fs::remove_all(whisper);
  return seconds_since(start);
}

// Puts in place what the first parts need. The two q5_0 models are left to main, which writes them
// when their part is asked for. The target must be fresh, since copy_file fails on a file that
// exists.
void install_models(const fs::path& dir, const fs::path& models) {
  fs::create_directories(models);
  fs::copy_file(fs::path(TOLVANMERE_DEPS_DIR) / "models" / "silero_vad_v5.onnx",
                models / catalogue_file("silero-vad"));
  install_whisper(dir, models, kBaseF16);
  const auto diarize = dir / "diarize";
  run("/usr/bin/python3 " TOLVANMERE_SOURCE_DIR "/scripts/make_diarize_models.py '" +
      diarize.string() + "'");
  fs::copy_file(diarize / "segmentation.onnx",
                models / catalogue_file("pyannote-segmentation-3.0"));
  fs::copy_file(diarize / "embedding.onnx", models / catalogue_file("wespeaker-resnet34"));
}

// Accepts each event and drops it, so the runs go through their event calls without the cost of a
// receiver.
class QuietEmitter final : public events::EventEmitter {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// What all parts share. main fills it in order: the directory, the models and audio in it, the
// library, then the application states and the pipeline context built from them. No job can be
// made before `db` is set.
struct Bench {
  fs::path dir;
  fs::path audio;
  util::Runtime& runtime = util::Runtime::global();
  std::shared_ptr<commands::AppHandle> app = std::make_shared<commands::AppHandle>();
  std::shared_ptr<db::DbState> db;
  pipeline::PipelineContext ctx;

  // Stores the job's row and returns the matching queue entry. The row must exist first, because
  // the pipeline and the persistence step address the job by its id. Model, language and
  // diarisation are set on both sides and have to agree. Each part passes an id of its own, which
  // keeps its stored segments apart.
  runtime::QueuedJob job(const std::string& id, const WhisperModel& model) {
    db::NewJob row;
    row.id = id;
    row.name = "dialogue.wav";
    row.original_path = audio.string();
    row.language = "en";
    row.diarization_enabled = true;
    row.model_id = model.model_id;
    if (auto inserted =
            db->with_lock([&](db::Connection& conn) { return db::insert_job(conn, row); });
        !inserted) {
      die("insert job: " + inserted.error().text());
    }
    runtime::QueuedJob out;
    out.job_id = id;
    out.path = audio.string();
    out.model_id = model.model_id;
    out.whisper_threads = model.threads;
    out.language = "en";
    out.enable_diarization = true;
    out.parallel = true;
    return out;
  }
};

struct Stage {
  const char* name;
  double seconds;
  bool model_bound;  // recognition and diarisation: no share target
  // Stays 0 for stages whose processor time is not taken; print_stages leaves those out of its
  // second table.
  double cpu_seconds = 0;
};

// The first of the three averages covers the last minute, so after a short run the figure still
// reflects what came before it. If the call fails, the zeros remain.
double load_now() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return load[0];
}

// The processor time of every thread of the process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's threads by name: "rt-worker 15, rt-blocking 15, whisper-pool 14, ...".
std::map<std::string, unsigned> threads_by_name() {
  std::map<std::string, unsigned> names;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread that ends between the listing and this read gives no name and is left out. Linux
    // cuts names to 15 characters, so threads whose names differ only beyond that are counted
    // together.
    if (std::getline(in, name)) ++names[name];
  }
  return names;
}

// The process's largest thread count while it lives, sampled every 20 ms, and its threads by
// name at that moment; the sampler itself is left out.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          util::name_this_thread("bench-sampler");
          while (!stop.stop_requested()) {
            auto names = threads_by_name();
            // The sampler's own name has 13 characters, short enough to come back from the kernel
            // uncut, so it matches here.
            names.erase("bench-sampler");
            unsigned now = 0;
            for (const auto& [name, count] : names) now += count;
            {
              // The slow reading of /proc is done by now; the lock covers just the comparison and
              // the store, which keep the count and the names from the same sample.
              std::lock_guard lock(mutex_);
              if (now > peak_) {
                peak_ = now;
                names_ = std::move(names);
              }
            }
            // Threads that live for less than this can be missed. It also bounds how long the
            // destructor waits, since a stop request is noticed only after the sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  std::string summary() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<unsigned, std::string>> order;
    for (const auto& [name, count] : names_) order.emplace_back(count, name);
    // The count leads each pair and the sort runs over reverse iterators, so the largest groups
    // come first: 2 of "a" and 5 of "b" read "at most 7 threads: b 5, a 2".
    std::sort(order.rbegin(), order.rend());
    std::string out = fmt::format("at most {} threads:", peak_);
    for (const auto& [count, name] : order) out += fmt::format(" {} {},", name, count);
    out.pop_back();
    return out;
  }

 private:
  std::mutex mutex_;
  unsigned peak_ = 0;
  std::map<std::string, unsigned> names_;
  // Must stay the last member: the thread starts in the constructor and uses the mutex and the
  // figures at once, so they have to exist before it. On destruction it is stopped and joined
  // first, while they are still alive.
  std::jthread sampler_;
};

// Returns the real-time factor.
double whole_run(Bench& bench, const std::string& id, const WhisperModel& model) {
  const runtime::QueuedJob job = bench.job(id, model);
  const auto start = Clock::now();
  // Built in place because the sampler can be neither copied nor moved, and held in an optional so
  // that it can be ended before the function returns.
  std::optional<ThreadPeak> threads(std::in_place);
  auto outcome = util::block_on(bench.runtime, pipeline::dispatch_job_pipeline(bench.ctx, job));
  // Read before the sampler is asked for its summary and joined, so its last sleep does not
  // lengthen the run.
  const double wall = seconds_since(start);
  const std::string thread_summary = threads->summary();
  threads.reset();
  if (!outcome) die("whole run: " + outcome.error().text());
  const testing::LibraryBuilder library(bench.db);
  // The counts come from the library and not from the outcome, which shows that the run really
  // stored its result; a missing job would otherwise pass as zero paragraphs.
  if (library.count("jobs", {{"id", id}}) == 0) die("read the stored job: no job");
  const std::string counts = std::to_string(library.count("segments", {{"job_id", id}})) +
                             " paragraphs, " +
                             std::to_string(library.count("speakers", {{"job_id", id}})) +
                             " speakers, status " + library.value("jobs", "status", {{"id", id}});
  std::printf(
      "whole run through the job dispatch (parallel arms), Whisper with the %s: %.2f s, "
      "real-time factor %.4f (%s; load %.1f; %u processors usable)\n  %s\n",
      model.label, wall, wall / kAudioSeconds, counts.c_str(), load_now(),
      util::usable_processors(), thread_summary.c_str());
  // With stdout sent to a file or pipe the figure would otherwise sit in the buffer through the
  // long parts that follow.
  std::fflush(stdout);
  return wall / kAudioSeconds;
}

// Calls the steps of a run one after the other, each fed with what the earlier ones produced, so
// that every stage gets a time of its own. The two arms that a parallel job runs side by side run
// in turn here.
std::vector<Stage> staged_run(Bench& bench) {
  std::vector<Stage> stages;
  runtime::QueuedJob job = bench.job("staged", kBaseF16);
  const pipeline::RunEvents events{bench.ctx.events, job.job_id};

  auto start = Clock::now();
  double cpu = cpu_seconds();
  // Returns the processor time since the previous call and moves the mark: with the mark at 10 s
  // and the clock at 13 s it gives 3 and leaves 13. A call whose result is dropped just restarts
  // the count, so work between two measured stages is charged to neither.
  auto cpu_since = [&cpu] {
    const double now = cpu_seconds();
    return now - std::exchange(cpu, now);
  };
  media::DecodedAudio decoded = [&] {
    auto audio = media::decode_audio(bench.audio);
    if (!audio) die("decode: " + audio.error().text());
    return std::move(*audio);
  }();
  stages.push_back({"decode", seconds_since(start), false});
  const double duration = decoded.duration_s;

  start = Clock::now();
  auto vad = value_or_die(
      util::block_on(bench.runtime, pipeline::run_voice_activity(bench.ctx, job, decoded.samples,
                                                                 duration, events, false)),
      "voice activity");
  stages.push_back({"voice activity", seconds_since(start), false});

  // Moved into shared, read-only storage for both arms to use without a copy each. Voice activity
  // has to come before this, as it still reads the samples from `decoded`.
  auto samples = std::make_shared<const std::vector<float>>(std::move(decoded.samples));
  auto progress = std::make_shared<pipeline::ParallelProgress>();
  progress->events = events;
  progress->diarization_active = true;

  start = Clock::now();
  cpu_since();
  // The diariser is chosen before its arm can run, and the choice counts in the stage's time. It
  // gets a third of the processors, as beside recognition in a parallel run, so the stage is not
  // flattered by having the machine to itself.
  const bool chosen = util::block_on(
      bench.runtime,
      bench.ctx.hooks.diarizer.choose(job.job_id, duration, pipeline::DiarizerCpuShare::third));
  if (!chosen) die("no diariser could run");
  auto diarized = value_or_die(
      util::block_on(bench.runtime,
                     pipeline::run_diarization_arm(bench.ctx.hooks.diarizer, std::nullopt, progress,
                                                   samples, job.cancel)),
      "diarisation");
  stages.push_back({"diarisation", seconds_since(start), true, cpu_since()});

  start = Clock::now();
  cpu_since();
  // The recognition stage starts here, so its time includes finding the model file, acquiring the
  // engine and packing the chunks, not decoding alone.
  const auto model = value_or_die(models::model_file_for(job.model_id), "model file");
  auto lease = value_or_die(
      util::block_on(bench.runtime, pipeline::acquire_engine(bench.ctx, job, model)), "engine");
  const auto profile = pipeline::engine_profile_for(job.model_id);
  auto chunks =
      pipeline::pack_asr_chunks(profile.fixed_windows, vad.padded, std::nullopt, vad.probabilities,
                                duration, pipeline::span_chunk_seconds(profile));
  // Packed a second time without the span length, just to count the windows that the shorter
  // chunks would need. The result goes into the printed comparison and is not transcribed.
  const std::size_t unpacked = pipeline::pack_asr_chunks(profile.fixed_windows, vad.padded,
                                                         std::nullopt, vad.probabilities, duration)
                                   .size();
  // Counted now because the chunks are moved into the arm's inputs next. For the same reason the
  // chunk count further down is read from the arm, before the arm itself is moved away.
  const std::size_t windows = pipeline::pack_recognition_windows(chunks, profile.window_s).size();
  pipeline::TranscriptionArmInputs arm{std::move(chunks),
                                       vad.raw,
                                       job.language,
                                       pipeline::DecodingHints{},
                                       profile,
                                       pipeline::transcription_threads(job.whisper_threads, true),
                                       false,
                                       std::move(lease),
                                       samples,
                                       progress,
                                       job.cancel};
  const std::size_t chunk_count = arm.chunks.size();
  auto transcribed = value_or_die(
      util::block_on(bench.runtime,
                     pipeline::run_transcription_arm(bench.ctx.hooks.engine, std::move(arm))),
      "recognition");
  stages.push_back({"recognition", seconds_since(start), true, cpu_since()});

  start = Clock::now();
  // Works on the chunks in place and must come before label_transcript, which reads them with the
  // same speaker runs.
  pipeline::label_chunks_by_overlap(transcribed.chunks, diarized.diarization.runs);
  auto labelled =
      pipeline::label_transcript(bench.ctx.hooks, transcribed.chunks, diarized.diarization.runs,
                                 diarized.diarization.from_sortformer, "mixed");
  stages.push_back({"fusion", seconds_since(start), false});

  start = Clock::now();
  pipeline::PersistRequest request;
  request.segments = paragraphs::reflow_segments(std::move(labelled.segments), job.paragraph_style);
  // Comes after the reflow so that it sees the final paragraphs and not the segments they were
  // made from.
  pipeline::add_terminal_punctuation(request.segments);
  stages.push_back({"punctuation and reflow", seconds_since(start), false});
  request.speaker_keys = std::move(labelled.speaker_keys);
  request.detected_language = pipeline::dominant_language(transcribed.chunks);
  request.duration_s = duration;

  const std::size_t paragraphs = request.segments.size();
  // Uses the wall time measured inside timed_persist, which leaves out the wait for the library
  // lock and the step that marks the job as running.
  const auto timing = value_or_die(
      bench.db->with_lock([&](db::Connection& conn) -> Result<tolvanmere::bench::Timing> {
        return tolvanmere::bench::timed_persist(conn, *job.job_id, request);
      }),
      "persistence");
  stages.push_back({"persistence", timing.wall, false});
  std::printf(
      "recognition windows: %zu before packing (chunks of at most 24 s, one 30 s window each), "
      "%zu after (%zu chunks of at most 30 s, neighbours sharing a window)\n",
      unpacked, windows, chunk_count);
  // The heading for the table that print_stages writes next; the paragraph and speaker counts are
  // known here and not there.
  std::printf("stage by stage (%zu paragraphs, %zu speakers):\n", paragraphs,
              request.speaker_keys.size());
  return stages;
}

// For 6 s the share is 1 % and the target is met; 12 s is exactly 2 % and misses it, as the
// comparison is strict.
std::string share_verdict(double seconds) {
  return std::string("  (target < 2 %: ") +
         tolvanmere::bench::verdict(seconds / kAudioSeconds < kOtherStagesShare) + ")";
}

void print_stages(const std::vector<Stage>& stages) {
  double other = 0;
  double diarisation = 0, recognition = 0;
  for (const auto& stage : stages) {
    // The verdict's temporary string lives until the end of this whole call, so its c_str() is
    // still valid while printf reads it.
    std::printf("  %-26s %8.3f s %8.3f %% of the audio%s\n", stage.name, stage.seconds,
                stage.seconds / kAudioSeconds * 100,
                stage.model_bound ? "" : share_verdict(stage.seconds).c_str());
    if (!stage.model_bound) other += stage.seconds;
    // Found by the text given in staged_run; renaming a stage there without changing it here would
    // leave its figure at 0 and distort the share below.
    if (std::string_view(stage.name) == "diarisation") diarisation = stage.cpu_seconds;
    if (std::string_view(stage.name) == "recognition") recognition = stage.cpu_seconds;
  }
  std::printf("  %-26s %8.3f s %8.3f %% of the audio%s\n", "all other stages together", other,
              other / kAudioSeconds * 100, share_verdict(other).c_str());
  for (const auto& stage : stages) {
    if (stage.cpu_seconds > 0) {
      // Processor time over wall time: 60 processor-seconds within 10 s mean 6.0 threads busy on
      // average.
      std::printf("  %-26s %8.3f processor-seconds, %.1f threads busy on average\n", stage.name,
                  stage.cpu_seconds, stage.cpu_seconds / stage.seconds);
    }
  }
  // Guards the division when neither stage has a processor time. With 20 s of diarisation and 80 s
  // of recognition the share is 20 %.
  if (diarisation + recognition > 0) {
    std::printf(
        "  diarisation's share of the processor time beside recognition: %.1f %% (the parallel "
        "run gives it a third of the threads)\n",
        diarisation / (diarisation + recognition) * 100);
  }
}

// Every thread of the process narrowed to `cpus`; threads made later inherit it.
void narrow_process(const cpu_set_t& cpus) {
  // Linux keeps the affinity per thread, so setting it for the calling thread alone would leave
  // existing pool threads where they were. The directory names are the thread ids. Given a larger
  // set the same loop widens the process again.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(cpus), &cpus);
  }
}

// Seconds of recognition of `chunks` at 4 and at 8 threads: the mean of two rounds, the counts
// taking turns so that a change in the machine's load falls on both.
std::array<double, 2> four_and_eight(Bench& bench, const pipeline::ChunkInputs& base,
                                     const std::vector<pipeline::AsrChunk>& chunks,
                                     const runtime::QueuedJob& job) {
  constexpr int kRounds = 2;
  std::array<double, 2> seconds = {0, 0};
  const std::uint32_t counts[2] = {4, 8};
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // A fresh copy for each measurement, so that nothing but the thread count differs between
      // them.
      pipeline::ChunkInputs in = base;
      in.threads = counts[k];
      const auto start = Clock::now();
      value_or_die(util::block_on(bench.runtime,
                                  pipeline::transcribe_chunks(in, chunks, job.language, job.cancel,
                                                              [](std::size_t) {})),
                   "recognition at 4 and 8 threads");
      // Each round adds its share of the mean: rounds of 10 s and 12 s add 5 and 6 and give 11.
      seconds[static_cast<std::size_t>(k)] += seconds_since(start) / kRounds;
    }
  }
  return seconds;
}

// Recognition of the first windows of the dialogue at 4 and at 8 threads on 8 processors, first
// alone, then beside 4 busy processes of this bench: with tasks taken by whichever thread is
// free, the 8 threads must not be slower than 4.
void recognition_under_load(Bench& bench) {
  const auto allowed = util::allowed_cpus();
  if (!allowed || allowed->size() < 8) {
    std::printf("recognition under load: not measurable, fewer than 8 processors usable\n");
    return;
  }
  // The processors usable at the start, kept so that the narrowing can be undone at the end.
  cpu_set_t all;
  CPU_ZERO(&all);
  for (unsigned cpu : *allowed) CPU_SET(cpu, &all);
  cpu_set_t eight;
  CPU_ZERO(&eight);
  auto it = allowed->begin();
  for (int i = 0; i < 8; ++i) CPU_SET(*it++, &eight);
  // Done before the engine is acquired, so threads created for recognition inherit the eight
  // processors, while those already running are moved by the loop over the tasks.
  narrow_process(eight);

  runtime::QueuedJob job = bench.job("loaded", kBaseF16);
  const pipeline::RunEvents events{bench.ctx.events, job.job_id};
  auto decoded = value_or_die(media::decode_audio(bench.audio), "decode");
  auto vad = value_or_die(util::block_on(bench.runtime, pipeline::run_voice_activity(
                                                            bench.ctx, job, decoded.samples,
                                                            decoded.duration_s, events, false)),
                          "voice activity");
  const auto profile = pipeline::engine_profile_for(job.model_id);
  auto chunks = pipeline::pack_asr_chunks(false, vad.padded, std::nullopt, {}, decoded.duration_s,
                                          pipeline::span_chunk_seconds(profile));
  // The minimum matters, as resize would otherwise fill a short list up to six with empty chunks.
  chunks.resize(std::min<std::size_t>(chunks.size(), 6));
  const auto model = value_or_die(models::model_file_for(job.model_id), "model file");
  auto lease = value_or_die(
      util::block_on(bench.runtime, pipeline::acquire_engine(bench.ctx, job, model)), "engine");
  // The 0 stands where the thread count goes; four_and_eight overwrites it in its own copy before
  // each use.
  const pipeline::ChunkInputs in{bench.ctx.hooks.engine,    lease, 0,      decoded.samples, vad.raw,
                                 pipeline::DecodingHints{}, false, profile};

  // Measured before the busy processes are forked, to have a figure for the undisturbed machine.
  const auto alone = four_and_eight(bench, in, chunks, job);
  std::printf(
      "recognition of %zu chunks on 8 processors alone: 4 threads %.2f s, 8 threads %.2f s, "
      "8 / 4 %.2f (mean of two rounds, alternating; load %.1f)\n",
      chunks.size(), alone[0], alone[1], alone[1] / alone[0], load_now());

  std::vector<pid_t> busy;
  for (int i = 0; i < 4; ++i) {
    // The child has just the forking thread, so it must not touch locks or pools that other
    // threads may have held. It makes one system call and then spins until killed.
    const pid_t pid = fork();
    if (pid == 0) {
      sched_setaffinity(0, sizeof(eight), &eight);
      // The empty asm counts as a side effect; without it the compiler may assume that the loop
      // ends and remove it.
      for (;;) asm volatile("" ::: "memory");
    }
    // A failed fork returns -1, which must not reach the list: kill with -1 would signal every
    // process the user may signal.
    if (pid > 0) busy.push_back(pid);
  }
  const auto loaded = four_and_eight(bench, in, chunks, job);
  for (pid_t pid : busy) {
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie until the bench ends.
    waitpid(pid, nullptr, 0);
  }
  // The later parts run in this same process and are meant to have all usable processors again.
  narrow_process(all);
  std::printf(
      "recognition of %zu chunks on 8 processors beside 4 busy processes: 4 threads %.2f s, "
      "8 threads %.2f s, 8 / 4 %.2f (mean of two rounds, alternating; load %.1f)\n",
      chunks.size(), loaded[0], loaded[1], loaded[1] / loaded[0], load_now());
  // The margin absorbs noise between rounds: if 4 threads take 10.0 s, 8 threads may take up to
  // 10.5 s.
  std::printf("  8 threads not slower than 4 (within 5 %%): %s\n",
              tolvanmere::bench::verdict(loaded[1] <= loaded[0] * 1.05));
}

}  // namespace

int main(int argc, char** argv) {
  // The parts to run, all unless named.
  const std::string parts = argc > 1 ? fmt::format(",{},", argv[1]) : "";
  // Commas on both sides make the search match whole names: "q5,turbo" becomes ",q5,turbo," and
  // contains ",q5,". An argument that is given but empty becomes ",," and so selects no part,
  // unlike no argument at all.
  const auto runs = [&](const char* part) {
    return parts.empty() || parts.find(fmt::format(",{},", part)) != std::string::npos;
  };
  std::string pattern = (fs::temp_directory_path() / "pipeline-bench-XXXXXX").string();
  Bench bench;
  // mkdtemp replaces the X's in the buffer itself, which is why the pattern is a writable string.
  bench.dir = mkdtemp(pattern.data());
  const fs::path models = bench.dir / "models";
  // Set before any model is looked up, so that the files written below are found and not those of
  // an installed application.
  setenv("TOLVANMERE_MODELS_DIR", models.c_str(), 1);
  install_models(bench.dir, models);
  bench.audio = dialogue(bench.dir);

  bench.db = std::make_shared<db::DbState>(
      value_or_die(db::open_library(bench.dir / "library.sqlite3"), "open library"), bench.runtime);
  auto& states = bench.app->states();
  states.manage(bench.db);
  states.manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                          bench.dir / "settings"));
  // Registered under the interface type named explicitly; under QuietEmitter the lookup of
  // events::EventEmitter a few lines below would not find it.
  states.manage<events::EventEmitter>(std::make_shared<QuietEmitter>());
  states.manage(
      stt::SttState::create(bench.runtime, stt::load_speech_engine, stt::decode_on_engine));
  states.manage(std::make_shared<models::DownloadLocks>());
  bench.ctx.events = states.get<events::EventEmitter>();
  bench.ctx.db = bench.db;
  bench.ctx.vad = std::make_shared<vad::VadModelCache>();
  bench.ctx.runtime = &bench.runtime;
  // Comes last because the hooks are made from the states, which must all be registered by then.
  bench.ctx.hooks = app::make_pipeline_hooks(states, bench.db);

  std::printf(
      "%.0f s of two espeak-ng voices; scripted Whisper models, the stand-in diarisation models, "
      "%u processors usable\n",
      kAudioSeconds, util::usable_processors());
  // The parts run in this fixed order, whatever order the argument names them in, and share one
  // library, each with its own job id.
  if (runs("whole")) whole_run(bench, "whole", kBaseF16);
  if (runs("staged")) print_stages(staged_run(bench));
  if (runs("loaded")) recognition_under_load(bench);
  if (runs("q5")) {
    install_whisper(bench.dir, models, kBaseQ5);
    whole_run(bench, "whole-q5", kBaseQ5);
  }
  if (runs("turbo")) {
    // Writing this large file is timed and printed apart, so it does not enter the run's real-time
    // factor.
    const double written = install_whisper(bench.dir, models, kTurboQ5);
    std::printf("(the large-v3-turbo-shaped file took %.0f s to write)\n", written);
    const double turbo = whole_run(bench, "whole-turbo", kTurboQ5);
    std::printf("  large-v3-turbo q5_0 at 8 threads: real-time factor %.4f (target < %.2f: %s)\n",
                turbo, kTurboRealTime, tolvanmere::bench::verdict(turbo < kTurboRealTime));
  }
  // Opens a database of its own in the same directory, so the jobs stored by the other parts do
  // not affect its figures.
  if (runs("persist")) tolvanmere::bench::print_persist_figures(bench.dir);
  fs::remove_all(bench.dir);
  return tolvanmere::bench::targets_status();
}
