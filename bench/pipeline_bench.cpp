// The whole transcription road on ten minutes of generated speech (two espeak-ng voices taking
// turns), with the application's own hooks and models of real size where the size decides the
// cost: Whisper models written by scripts/make_ggml_whisper.py in the formats users run (its
// script makes them write "Hi there." every other second, about as many tokens as speech has),
// the real Silero model, and the stand-in diarisation models (tiny graphs with the real shapes,
// so the diarisation figure is the program's own cost around the models). Prints the real-time
// factor of one run as a queued job with the base dimensions in f16, then each stage on its own
// as a share of the audio duration, then whole runs with base in q5_0 and with the
// large-v3-turbo dimensions in q5_0 at 8 threads (target: real-time factor under 0.10), then
// what storing 20,000 segments costs.
//
//   build/bin/pipeline_bench 2>/dev/null
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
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

namespace {

using namespace tolvanmere;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kAudioSeconds = 600;
constexpr double kOtherStagesShare = 0.02;
constexpr double kTurboRealTime = 0.10;

// A scripted Whisper model: its dimensions and format, the catalogue name its file goes under,
// and the threads a job asks for (none: the program's own choice).
struct WhisperModel {
  const char* label;
  const char* model_id;
  const char* ftype;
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

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pipeline_bench: %s\n", what.c_str());
  std::exit(1);
}

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) die("failed: " + command);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const auto raw = dir / fmt::format("raw{}.wav", i);
    const auto line = dir / fmt::format("line{}.wav", i);
    run(fmt::format("espeak-ng -v {} -p {} -s 150 -w '{}' '{}'", i % 2 ? "en+f3" : "en+m3",
                    i % 2 ? 90 : 10, raw.string(), kLines[i]));
    run(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' pad 0 0.8", raw.string(), line.string()));
    parts += " '" + line.string() + "'";
  }
  std::string all;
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
  fs::rename(whisper / "model.bin", models / catalogue_file(m.model_id));
  fs::remove_all(whisper);
  return seconds_since(start);
}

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

class QuietEmitter final : public events::EventEmitter {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

struct Bench {
  fs::path dir;
  fs::path audio;
  util::Runtime& runtime = util::Runtime::global();
  std::shared_ptr<commands::AppHandle> app = std::make_shared<commands::AppHandle>();
  std::shared_ptr<db::DbState> db;
  pipeline::PipelineContext ctx;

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
};

double load_now() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return load[0];
}

// Returns the real-time factor.
double whole_run(Bench& bench, const std::string& id, const WhisperModel& model) {
  const runtime::QueuedJob job = bench.job(id, model);
  const auto start = Clock::now();
  auto outcome = util::block_on(bench.runtime, pipeline::dispatch_job_pipeline(bench.ctx, job));
  const double wall = seconds_since(start);
  if (!outcome) die("whole run: " + outcome.error().text());
  const testing::LibraryBuilder library(bench.db);
  if (library.count("jobs", {{"id", id}}) == 0) die("read the stored job: no job");
  const std::string counts = std::to_string(library.count("segments", {{"job_id", id}})) +
                             " paragraphs, " +
                             std::to_string(library.count("speakers", {{"job_id", id}})) +
                             " speakers, status " + library.value("jobs", "status", {{"id", id}});
  std::printf(
      "whole run through the job dispatch (parallel arms), Whisper with the %s: %.2f s, "
      "real-time factor %.4f (%s; load %.1f)\n",
      model.label, wall, wall / kAudioSeconds, counts.c_str(), load_now());
  std::fflush(stdout);
  return wall / kAudioSeconds;
}

std::vector<Stage> staged_run(Bench& bench) {
  std::vector<Stage> stages;
  runtime::QueuedJob job = bench.job("staged", kBaseF16);
  const pipeline::RunEvents events{bench.ctx.events, job.job_id};

  auto start = Clock::now();
  media::DecodedAudio decoded = [&] {
    auto audio = media::decode_audio(bench.audio);
    if (!audio) die("decode: " + media::fmt_decode_error(audio.error()));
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

  auto samples = std::make_shared<const std::vector<float>>(std::move(decoded.samples));
  auto progress = std::make_shared<pipeline::ParallelProgress>();
  progress->events = events;
  progress->diarization_active = true;

  start = Clock::now();
  const bool chosen = util::block_on(
      bench.runtime,
      bench.ctx.hooks.diarizer.choose(job.job_id, duration, pipeline::DiarizerCpuShare::third));
  if (!chosen) die("no diariser could run");
  auto diarized = value_or_die(
      util::block_on(bench.runtime,
                     pipeline::run_diarization_arm(bench.ctx.hooks.diarizer, std::nullopt, progress,
                                                   samples, job.cancel)),
      "diarisation");
  stages.push_back({"diarisation", seconds_since(start), true});

  start = Clock::now();
  const auto model = value_or_die(models::model_file_for(job.model_id), "model file");
  auto lease = value_or_die(
      util::block_on(bench.runtime, pipeline::acquire_engine(bench.ctx, job, model)), "engine");
  const auto profile = pipeline::engine_profile_for(job.model_id);
  pipeline::TranscriptionArmInputs arm{
      pipeline::pack_asr_chunks(profile.fixed_windows, vad.padded, std::nullopt, vad.probabilities,
                                duration),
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
  stages.push_back({"recognition", seconds_since(start), true});

  start = Clock::now();
  pipeline::label_chunks_by_overlap(transcribed.chunks, diarized.diarization.runs);
  auto labelled =
      pipeline::label_transcript(bench.ctx.hooks, transcribed.chunks, diarized.diarization.runs,
                                 diarized.diarization.from_sortformer, "mixed");
  stages.push_back({"fusion", seconds_since(start), false});

  start = Clock::now();
  pipeline::PersistRequest request;
  request.segments = paragraphs::reflow_segments(std::move(labelled.segments), job.paragraph_style);
  pipeline::add_terminal_punctuation(request.segments);
  stages.push_back({"punctuation and reflow", seconds_since(start), false});
  request.speaker_keys = std::move(labelled.speaker_keys);
  request.detected_language = pipeline::dominant_language(transcribed.chunks);
  request.duration_s = duration;

  const std::size_t paragraphs = request.segments.size();
  const auto timing = value_or_die(
      bench.db->with_lock([&](db::Connection& conn) -> Result<tolvanmere::bench::Timing> {
        return tolvanmere::bench::timed_persist(conn, *job.job_id, request);
      }),
      "persistence");
  stages.push_back({"persistence", timing.wall, false});
  std::printf("stage by stage (%zu recognition chunks, %zu paragraphs, %zu speakers):\n",
              chunk_count, paragraphs, request.speaker_keys.size());
  return stages;
}

std::string share_verdict(double seconds) {
  return std::string("  (target < 2 %: ") +
         tolvanmere::bench::verdict(seconds / kAudioSeconds < kOtherStagesShare) + ")";
}

void print_stages(const std::vector<Stage>& stages) {
  double other = 0;
  for (const auto& stage : stages) {
    std::printf("  %-26s %8.3f s %8.3f %% of the audio%s\n", stage.name, stage.seconds,
                stage.seconds / kAudioSeconds * 100,
                stage.model_bound ? "" : share_verdict(stage.seconds).c_str());
    if (!stage.model_bound) other += stage.seconds;
  }
  std::printf("  %-26s %8.3f s %8.3f %% of the audio%s\n", "all other stages together", other,
              other / kAudioSeconds * 100, share_verdict(other).c_str());
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "pipeline-bench-XXXXXX").string();
  Bench bench;
  bench.dir = mkdtemp(pattern.data());
  const fs::path models = bench.dir / "models";
  setenv("TOLVANMERE_MODELS_DIR", models.c_str(), 1);
  install_models(bench.dir, models);
  bench.audio = dialogue(bench.dir);

  bench.db = std::make_shared<db::DbState>(
      value_or_die(db::open_library(bench.dir / "library.sqlite3"), "open library"), bench.runtime);
  auto& states = bench.app->states();
  states.manage(bench.db);
  states.manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                          bench.dir / "settings"));
  states.manage<events::EventEmitter>(std::make_shared<QuietEmitter>());
  states.manage(
      stt::SttState::create(bench.runtime, stt::load_speech_engine, stt::decode_on_engine));
  states.manage(std::make_shared<models::DownloadLocks>());
  bench.ctx.events = states.get<events::EventEmitter>();
  bench.ctx.db = bench.db;
  bench.ctx.vad = std::make_shared<vad::VadModelCache>();
  bench.ctx.runtime = &bench.runtime;
  bench.ctx.hooks = app::make_pipeline_hooks(states, bench.db);

  std::printf(
      "%.0f s of two espeak-ng voices; scripted Whisper models, the stand-in diarisation models, "
      "%u processors usable\n",
      kAudioSeconds, util::usable_processors());
  whole_run(bench, "whole", kBaseF16);
  print_stages(staged_run(bench));
  install_whisper(bench.dir, models, kBaseQ5);
  whole_run(bench, "whole-q5", kBaseQ5);
  const double written = install_whisper(bench.dir, models, kTurboQ5);
  std::printf("(the large-v3-turbo-shaped file took %.0f s to write)\n", written);
  const double turbo = whole_run(bench, "whole-turbo", kTurboQ5);
  std::printf("  large-v3-turbo q5_0 at 8 threads: real-time factor %.4f (target < %.2f: %s)\n",
              turbo, kTurboRealTime, tolvanmere::bench::verdict(turbo < kTurboRealTime));
  tolvanmere::bench::print_persist_figures(bench.dir);
  fs::remove_all(bench.dir);
  return tolvanmere::bench::targets_status();
}
