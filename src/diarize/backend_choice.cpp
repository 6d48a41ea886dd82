/*
 * Settles which speaker backend a job runs on and leaves it loaded in the shared cache. Under the
 * cache's lock, choose_diarizer_backend reads the engine setting, looks for installed files, and
 * then keeps the held handle, reloads its engine on another thread count, or goes through
 * fresh_load. A fresh load first makes a plan, which finds or downloads files, then builds it on
 * the blocking pool; the cache changes after both succeed. Errors travel up as results and end as
 * one notice and a false reply.
 */
#include "diarize/backend_choice.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "events/transcription_event.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/hardware.hpp"
#include "models/install_state.hpp"
#include "models/model_commands.hpp"
#include "models/model_files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::diarize {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "src/pipeline/orchestrator";
constexpr double kReloadSeconds = 600.0;

struct SortformerFile {
  fs::path path;
  // True for the older float export, false for the catalogue model; it later decides which files
  // may be deleted.
  bool float32 = false;
};
struct LegacyPair {
  fs::path segmentation;
  fs::path embedding;
};
using LoadPlan = std::variant<SortformerFile, LegacyPair>;

util::Runtime& runtime_of(const DiarizerServices& services) {
  return services.runtime ? *services.runtime : util::Runtime::global();
}

// An error while checking counts as not downloaded, so the caller falls back to the next file
// instead of failing.
std::optional<fs::path> catalogue_sortformer_path() {
  auto downloaded = models::model_is_downloaded(models::names::speaker_diarizer.id);
  if (!downloaded || !*downloaded) return std::nullopt;
  return models::installed_model_path(models::names::speaker_diarizer.id);
}

void notice(const DiarizerServices& services, const std::optional<std::string>& job_id,
            std::string_view reason) {
  const std::string text = fmt::format("Transcribing without speaker labels: {}", reason);
  if (services.events)
    events::emit_notice(*services.events, text, job_id);
  else
    log::warn(kTarget, text);
}

// Fills one of the two backends; the other stays unset, which is how callers tell them apart. A
// failed step returns early, so no half-filled Diarizer gets out.
Result<Diarizer> build_diarizer(const LoadPlan& plan, std::uint64_t threads) {
  Diarizer diarizer;
  if (const auto* file = std::get_if<SortformerFile>(&plan)) {
    auto engine = TRY(load_sortformer_engine(file->path, threads));
    diarizer.sortformer = std::move(engine);
    diarizer.float32 = file->float32;
  } else {
    const auto& pair = std::get<LegacyPair>(plan);
    // The pair runs on the full core count, not on the job's share. `threads` is still recorded
    // below, but a held pair is never reloaded for it.
    auto sessions =
        TRY(load_segmentation_sessions(pair.segmentation, pair.embedding, diarizer_core_count()));
    diarizer.segmentation_session = std::move(sessions.segmentation);
    diarizer.embedding_session = std::move(sessions.embedding);
  }
  auto tables = TRY(build_fbank_tables());
  diarizer.tables = std::move(tables);
  diarizer.threads = threads;
  return diarizer;
}

// A model that cannot be loaded is named for what it is; the runtime's own text goes to the log.
template <class T>
Result<T> plainly(Result<T> loaded) {
  if (loaded) return loaded;
  log::warn(kTarget, "speaker model could not be loaded", {{"error", loaded.error().text()}});
  return fail(ErrorCode::unavailable, std::string(kDamagedModelNotice));
}

// The load the table of engine setting and installed files asks for.
asio::awaitable<Result<LoadPlan>> plan_fresh_load(const std::string& engine,
                                                  const std::optional<fs::path>& int8,
                                                  const std::optional<fs::path>& v3,
                                                  const DiarizerServices& services) {
  // Nothing is downloaded for this engine: the catalogue model comes first, then the float export,
  // then an installed pair, and with none of them the user is told to fetch the model.
  if (engine == "sortformer") {
    if (int8) co_return LoadPlan(SortformerFile{*int8, false});
    if (v3) co_return LoadPlan(SortformerFile{*v3, true});
    if (auto pair = models::pyannote_model_paths())
      co_return LoadPlan(LegacyPair{pair->first, pair->second});
    co_return fail(std::string(kNotDownloadedReason));
  }
  std::string segmentation_id(models::names::speaker_segmentation.id);
  CO_TRY_INTO(auto segmentation,
              co_await ensure_diarizer_model(std::move(segmentation_id), services.events,
                                             services.downloads));
  std::string embedding_id(models::names::speaker_embedding.id);
  CO_TRY_INTO(auto embedding, co_await ensure_diarizer_model(std::move(embedding_id),
                                                             services.events, services.downloads));
  co_return LoadPlan(LegacyPair{segmentation, embedding});
}

asio::awaitable<Status> fresh_load(DiarizerCache& cache, const std::string& engine,
                                   const std::optional<fs::path>& int8,
                                   const std::optional<fs::path>& v3, std::uint64_t threads,
                                   const DiarizerServices& services) {
  CO_TRY_INTO(auto plan, co_await plan_fresh_load(engine, int8, v3, services));
  auto task = [plan, threads]() { return plainly(build_diarizer(plan, threads)); };
  CO_TRY_INTO(auto built, co_await util::run_blocking_step(runtime_of(services), "diarize load",
                                                           std::move(task)));
  if (built.sortformer) {
    log::info(
        kTarget, "diarization: Nemotron-3 (Sortformer v3) backend loaded",
        {{"threads", std::to_string(threads)}, {"float32", built.float32 ? "true" : "false"}});
    // Old files go after the new backend has loaded, so a failed load costs no model. Once the
    // catalogue model runs, the float export goes too; when the float export is itself the one
    // loaded, it must stay.
    remove_superseded_diarizer_models(!built.float32);
  } else {
    log::info(kTarget, fmt::format("diarization: legacy pyannote backend (engine={})", engine));
  }
  // Until here an earlier handle stays in the cache, so a failed upgrade leaves it in place and
  // the next job can try again.
  cache.handle = std::move(built);
  co_return Status{};
}

asio::awaitable<Status> reload_engine(Diarizer& handle, const fs::path& model,
                                      std::uint64_t threads, const DiarizerServices& services) {
  const std::uint64_t from = handle.threads;
  // The handle lets go of the old engine before the new one loads, so it never holds both. If the
  // load then fails the handle has no backend, and the next job takes the fresh load.
  handle.sortformer.reset();
  auto task = [model, threads]() { return plainly(load_sortformer_engine(model, threads)); };
  CO_TRY_INTO(auto engine, co_await util::run_blocking_step(runtime_of(services), "diarize reload",
                                                            std::move(task)));
  log::info(kTarget, "diarization: Nemotron-3 loaded again on another thread count",
            {{"from", std::to_string(from)}, {"threads", std::to_string(threads)}});
  handle.sortformer = std::move(engine);
  handle.threads = threads;
  co_return Status{};
}

}  // namespace

std::uint64_t diarizer_thread_count(DiarizerCpuShare share, unsigned cores) {
  const std::uint64_t h = std::min(std::max(cores, 1u), 16u);
  std::uint64_t t = 1;
  switch (share) {
    case DiarizerCpuShare::third:
      // 171 / 512 is just over a third, so whole-number division loses no thread at multiples of
      // three: 12 cores give 2052 / 512 = 4, and 8 give 1368 / 512 = 2.
      t = h * 171 / 512;
      break;
    case DiarizerCpuShare::half:
      t = h / 2;
      break;
    case DiarizerCpuShare::all_but_one:
      t = h - 1;
      break;
  }
  // One core gives 0 in every branch, and two cores give 0 for a third.
  return std::max<std::uint64_t>(t, 1);
}

unsigned diarizer_core_count() {
  return models::fast_core_count(models::probe_hardware());
}

asio::awaitable<bool> choose_diarizer_backend(std::optional<std::string> job_id, double duration_s,
                                              DiarizerServices services,
                                              std::shared_ptr<DiarizerCache> cache,
                                              DiarizerCpuShare share) {
  const std::uint64_t threads = diarizer_thread_count(share, diarizer_core_count());
  // Held to the end, across download and load, so two jobs sharing this cache cannot load at once.
  auto guard = co_await cache->lock.lock();
  std::shared_ptr<settings::SettingsState> settings = services.settings;
  const std::string engine = co_await models::diarizer_engine_setting(std::move(settings));
  const std::optional<fs::path> int8 = catalogue_sortformer_path();
  const std::optional<fs::path> v3 = models::sortformer_v3_path();

  // A handle left without a backend by a failed reload is treated as no handle: it would only
  // answer "no backend" job after job.
  if (cache->handle && cache->handle->has_backend()) {
    Diarizer& held = *cache->handle;
    // A held pair or float export gives way once the catalogue model is installed. Other changes
    // of setting or files do not unload a working backend.
    const bool upgrade = engine == "sortformer" && int8 && (!held.sortformer || held.float32);
    if (!upgrade) {
      // A reload leaves `float32` as it is, so it must read the same kind of file as the one
      // loaded.
      const std::optional<fs::path>& file = held.float32 ? v3 : int8;
      // The held backend is kept when it is the pair, its file has gone, the thread count already
      // fits or the job is short. With 2 threads held and 4 wanted, a 599 s job keeps the 2 and a
      // 600 s job reloads. The negated test makes a NaN duration count as short.
      if (!held.sortformer || !file || held.threads == threads || !(duration_s >= kReloadSeconds))
        co_return true;
      const Status reloaded = co_await reload_engine(held, *file, threads, services);
      if (reloaded) co_return true;
      notice(services, job_id, reloaded.error().text());
      co_return false;
    }
  }
  const Status loaded = co_await fresh_load(*cache, engine, int8, v3, threads, services);
  if (loaded) co_return true;
  notice(services, job_id, loaded.error().text());
  co_return false;
}

asio::awaitable<Result<fs::path>> ensure_diarizer_model(
    std::string model_id, std::shared_ptr<events::EventEmitter> events,
    std::shared_ptr<models::DownloadLocks> downloads) {
  const auto spec = models::find_model_spec(model_id);
  if (!spec) co_return fail(fmt::format("{} missing from registry", model_id));
  CO_TRY_INTO(auto dir, models::models_dir());
  const fs::path path = dir / spec->get().filename;
  // The same test as the install state and the download, so that a linked file counts as
  // present here too rather than being fetched for ever.
  if (models::is_complete_model_file(path)) co_return path;
  log::info(kTarget,
            fmt::format("diarization: {} absent \u2014 downloading before first use", model_id));
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  models::DownloadRequest request{std::move(events), {}, {}};
  std::string id = model_id;
  CO_TRY(co_await models::download_model_file(std::move(downloads), std::move(id),
                                              std::move(request)));
  // A download that reports success is not enough: the path returned must pass the same test as
  // above.
  if (!models::is_complete_model_file(path))
    co_return fail(fmt::format("{} download reported ok but file still missing at {}", model_id,
                               path.string()));
  co_return path;
}

void remove_superseded_diarizer_models(bool also_older_export) {
  auto dir = models::models_dir();
  if (!dir) return;
  // A variable that is set but blank counts as unset, so the deletion goes ahead.
  if (const char* chosen = std::getenv("TOLVANMERE_MODELS_DIR");
      chosen && !util::trim_unicode_space(chosen).empty())
    return;
  std::vector<std::string_view> names{kSupersededV2File};
  if (also_older_export) names.push_back(models::kSortformerV3File);
  for (std::string_view name : names) {
    std::error_code ec;
    // remove returns false without an error for a file that is not there, so that case passes
    // silently. A real failure is logged and the loop goes on to the next file.
    if (fs::remove(*dir / name, ec)) {
      log::info(kTarget, "diarization: removed a superseded diarizer model",
                {{"file", std::string(name)}});
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(kTarget,
                fmt::format("diarization: could not remove a superseded diarizer model: {}",
                            ec.message()),
                {{"file", std::string(name)}});
    }
  }
}

}  // namespace tolvanmere::diarize
