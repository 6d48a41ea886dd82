/*
 * Brings stored segment vectors back in step with segment text. A scan picks the segments whose
 * stored hash or model version no longer fits, their texts are encoded chunk by chunk, and each
 * vector is written with the hash of the text it came from. A pass over one job and a pass over
 * the whole library share the same chunk step. A job is marked indexed only after its last chunk
 * is written, so a pass that stops early leaves work the next scan finds again. The heavy passes
 * wait for an idle job queue and a compute permit first.
 */
#include "search/index.hpp"

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "db/embedding_store.hpp"
#include "events/transcription_event.hpp"
#include "search/embedding_model.hpp"
#include "search/vector_index.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tolvanmere::search {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// A segment beside what is stored about its vector; a missing hash or model version makes it
// stale.
struct ScanRow {
  DirtySegment segment;
  std::optional<std::vector<std::uint8_t>> hash;
  std::optional<std::string> model_version;
};

// The cheap tests come first, so the text is hashed only when they all pass. The size test also
// keeps memcmp inside the stored blob: a 20-byte hash counts as dirty and is never compared.
bool is_dirty(const ScanRow& row) {
  if (!row.hash || !row.model_version) return true;
  if (*row.model_version != kModelVersion) return true;
  if (row.hash->size() != 32) return true;
  const TextHash digest = sha256(row.segment.text);
  return std::memcmp(digest.data(), row.hash->data(), 32) != 0;
}

// Holds the text of every scanned segment in memory at once; without a job the scan covers the
// library.
Result<std::vector<ScanRow>> read_scan(db::Connection& conn, std::optional<std::string_view> job) {
  auto scanned = TRY(db::scan_embedding_rows(conn, job));
  std::vector<ScanRow> rows;
  rows.reserve(scanned.size());
  for (db::EmbeddingScanRow& row : scanned) {
    rows.push_back({{row.segment_id, std::move(row.job_id), std::move(row.text)},
                    std::move(row.text_hash),
                    std::move(row.model_version)});
  }
  return rows;
}

void emit(const IndexServices& services, std::string_view stage, double percent,
          std::optional<std::string> job_id) {
  if (services.events) events::emit_progress(*services.events, stage, percent, std::move(job_id));
}

// The closure is moved into the database task, so callers capture what it needs by value.
template <class F>
auto db_task(const IndexServices& services, F fn) {
  return services.db->run("db work", std::move(fn));
}

}  // namespace

// Hashes the bytes as they stand, without trimming or case folding. The scan and the write must
// both use this function, or every segment would look changed.
TextHash sha256(std::string_view text) {
  TextHash digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

Result<std::vector<DirtySegment>> scan_dirty_segments(db::Connection& conn,
                                                      std::optional<std::string_view> job_id) {
  auto rows = TRY(read_scan(conn, job_id));
  std::vector<DirtySegment> dirty;
  for (ScanRow& row : rows) {
    if (is_dirty(row)) dirty.push_back(std::move(row.segment));
  }
  return dirty;
}

// Applies the same test as scan_dirty_segments, so the two agree; it also costs the same full read
// and hashing.
Result<std::int64_t> count_dirty_segments(db::Connection& conn,
                                          std::optional<std::string_view> job_id) {
  auto rows = TRY(read_scan(conn, job_id));
  std::int64_t count = 0;
  for (const ScanRow& row : rows) count += is_dirty(row) ? 1 : 0;
  return count;
}

// Returns how many rows were stored, which can be fewer than the batch holds. The length is
// checked row by row, so rows before a bad one have already gone to the store when the error
// returns.
Result<std::size_t> write_segment_embeddings(db::Connection& conn,
                                             std::span<const SegmentEmbedding> batch,
                                             std::string_view model_version,
                                             std::int64_t encoded_at) {
  std::size_t written = 0;
  for (const SegmentEmbedding& row : batch) {
    if (row.vector.size() != kEmbeddingDim) {
      return fail(
          fmt::format("embedding length {} != expected dim {}", row.vector.size(), kEmbeddingDim));
    }
    auto stored = TRY(db::store_segment_embedding(conn, row.segment_id, row.vector, row.text_hash,
                                                  model_version, encoded_at));
    // A segment deleted since the scan has nothing left to index.
    if (!stored) continue;
    ++written;
  }
  return written;
}

asio::awaitable<Result<std::size_t>> embed_segment_chunk(const IndexServices& services,
                                                         std::vector<DirtySegment> chunk) {
  if (chunk.empty()) co_return std::size_t{0};
  std::vector<std::string> texts;
  texts.reserve(chunk.size());
  // Copied, not moved: the chunk's texts are needed again for their hashes.
  for (const DirtySegment& s : chunk) texts.push_back(s.text);
  Result<std::vector<float>> encoded;
  // An encoder supplied in the services replaces the model and runs right here, without going
  // through the pool.
  if (services.encode) {
    encoded = services.encode(texts);
  } else {
    encoded =
        co_await encode_on_pool(services.embed, std::move(texts),
                                std::string("e5 session not loaded"), std::string("encode batch"));
  }
  CO_TRY_INTO(auto floats, std::move(encoded));
  const std::size_t n = chunk.size();
  // The vectors arrive as one flat array, so its length must match exactly before it is sliced; a
  // short one would be read past its end.
  if (floats.size() != n * kEmbeddingDim) {
    co_return fail(fmt::format("encoder returned {} floats, expected {} (batch_n={} * dim={})",
                               floats.size(), n * kEmbeddingDim, n, kEmbeddingDim));
  }
  std::vector<SegmentEmbedding> batch;
  batch.reserve(n);
  // Segment i owns the floats from i * kEmbeddingDim up to (i + 1) * kEmbeddingDim. The hash is
  // taken from the text that was encoded, not from the database, so a segment edited in the
  // meantime keeps a hash that differs from its new text and is found dirty next time.
  for (std::size_t i = 0; i < n; ++i) {
    batch.push_back(
        {chunk[i].segment_id,
         std::vector<float>(floats.begin() + static_cast<std::ptrdiff_t>(i * kEmbeddingDim),
                            floats.begin() + static_cast<std::ptrdiff_t>((i + 1) * kEmbeddingDim)),
         sha256(chunk[i].text)});
  }
  const std::int64_t encoded_at = std::max<std::int64_t>(0, util::now_unix_ms());
  auto write = [batch = std::move(batch), encoded_at](db::Connection& conn) {
    return write_segment_embeddings(conn, batch, kModelVersion, encoded_at);
  };
  co_return co_await db_task(services, std::move(write));
}

// Takes no compute permit itself; run_post_transcription_embedding holds one around it. The
// services are taken by value so that they last across the suspensions.
asio::awaitable<Result<RetroIndexReport>> run_embedding_pass(IndexServices services,
                                                             std::string job_id) {
  const auto start = Clock::now();
  auto scan = [job_id](db::Connection& conn) { return scan_dirty_segments(conn, job_id); };
  CO_TRY_INTO(auto dirty, co_await db_task(services, std::move(scan)));
  auto mark = [job_id](db::Connection& conn) {
    return mark_job_indexed(conn, job_id, std::max<std::int64_t>(0, util::now_unix_ms()));
  };
  RetroIndexReport report{1, 0, 0, false};
  // A job with nothing stale, even one with no segments, is still marked, and the model is not
  // loaded for it.
  if (dirty.empty()) {
    CO_TRY(co_await db_task(services, mark));
    report.skipped_already_fresh = true;
    report.elapsed_ms = elapsed_since(start);
    co_return report;
  }
  if (!services.encode) {
    if (!embedding_model_installed()) {
      // Said once: the periodic sweep asks again every minute.
      static std::atomic<bool> said{false};
      // exchange returns the earlier value, so one caller alone logs, even when several arrive
      // together. The flag is shared by all jobs, so the line names just the first.
      if (!said.exchange(true)) {
        log::info(kLogTarget, "search index waits for the embedding model", {{"job_id", job_id}});
      }
      // A success, not an error, but the job stays unmarked because its segments are still stale.
      report.waiting_for_model = true;
      report.elapsed_ms = elapsed_since(start);
      co_return report;
    }
    CO_TRY(co_await load_embedding_model(services.embed, services.events));
  }
  emit(services, "embed", 0.0, job_id);
  const std::size_t total = dirty.size();
  std::size_t done = 0;
  // With a chunk size of 32, for example, 70 segments would go as 32, 32 and 6, and the progress
  // would read about 45.7, 91.4 and 100.
  for (std::size_t at = 0; at < total; at += kChunkSize) {
    const std::size_t end = std::min(total, at + kChunkSize);
    std::vector<DirtySegment> chunk(std::make_move_iterator(dirty.begin() + at),
                                    std::make_move_iterator(dirty.begin() + end));
    // An error leaves here before the job is marked; chunks already written stay, so the next pass
    // encodes only the rest.
    CO_TRY_INTO(auto written, co_await embed_segment_chunk(services, std::move(chunk)));
    // Counts segments handled, not written, so progress still reaches 100 when some were deleted
    // meanwhile.
    done += end - at;
    report.segments_indexed += written;
    emit(services, "embed", static_cast<double>(done) / static_cast<double>(total) * 100.0, job_id);
  }
  CO_TRY(co_await db_task(services, mark));
  emit(services, "embed", 100.0, job_id);
  report.elapsed_ms = elapsed_since(start);
  log::info(kLogTarget, "embedding pass complete",
            {{"job_id", job_id},
             {"indexed", std::to_string(report.segments_indexed)},
             {"elapsed_ms", std::to_string(report.elapsed_ms)}});
  co_return report;
}

// No queue counts as an idle one. The caller keeps the queue alive while this waits.
asio::awaitable<bool> job_queue_has_pending(runtime::JobQueue* queue) {
  if (!queue) co_return false;
  co_return co_await queue->has_pending();
}

// Queued jobs go first: this polls every 250 ms while any are pending, with no limit on the wait.
// The gate must exist; the queue may be null.
asio::awaitable<runtime::ComputeGate::Permit> acquire_idle_compute_permit(
    std::shared_ptr<runtime::JobQueue> queue, std::shared_ptr<runtime::ComputeGate> gate) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (co_await job_queue_has_pending(queue.get())) {
      timer.expires_after(std::chrono::milliseconds(250));
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    auto permit = co_await gate->acquire();
    // Waiting for the gate can take long enough for a job to be queued, so the queue is asked
    // again with the permit in hand. If one has arrived, the permit is given back before the next
    // wait.
    if (!co_await job_queue_has_pending(queue.get())) co_return permit;
    permit.unlock();
  }
}

// Scans once at the start, so segments that become stale later are left to another run. The permit
// is taken anew for each job, which lets queued jobs in between.
asio::awaitable<Result<RetroIndexReport>> run_retro_index_all(IndexServices services) {
  const auto start = Clock::now();
  auto scan = [](db::Connection& conn) { return scan_dirty_segments(conn, std::nullopt); };
  CO_TRY_INTO(auto dirty, co_await db_task(services, std::move(scan)));
  RetroIndexReport report{0, 0, 0, false};
  if (dirty.empty()) {
    report.skipped_already_fresh = true;
    report.elapsed_ms = elapsed_since(start);
    co_return report;
  }
  std::map<std::string, std::vector<DirtySegment>> jobs;
  for (DirtySegment& segment : dirty) {
    // A copy, so that the segment moved into the list keeps its own job id.
    std::string key = segment.job_id;
    jobs[std::move(key)].push_back(std::move(segment));
  }
  const std::size_t total = jobs.size();
  std::size_t index = 0;
  for (auto& [job_id, segments] : jobs) {
    auto permit = co_await acquire_idle_compute_permit(services.queue, services.gate);
    // Asked for under the permit. An error here or in a chunk ends the whole run, while jobs
    // finished before it stay marked.
    if (!services.encode) {
      CO_TRY(co_await load_embedding_model(services.embed, services.events));
    }
    // Progress counts jobs, not segments: four jobs report 0, 25, 50 and 75, and 100 follows after
    // the loop.
    emit(services, "embed_library", static_cast<double>(index) / static_cast<double>(total) * 100.0,
         std::nullopt);
    for (std::size_t at = 0; at < segments.size(); at += kChunkSize) {
      const std::size_t end = std::min(segments.size(), at + kChunkSize);
      std::vector<DirtySegment> chunk(std::make_move_iterator(segments.begin() + at),
                                      std::make_move_iterator(segments.begin() + end));
      CO_TRY_INTO(auto written, co_await embed_segment_chunk(services, std::move(chunk)));
      report.segments_indexed += written;
    }
    // The id is copied because job_id refers into the map, while the closure goes off to the
    // database task.
    auto mark = [id = job_id](db::Connection& conn) {
      return mark_job_indexed(conn, id, std::max<std::int64_t>(0, util::now_unix_ms()));
    };
    CO_TRY(co_await db_task(services, std::move(mark)));
    permit.unlock();
    ++index;
  }
  emit(services, "embed_library", 100.0, std::nullopt);
  report.jobs_visited = total;
  report.elapsed_ms = elapsed_since(start);
  co_return report;
}

// Has no result to return, so a failure is told through the log and, when there is an event sink,
// an error event carrying the job id.
asio::awaitable<void> run_post_transcription_embedding(IndexServices services, std::string job_id) {
  auto permit = co_await acquire_idle_compute_permit(services.queue, services.gate);
  auto report = co_await run_embedding_pass(services, job_id);
  // Given back before the reporting, since only the pass needs it.
  permit.unlock();
  if (report) {
    log::info(kLogTarget, "post-transcription embedding done",
              {{"job_id", job_id},
               {"segments", std::to_string(report->segments_indexed)},
               {"elapsed_ms", std::to_string(report->elapsed_ms)}});
    co_return;
  }
  log::warn(kLogTarget, "post-transcription embedding failed \xE2\x80\x94 retro-index can recover",
            {{"job_id", job_id}, {"error", report.error().text()}});
  if (services.events) {
    events::emit_transcription_event(
        *services.events,
        events::Error{"search-index",
                      "Transcript saved, but search indexing failed \xE2\x80\x94 this file won't "
                      "appear in search results until it's re-indexed (automatic on next "
                      "launch). Cause: " +
                          report.error().text(),
                      job_id});
  }
}

asio::awaitable<void> load_vector_index(std::shared_ptr<db::DbState> db) {
  // Loaded in steps, each a short hold of the database, so other work goes on in between.
  while (true) {
    auto warm = [](db::Connection& conn) { return warm_vector_index(conn); };
    auto held = co_await db->run("warm vector index", std::move(warm));
    // The result has two layers: an error ends the load, an empty optional means more steps
    // remain, and a value is the number of vectors loaded.
    if (!held) {
      log::warn(kLogTarget, "vector index load failed", {{"error", held.error().text()}});
      co_return;
    }
    if (*held) {
      log::debug(kLogTarget, "vector index loaded", {{"vectors", std::to_string(**held)}});
      co_return;
    }
  }
}

}  // namespace tolvanmere::search
