/*
 * Runs whichever backend the handle holds over one span of samples and gives both the same outcome
 * type and the same cancellation error. The cached entry point takes the cache's lock and moves
 * the work to the blocking pool; there the backend is chosen and called through a small adapter.
 * Each adapter passes down a progress callback that doubles as the stop signal, and after a
 * failure asks the cancel hook again to tell a cancelled run from a model error.
 */
#include "diarize/diarizer.hpp"

#include "util/log.hpp"

namespace tolvanmere::diarize {
namespace {

constexpr std::string_view kTarget = "src/pipeline/orchestrator";

bool is_cancelled(const DiarizeControls& controls) {
  return controls.cancelled && controls.cancelled();
}

// The caller's progress, answering false as soon as the job is cancelled.
bool go_on(const DiarizeControls& controls, double percent) {
  // The cancel hook comes first, so a cancelled job reports no further percentage.
  if (is_cancelled(controls)) return false;
  return !controls.progress || controls.progress(percent);
}

Result<DiarizeOutcome> run_sortformer(SortformerEngine& engine, std::span<const float> samples,
                                      const DiarizeControls& controls) {
  // With 3 of 12 chunks done the caller sees 25.
  const ChunkProgress progress = [&](std::uint64_t done, std::uint64_t total) {
    return go_on(controls, 100.0 * static_cast<double>(done) / static_cast<double>(total));
  };
  auto segments = sortformer_diarize(engine, samples, progress);
  // Only a failed run is turned into "cancelled"; a result that came through is kept even when the
  // cancellation arrives at the very end.
  if (!segments && is_cancelled(controls)) return fail(ErrorCode::cancelled, "cancelled");
  if (!segments) return fail(segments.error());
  return DiarizeOutcome{sortformer_segments_to_runs(*segments), true, std::nullopt};
}

Result<DiarizeOutcome> run_segmentation(const Diarizer& diarizer, std::span<const float> samples,
                                        const DiarizeControls& controls) {
  const PercentProgress progress = [&](double percent) { return go_on(controls, percent); };
  auto runs = run_segmentation_diarizer({diarizer.segmentation_session, diarizer.embedding_session},
                                        diarizer.tables, samples, controls.max_speakers, progress);
  if (!runs && is_cancelled(controls)) return fail(ErrorCode::cancelled, "cancelled");
  return DiarizeOutcome{TRY(std::move(runs)), false, std::nullopt};
}

DiarizeOutcome no_backend() {
  log::warn(kTarget, kNoBackendText);
  return DiarizeOutcome{{}, false, std::string(kNoBackendText)};
}

}  // namespace

Result<DiarizeOutcome> run_diarizer(Diarizer& diarizer, std::span<const float> samples,
                                    const DiarizeControls& controls) {
  if (is_cancelled(controls)) return fail(ErrorCode::cancelled, "cancelled");
  if (diarizer.sortformer) return run_sortformer(*diarizer.sortformer, samples, controls);
  if (diarizer.segmentation_session && diarizer.embedding_session)
    return run_segmentation(diarizer, samples, controls);
  return no_backend();
}

asio::awaitable<Result<DiarizeOutcome>> run_cached_diarizer(util::Runtime& runtime,
                                                            std::shared_ptr<DiarizerCache> cache,
                                                            std::span<const float> samples,
                                                            DiarizeControls controls) {
  // The guard lives in the coroutine frame until the blocking run has finished. The handle is
  // tested only after locking, since another holder may change it during the wait.
  auto guard = co_await cache->lock.lock();
  if (!cache->handle) co_return no_backend();
  // The task shares ownership of the cache, which keeps the handle alive on the pool; the span it
  // copies owns no samples.
  auto task = [cache, samples, controls = std::move(controls)]() {
    return run_diarizer(*cache->handle, samples, controls);
  };
  co_return co_await util::run_blocking(runtime, std::move(task));
}

}  // namespace tolvanmere::diarize
