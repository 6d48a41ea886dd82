/*
 * Fills the pipeline's hooks with coroutines that call the speech engine, the diariser, the fusion
 * and the document job, translating between the pipeline's types and each module's own.
 * make_pipeline_hooks looks the services up once, while building, and the hooks keep shared
 * ownership of them; a state registered afterwards is not noticed. The captures live in the hook
 * objects and not in the coroutine frames, so the returned hooks must stay alive until every call
 * started through them has finished.
 */
#include "app/pipeline_hooks.hpp"

#include <utility>
#include <variant>

#include "diarize/backend_choice.hpp"
#include "diarize/diarizer.hpp"
#include "diarize/fusion.hpp"
#include "ingest/document_job.hpp"
#include "ingest/vocab_candidates.hpp"
#include "llm/dispatch.hpp"
#include "models/hardware.hpp"
#include "pipeline/meeting_run.hpp"
#include "pipeline/persistence.hpp"
#include "settings/settings_state.hpp"
#include "stt/parakeet/parakeet.hpp"
#include "stt/stt_state.hpp"
#include "stt/transcribe.hpp"

namespace tolvanmere::app {
namespace {

// Stands in when the shell has no windows to send events to (the headless modes).
class SilentEmitter final : public events::EventEmitter {
 public:
  // Reports success, so a job is not failed merely because nobody listens.
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

using pipeline::EngineLease;
using pipeline::EngineRequest;
using pipeline::Recognition;
using pipeline::RecognitionRequest;

// The pipeline and the diariser each have their own enum, matched here by name. The switch has no
// default, which lets the compiler warn about a value added later; a value outside the enum falls
// back to a third.
diarize::DiarizerCpuShare to_diarize_share(pipeline::DiarizerCpuShare share) {
  switch (share) {
    case pipeline::DiarizerCpuShare::third:
      return diarize::DiarizerCpuShare::third;
    case pipeline::DiarizerCpuShare::half:
      return diarize::DiarizerCpuShare::half;
    case pipeline::DiarizerCpuShare::all_but_one:
      return diarize::DiarizerCpuShare::all_but_one;
  }
  return diarize::DiarizerCpuShare::third;
}

// The four hooks share one engine holder. Requests arrive by reference, so the caller must keep
// them alive until the awaited call ends.
pipeline::SpeechEngineHooks engine_hooks(std::shared_ptr<stt::SttState> stt) {
  pipeline::SpeechEngineHooks hooks;
  hooks.acquire = [stt](const EngineRequest& request) -> asio::awaitable<Result<EngineLease>> {
    CO_TRY_INTO(auto leased, co_await stt::lease_engine(stt, request.threads, request.model_id,
                                                        request.model_path));
    EngineLease lease;
    lease.model_id = request.model_id;
    lease.model_path = request.model_path;
    // Tells the pipeline whether the engine was already loaded when the lease was taken.
    lease.warm = leased.was_resident;
    // The guard moves behind a shared pointer: copies of the lease share it, and it is destroyed
    // with the last of them.
    lease.hold = std::make_shared<stt::EngineLeaseGuard>(std::move(leased.guard));
    co_return lease;
  };
  // Moves the samples out of `request`, which is why it is not const: treat them as spent
  // afterwards and fill them again before another attempt.
  hooks.recognize = [stt](const EngineLease& lease,
                          RecognitionRequest& request) -> asio::awaitable<Result<Recognition>> {
    stt::TranscribeModel model{lease.model_id, lease.model_path};
    transcript::LanguageChoice language{request.language.requested, request.language.incumbent};
    std::optional<std::int32_t> threads;
    // An unset count stays unset and is not turned into 0.
    if (request.threads) threads = static_cast<std::int32_t>(*request.threads);
    CO_TRY_INTO(auto heard, co_await stt::transcribe_on_resident_model(
                                stt, std::move(model), std::move(request.samples),
                                std::move(language), threads, request.hints, request.responsive));
    Recognition out;
    out.segments = std::move(heard.segments);
    out.language = std::move(heard.language);
    co_return out;
  };
  // Answers only for a resident Parakeet engine. Another engine, no engine, unlocated model files
  // and a failed check all give an empty list, so empty can mean "not checked" as well as "all
  // writable".
  hooks.unwritable_terms =
      [stt](const std::vector<std::string>& terms) -> asio::awaitable<std::vector<std::string>> {
    std::filesystem::path encoder;
    {
      // The inner block lets go of `resident` before the file work below. `engine` points into it
      // and must not be used outside, so only the model path is copied out.
      auto resident = co_await stt->resident();
      const stt::SpeechEngine* engine = resident.get();
      if (engine == nullptr || !std::holds_alternative<stt::ParakeetSpeechEngine>(*engine)) {
        co_return std::vector<std::string>{};
      }
      encoder = std::get<stt::ParakeetSpeechEngine>(*engine).model_path;
    }
    auto files = stt::parakeet::parakeet_model_files(encoder);
    if (!files) co_return std::vector<std::string>{};
    auto tokenizer = files->tokenizer;
    // The check runs apart from this coroutine and therefore gets its own copies of the path and
    // the terms.
    auto list = terms;
    auto check = [tokenizer, list]() { return stt::parakeet::unwritable_terms(tokenizer, list); };
    auto found = co_await util::run_blocking(util::Runtime::global(), std::move(check));
    if (!found) co_return std::vector<std::string>{};
    co_return std::move(*found);
  };
  hooks.release = [stt]() -> asio::awaitable<void> { co_await stt->unload_engine(); };
  return hooks;
}

pipeline::DiarizerHooks diarizer_hooks(commands::AppStates& states,
                                       std::shared_ptr<diarize::DiarizerCache> cache) {
  pipeline::DiarizerHooks hooks;
  // Taken from the registry now, so `states` itself is not needed once the hooks are built.
  diarize::DiarizerServices services{
      &util::Runtime::global(), states.get<settings::SettingsState>(),
      states.get<events::EventEmitter>(), states.get<models::DownloadLocks>()};
  // A choice may fetch the models under the download command's locks: without them there is no
  // choice, and the pipeline's check names it.
  if (services.downloads) {
    hooks.choose = [services, cache](const std::optional<std::string>& job_id, double duration_s,
                                     pipeline::DiarizerCpuShare share) -> asio::awaitable<bool> {
      auto id = job_id;
      auto chosen = co_await diarize::choose_diarizer_backend(std::move(id), duration_s, services,
                                                              cache, to_diarize_share(share));
      co_return chosen;
    };
  }
  hooks.diarize = [cache](const std::shared_ptr<const std::vector<float>>& samples,
                          const std::optional<std::uint64_t>& max_speakers,
                          const std::function<bool(double)>& progress)
      -> asio::awaitable<Result<pipeline::Diarization>> {
    auto held = samples;  // keeps the signal alive across the run
    diarize::DiarizeControls controls;
    if (max_speakers) controls.max_speakers = static_cast<std::uint32_t>(*max_speakers);
    controls.progress = progress;
    // The span does not own the samples: `held` has to stay in scope until this await returns.
    CO_TRY_INTO(auto outcome, co_await diarize::run_cached_diarizer(util::Runtime::global(), cache,
                                                                    std::span<const float>(*held),
                                                                    std::move(controls)));
    pipeline::Diarization out;
    out.runs = std::move(outcome.runs);
    out.from_sortformer = outcome.snap;
    co_return out;
  };
  return hooks;
}

// Joins the chunks' segments in the order given, then lets the diariser's fusion assign speakers.
// No time offset is added here, so segments and runs must already count from the same start. Two
// chunks of 3 and 2 segments give one list of 5.
std::vector<pipeline::FusedSegment> fuse(const std::vector<pipeline::ChunkTranscript>& chunks,
                                         const std::vector<diarize::SpeakerRun>& runs, bool snap) {
  std::vector<transcript::SttSegment> segments;
  for (const auto& chunk : chunks) {
    segments.insert(segments.end(), chunk.segments.begin(), chunk.segments.end());
  }
  auto fused = diarize::fuse_words_and_speakers(segments, runs, snap);
  std::vector<pipeline::FusedSegment> out;
  out.reserve(fused.size());
  for (auto& segment : fused) {
    // Filled by position: the order must follow the fields of FusedSegment. Swapped start and end
    // times would still compile.
    out.push_back({std::move(segment.text), std::move(segment.words), segment.speaker,
                   segment.start, segment.end});
  }
  return out;
}

}  // namespace

pipeline::PipelineHooks make_pipeline_hooks(commands::AppStates& states,
                                            std::shared_ptr<db::DbState> db) {
  auto cache = std::make_shared<diarize::DiarizerCache>();
  // Registers the same cache object that the diariser hooks use, so both see one set of contents.
  states.manage(cache);
  pipeline::PipelineHooks hooks;
  hooks.engine = engine_hooks(states.get<stt::SttState>());
  hooks.diarizer = diarizer_hooks(states, cache);
  hooks.fuse = fuse;
  hooks.detect_language = [](std::string_view text) { return ingest::detect_language(text); };
  hooks.run_meeting = pipeline::run_meeting_pipeline;
  // The local model server gives its memory back before speech recognition runs.
  if (auto dispatch = states.get<llm::LlmDispatchState>()) {
    hooks.release_llm = [dispatch]() -> asio::awaitable<void> {
      // Asked at each call, not when the hooks are built, so the provider active at that moment is
      // the one released.
      llm::ProviderHandle provider = co_await dispatch->current();
      co_await provider->release();
    };
  }
  auto events = states.get<events::EventEmitter>();
  hooks.run_document =
      [db, events](const runtime::QueuedJob& job) -> asio::awaitable<Result<pipeline::RunResult>> {
    ingest::DocumentJobRequest request;
    request.job_id = job.job_id;
    request.path = job.path;
    request.language = job.language;
    request.model_id = job.model_id;
    request.source_kind = job.source_kind;
    request.source_format = job.source_format;
    auto token = job.cancel;
    // Captures a copy of the token and not `job`, which is only a reference here.
    request.is_cancelled = [token] { return token.is_cancelled(); };
    // Measured when the document job asks, since free memory may have changed since the job was
    // queued.
    request.available_memory_mib = [] { return models::probe_hardware().avail_mem_mib; };
    std::shared_ptr<events::EventEmitter> sink = events;
    // The emitter is passed on by reference, so `sink` owns it for the whole run, whether it is
    // the shared one or a silent one made for this job.
    if (!sink) sink = std::make_shared<SilentEmitter>();
    CO_TRY_INTO(auto outcome, co_await ingest::run_document_job(std::move(request), *db, *sink));
    // A cancelled document job comes back as an ordinary outcome with a flag. It becomes an error
    // here, so that it is not reported as a finished run.
    if (outcome.cancelled)
      co_return fail(ErrorCode::cancelled, std::string(pipeline::kCancelledText));
    pipeline::RunResult result;
    result.elapsed_ms = static_cast<std::uint64_t>(outcome.elapsed_ms);
    result.duration_s = outcome.duration_seconds.value_or(0.0);
    result.segment_count = outcome.segment_count;
    // No diariser runs for a document: 12 segments count as one speaker, no segments as none.
    result.speaker_count = outcome.segment_count > 0 ? 1 : 0;
    result.source = job.source_kind;
    result.model_id = job.model_id;
    // This is the language the job asked for, not one found in the text; "auto" stands for no
    // request.
    result.language = job.language.value_or("auto");
    result.from_audio = false;
    co_return result;
  };
  return hooks;
}

}  // namespace tolvanmere::app
