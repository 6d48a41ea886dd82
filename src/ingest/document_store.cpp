#include "ingest/document_store.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "db/job_status.hpp"
#include "db/segments.hpp"
#include "db/transaction.hpp"
#include "db/transcript_writes.hpp"
#include "util/ids.hpp"

namespace tolvanmere::ingest {
namespace {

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

// The speaker key of every block: "SPEAKER_00" onwards, one per name in order of first
// appearance; a block that names no speaker is the document's own label.
Result<std::vector<std::string>> store_speakers(db::Connection& conn, const DocumentTranscript& t) {
  std::vector<std::string> names;
  std::vector<std::string> keys;
  keys.reserve(t.blocks.size());
  auto key_of = [&](const std::string& name) -> Result<std::string> {
    auto known = std::find(names.begin(), names.end(), name);
    if (known != names.end()) return fmt::format("SPEAKER_{:02}", known - names.begin());
    std::string key = fmt::format("SPEAKER_{:02}", names.size());
    names.push_back(name);
    auto speaker = db::upsert_speaker_name(conn, t.job_id, key, name);
    if (!speaker) return fail("update speaker display name: " + speaker.error());
    return key;
  };
  if (t.blocks.empty()) TRY(key_of(t.speaker_label));
  for (const DocBlock& block : t.blocks)
    keys.push_back(TRY(key_of(block.speaker.value_or(t.speaker_label))));
  return keys;
}

Status store(db::Connection& conn, const DocumentTranscript& t) {
  auto keys = TRY(store_speakers(conn, t));
  if (auto cleared = db::delete_word_reviews(conn, t.job_id); !cleared) {
    return fail("replace segments: " + cleared.error());
  }
  if (auto cleared = db::delete_job_segments(conn, t.job_id); !cleared) {
    return fail("replace segments: " + cleared.error());
  }
  std::vector<db::NewSegment> rows;
  rows.reserve(t.blocks.size());
  for (std::size_t i = 0; i < t.blocks.size(); ++i) {
    const DocBlock& block = t.blocks[i];
    rows.push_back({static_cast<std::int64_t>(i), static_cast<double>(block.start_seconds),
                    static_cast<double>(block.end_seconds), std::move(keys[i]), block.text,
                    t.subtitle ? std::string("[]") : document_words_json(block.text)});
  }
  auto ids = db::insert_segments(conn, t.job_id, rows);
  if (!ids) return fail("insert segment: " + ids.error().cause);
  std::vector<db::NewDocumentChunk> chunks;
  chunks.reserve(t.blocks.size());
  for (std::size_t i = 0; i < t.blocks.size(); ++i) {
    const DocBlock& block = t.blocks[i];
    chunks.push_back({(*ids)[i],
                      block.page ? std::optional<std::int64_t>(*block.page) : std::nullopt,
                      static_cast<std::int64_t>(block.byte_start),
                      static_cast<std::int64_t>(block.byte_end), block.heading});
  }
  auto stored = db::insert_document_chunks(conn, chunks);
  if (!stored) {
    if (stored.error().prepare) return fail("insert document_chunk: " + stored.error().cause);
    return fail("insert document_chunk for seg " +
                std::to_string(chunks[stored.error().row].segment_id) + ": " +
                stored.error().cause);
  }
  if (auto done = db::mark_job_done(conn, t.job_id, t.duration_seconds); !done) {
    return fail("mark job done: " + done.error());
  }
  return {};
}

}  // namespace

Status ensure_job_running(db::Connection& conn, const db::NewJob& job) {
  (void)db::insert_job(conn, job);
  return db::mark_job_running(conn, job.id);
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
