#include "ingest/document_store.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "db/job_status.hpp"
#include "db/run_bound.hpp"
#include "db/segments.hpp"
#include "db/transaction.hpp"
#include "util/ids.hpp"

namespace tolvanmere::ingest {
namespace {

constexpr std::string_view kSpeakerKey = "SPEAKER_00";

// One word per run of characters that are not Unicode white space, all at time 0.
std::string document_words_json(std::string_view text) {
  nlohmann::ordered_json words = nlohmann::ordered_json::array();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  std::optional<int32_t> word_start;
  int32_t i = 0;
  auto close = [&](int32_t end) {
    if (!word_start) return;
    words.push_back(
        db::write_word_json({std::string(text.substr(static_cast<std::size_t>(*word_start),
                                                     static_cast<std::size_t>(end - *word_start))),
                             0, 0, std::nullopt}));
    word_start.reset();
  };
  while (i < size) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (u_isUWhiteSpace(c)) {
      close(at);
    } else if (!word_start) {
      word_start = at;
    }
  }
  close(size);
  return words.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status store(db::Connection& conn, const DocumentTranscript& t) {
  auto speaker = db::run_bound(
      conn,
      "INSERT INTO speakers (job_id, speaker_key, display_name) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (job_id, speaker_key) DO UPDATE SET display_name = "
      "excluded.display_name",
      [&](db::Statement& s) { s.bind(1, t.job_id).bind(2, kSpeakerKey).bind(3, t.speaker_label); });
  if (!speaker) return fail("update speaker display name: " + speaker.error());
  for (std::string_view sql :
       {"DELETE FROM word_reviews WHERE job_id = ?1", "DELETE FROM segments WHERE job_id = ?1"}) {
    auto cleared = db::run_bound(conn, sql, [&](db::Statement& s) { s.bind(1, t.job_id); });
    if (!cleared) return fail("replace segments: " + cleared.error());
  }
  auto segment = conn.prepare(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text, "
      "words_json, edited, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'mixed')");
  if (!segment) return fail("insert segment: " + segment.error());
  auto chunk = conn.prepare(
      "INSERT INTO document_chunks (segment_id, page, byte_start, byte_end, heading) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!chunk) return fail("insert document_chunk: " + chunk.error());
  for (std::size_t i = 0; i < t.blocks.size(); ++i) {
    const DocBlock& block = t.blocks[i];
    segment->reset();
    segment->bind(1, t.job_id)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, static_cast<double>(block.start_seconds))
        .bind(4, static_cast<double>(block.end_seconds))
        .bind(5, kSpeakerKey)
        .bind(6, block.text)
        .bind(7, t.subtitle ? std::string("[]") : document_words_json(block.text));
    if (auto done = segment->run(); !done) return fail("insert segment: " + done.error());
    const std::int64_t segment_id = conn.last_insert_rowid();
    chunk->reset();
    chunk->bind(1, segment_id)
        .bind(2, block.page ? std::optional<std::int64_t>(*block.page) : std::nullopt)
        .bind(3, static_cast<std::int64_t>(block.byte_start))
        .bind(4, static_cast<std::int64_t>(block.byte_end))
        .bind(5, block.heading);
    if (auto done = chunk->run(); !done) {
      return fail("insert document_chunk for seg " + std::to_string(segment_id) + ": " +
                  done.error());
    }
  }
  auto done =
      db::run_bound(conn,
                    "UPDATE jobs SET status = 'done', duration_seconds = COALESCE(?2, "
                    "duration_seconds), updated_at = ?3, finished_at = ?3 WHERE id = ?1",
                    [&](db::Statement& s) {
                      s.bind(1, t.job_id).bind(2, t.duration_seconds).bind(3, util::now_unix_ms());
                    });
  if (!done) return fail("mark job done: " + done.error());
  return {};
}

}  // namespace

Status ensure_job_running(db::Connection& conn, const db::NewJob& job) {
  (void)db::insert_job(conn, job);
  auto marked =
      db::run_bound(conn,
                    "UPDATE jobs SET status = 'running', error_code = NULL, error_message = NULL, "
                    "updated_at = ?2 WHERE id = ?1",
                    [&](db::Statement& s) { s.bind(1, job.id).bind(2, util::now_unix_ms()); });
  if (!marked) return fail("mark job running " + job.id + ": " + marked.error());
  return {};
}

Result<StoreOutcome> store_document_transcript(db::Connection& conn,
                                               const DocumentTranscript& transcript,
                                               const std::function<bool()>& cancelled) {
  const std::string step = "store document transcript " + transcript.job_id;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(step + ": " + tx.error());
  if (auto stored = store(conn, transcript); !stored) return fail(step + ": " + stored.error());
  if (cancelled && cancelled()) {
    tx->rollback();
    if (auto marked = db::mark_job_cancelled(conn, transcript.job_id); !marked) {
      return fail(step + ": " + marked.error());
    }
    return StoreOutcome::Cancelled;
  }
  if (auto committed = tx->commit(); !committed) return fail(step + ": " + committed.error());
  return StoreOutcome::Stored;
}

}  // namespace tolvanmere::ingest
