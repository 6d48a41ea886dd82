#pragma once
// The diariser handle and the application-wide cache that keeps it between jobs, and the one
// call through which a pipeline diarises a recording with it.
//
// A handle holds either a Sortformer engine or the two sessions of the segmentation-window
// diariser, with the filter-bank tables; a failed reload can leave it with neither. Such a
// handle, like an empty cache, never fails a transcription: the run answers "no runs" with the
// reason, and the pipeline goes on without speaker labels.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "diarize/fbank.hpp"
#include "diarize/segmentation_diarizer.hpp"
#include "diarize/sortformer_engine.hpp"
#include "diarize/speaker_runs.hpp"
#include "util/async_rwlock.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::diarize {

inline constexpr std::string_view kNoBackendText =
    "diarization: no backend available (Sortformer unavailable and legacy "
    "pyannote-segmentation-3.0/wespeaker-resnet34 not downloaded)";

struct Diarizer {
  std::shared_ptr<const onnx::Session> segmentation_session;
  std::shared_ptr<const onnx::Session> embedding_session;
  FbankTables tables;  // window, mel filters and transform plan
  std::optional<SortformerEngine> sortformer;
  std::uint64_t threads = 1;  // intra-op threads of the Sortformer session
  bool float32 = false;       // the Sortformer model is the older float export

  bool has_backend() const {
    return sortformer.has_value() || (segmentation_session && embedding_session);
  }
};

// At most one handle; the write lock is held for a whole backend choice and a whole run.
struct DiarizerCache {
  util::AsyncRwLock lock;
  std::optional<Diarizer> handle;
};

// What a diarisation run hands the pipeline.
struct DiarizeOutcome {
  std::vector<SpeakerRun> runs;  // sorted by start
  // Set when the runs came from Sortformer: fusion then snaps speaker changes to words.
  bool snap = false;
  // Why there are no runs when no diariser could run; the caller tells the user.
  std::optional<std::string> unavailable;
};

struct DiarizeControls {
  std::optional<std::uint32_t> max_speakers;  // the segmentation-window diariser's count
  // Percent done (0 to 100) → whether to go on; may be empty.
  std::function<bool(double)> progress;
  // Polled between chunks, windows and embeddings; may be empty.
  std::function<bool()> cancelled;
};

// Runs the handle: Sortformer when it holds an engine, else the segmentation-window diariser.
// A handle with neither gives no runs and `unavailable` set to kNoBackendText. A stop for
// cancellation fails with "cancelled"; a model failure fails with its text.
Result<DiarizeOutcome> run_diarizer(Diarizer& diarizer, std::span<const float> samples,
                                    const DiarizeControls& controls);

// The same on the cached handle, under the cache's write lock, on the blocking pool. An empty
// cache gives no runs with `unavailable` set. The samples must stay alive until it returns.
asio::awaitable<Result<DiarizeOutcome>> run_cached_diarizer(util::Runtime& runtime,
                                                            std::shared_ptr<DiarizerCache> cache,
                                                            std::span<const float> samples,
                                                            DiarizeControls controls);

}  // namespace tolvanmere::diarize
