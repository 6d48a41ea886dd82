#pragma once
// The semantic index of the library: which segments are dirty (no vector for their current text
// and model), the embedding pass that brings one job up to date, the library-wide re-indexing,
// and the idle compute permit that makes background indexing give way to queued transcriptions.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/embedding_store.hpp"
#include "events/shell.hpp"
#include "runtime/compute_gate.hpp"
#include "runtime/job_queue.hpp"
#include "search/embedding_model.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

// The tag stored beside every vector; vectors of any other tag are stale.
inline constexpr std::string_view kModelVersion = "bge-m3.int8.v1";
inline constexpr std::size_t kChunkSize = 32;

using TextHash = std::array<std::uint8_t, 32>;
TextHash sha256(std::string_view text);

struct DirtySegment {
  std::int64_t segment_id = 0;
  std::string job_id;
  std::string text;
};

struct SegmentEmbedding {
  std::int64_t segment_id = 0;
  std::vector<float> vector;
  TextHash text_hash{};
};

struct RetroIndexReport {
  std::uint64_t jobs_visited = 0;
  std::uint64_t segments_indexed = 0;
  std::uint64_t elapsed_ms = 0;
  bool skipped_already_fresh = false;
  // Nothing was done because the embedding model is not on this computer: the segments wait for
  // it (the Settings page says so) instead of each pass failing on a download.
  bool waiting_for_model = false;
};
TOLVANMERE_JSON_RECORD(RetroIndexReport, jobs_visited, segments_indexed, elapsed_ms,
                       skipped_already_fresh)

// Everything the passes reach; `events` and `queue` may be null. `encode` replaces the model for
// tests that need an encoder to misbehave; production leaves it empty.
struct IndexServices {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<EmbedState> embed;
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<runtime::ComputeGate> gate;
  std::shared_ptr<runtime::JobQueue> queue;
  std::function<Result<std::vector<float>>(std::span<const std::string>)> encode;
};

// The dirty segments of one job (or of the library when `job_id` is none), ascending by id.
// "prepare dirty scan: {}", "query dirty scan: {}", "collect dirty scan: {}".
Result<std::vector<DirtySegment>> scan_dirty_segments(db::Connection& conn,
                                                      std::optional<std::string_view> job_id);
// The number of segments the same scan would return.
Result<std::int64_t> count_dirty_segments(db::Connection& conn,
                                          std::optional<std::string_view> job_id);

// Writes each vector with its meta row in a transaction of its own, in order; stops at the first
// failure. A segment that no longer exists (deleted after the scan) is skipped, not an error.
// Returns the number of rows written.
Result<std::size_t> write_segment_embeddings(db::Connection& conn,
                                             std::span<const SegmentEmbedding> batch,
                                             std::string_view model_version,
                                             std::int64_t encoded_at);

// "mark job indexed: {}".
using db::mark_job_indexed;

// Encodes and writes one chunk of at most 32 segments; the number written.
asio::awaitable<Result<std::size_t>> embed_segment_chunk(const IndexServices& services,
                                                         std::vector<DirtySegment> chunk);

// Brings one job's index up to date; progress under the stage "embed". Without the model's files
// (and no `encode`), replies at once with `waiting_for_model`: only the library-wide re-index
// the user starts fetches them.
asio::awaitable<Result<RetroIndexReport>> run_embedding_pass(IndexServices services,
                                                             std::string job_id);

// Whether a transcription waits in the queue (false without a queue).
asio::awaitable<bool> job_queue_has_pending(runtime::JobQueue* queue);

// The compute permit, taken only while no job waits in the queue; polls every 250 ms.
asio::awaitable<runtime::ComputeGate::Permit> acquire_idle_compute_permit(
    std::shared_ptr<runtime::JobQueue> queue, std::shared_ptr<runtime::ComputeGate> gate);

// Indexes every job with dirty segments, one job per idle permit, in job-id byte order; progress
// under the stage "embed_library". The caller must not hold the permit.
asio::awaitable<Result<RetroIndexReport>> run_retro_index_all(IndexServices services);

// The background task after a transcription: waits for the idle permit, runs the pass, logs, and
// reports a failure as a "search-index" error event.
asio::awaitable<void> run_post_transcription_embedding(IndexServices services, std::string job_id);

// Loads (or brings up to date) the in-memory vector index of the library's connection, so that
// the first search does not wait for it.
asio::awaitable<void> load_vector_index(std::shared_ptr<db::DbState> db);

}  // namespace tolvanmere::search
