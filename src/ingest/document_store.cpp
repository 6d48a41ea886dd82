/*
 * Stores a document job's transcript in steps that the caller runs in order: mark the job running,
 * begin the transcript, store the batches, mark the job done. Beginning clears the old rows and
 * yields the speaker mapping that the batches then share. As batches commit separately, a failure
 * leaves the earlier ones in place, and they are removed by repeated calls that drop rows until
 * the last is reported. A reserved file beside the library can be released to free disk space for
 * that removal.
 */
#include "ingest/document_store.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "db/document_rows.hpp"
#include "db/job_status.hpp"
#include "db/segments.hpp"
#include "db/transaction.hpp"
#include "db/transcript_writes.hpp"

namespace tolvanmere::ingest {
namespace {

// Pads to at least two digits: 3 gives "SPEAKER_03", 100 gives "SPEAKER_100". Speaker rows and
// segments both get their key here, which keeps them matching.
std::string speaker_key(std::size_t index) {
  return fmt::format("SPEAKER_{:02}", index);
}

std::string step_text(std::string_view job_id) {
  return "store document transcript " + std::string(job_id);
}

// Runs `body` inside one transaction; its failure rolls everything back.
template <class F>
Status in_transaction(db::Connection& conn, std::string_view job_id, F body) {
  const std::string step = step_text(job_id);
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error().within(step));
  if (Status done = body(); !done) return fail(done.error().within(step));
  if (auto committed = tx->commit(); !committed) return fail(committed.error().within(step));
  return {};
}

// Opens no transaction itself and relies on the caller's: if the second delete fails, the rollback
// also restores the reviews removed by the first.
Status clear_transcript(db::Connection& conn, std::string_view job_id) {
  if (auto cleared = db::delete_word_reviews(conn, job_id); !cleared) {
    return fail(cleared.error().within("replace segments"));
  }
  if (auto cleared = db::delete_job_segments(conn, job_id); !cleared) {
    return fail(cleared.error().within("replace segments"));
  }
  return {};
}

// Segments go in first because each chunk row needs its segment's id. Without the surrounding
// transaction, a failure in the second insert would leave segments that have no chunk rows.
Status insert_batch(db::Connection& conn, std::string_view job_id, std::span<const DocBlock> blocks,
                    std::int64_t first_position, const DocumentSpeakers& speakers) {
  std::vector<db::NewSegment> rows;
  rows.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    rows.push_back({first_position + static_cast<std::int64_t>(i),
                    static_cast<double>(block.start_seconds),
                    static_cast<double>(block.end_seconds), speakers.key_of(block), block.text,
                    std::string("[]")});
  }
  auto ids = db::insert_segments(conn, job_id, rows);
  if (!ids) return fail(ids.error().cause.within("insert segment"));
  // The segment rows are let go before the chunk list is built, so the two lists are not held
  // filled together.
  rows = {};
  std::vector<db::NewDocumentChunk> chunks;
  chunks.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    // Pairing is by index, so the ids must come back in the order of the rows passed in.
    chunks.push_back({(*ids)[i],
                      block.page ? std::optional<std::int64_t>(*block.page) : std::nullopt,
                      static_cast<std::int64_t>(block.byte_start),
                      static_cast<std::int64_t>(block.byte_end), block.heading});
  }
  auto stored = db::insert_document_chunks(conn, chunks);
  if (!stored) {
    // A failure to prepare the statement belongs to no row; otherwise the row index leads to the
    // segment id for the message.
    if (stored.error().prepare) return fail(stored.error().cause.within("insert document_chunk"));
    return fail(stored.error().cause.within("insert document_chunk for seg " +
                                            std::to_string(chunks[stored.error().row].segment_id)));
  }
  return {};
}

}  // namespace

Status ensure_job_running(db::Connection& conn, const db::NewJob& job) {
  (void)db::insert_job(conn, job);
  return db::mark_job_running(conn, job.id);
}

// The candidate's bytes are added before the test, so the block that would cross the limit is left
// for the next batch. With the default 131072 bytes, texts of 100000 and 40000 bytes make 140000,
// and the batch ends after the first. A single larger block still forms a batch, which keeps a
// caller's loop advancing.
std::size_t document_batch_end(std::span<const DocBlock> blocks, std::size_t from,
                               std::size_t max_blocks, std::size_t max_bytes) {
  std::size_t end = from;
  std::size_t bytes = 0;
  while (end < blocks.size()) {
    bytes += blocks[end].text.size();
    if (end > from && (end - from >= max_blocks || bytes > max_bytes)) break;
    ++end;
  }
  return end;
}

// The index stored for a new name is the size of the list before it is appended, so it equals the
// name's position there. With label "Author", blocks naming Ann, nobody, then Ann give Ann 0 and
// Author 1. An empty document still gets its label as the one speaker.
DocumentSpeakers::DocumentSpeakers(std::string label, std::span<const DocBlock> blocks)
    : label_(std::move(label)) {
  auto add = [&](const std::string& name) {
    if (index_.emplace(name, names_.size()).second) names_.push_back(name);
  };
  if (blocks.empty()) add(label_);
  for (const DocBlock& block : blocks) add(block.speaker.value_or(label_));
}

std::string DocumentSpeakers::key_of(const DocBlock& block) const {
  const auto found = index_.find(block.speaker.value_or(label_));
  // A name not seen at construction falls back to the first speaker, so the mapping has to be
  // built from the whole document and not from one batch.
  return speaker_key(found == index_.end() ? 0 : found->second);
}

Result<DocumentSpeakers> begin_document_transcript(db::Connection& conn, std::string_view job_id,
                                                   std::string speaker_label,
                                                   std::span<const DocBlock> blocks) {
  DocumentSpeakers speakers(std::move(speaker_label), blocks);
  TRY(in_transaction(conn, job_id, [&]() -> Status {
    for (std::size_t i = 0; i < speakers.names().size(); ++i) {
      auto speaker = db::upsert_speaker_name(conn, job_id, speaker_key(i), speakers.names()[i]);
      if (!speaker) return fail(speaker.error().within("update speaker display name"));
    }
    return clear_transcript(conn, job_id);
  }));
  return speakers;
}

Status store_document_batch(db::Connection& conn, std::string_view job_id,
                            std::span<const DocBlock> blocks, std::int64_t first_position,
                            const DocumentSpeakers& speakers) {
  return in_transaction(
      conn, job_id, [&] { return insert_batch(conn, job_id, blocks, first_position, speakers); });
}

Result<DroppedBatch> drop_document_batch(db::Connection& conn, std::string_view job_id,
                                         std::size_t max_rows) {
  const std::string step = "drop document transcript " + std::string(job_id);
  DroppedBatch dropped;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error().within(step));
  auto deleted = db::delete_last_segments(conn, job_id, static_cast<std::int64_t>(max_rows));
  if (!deleted) return fail(deleted.error().within(step));
  dropped.segments = *deleted;
  // Fewer rows than asked for means no segments remain. With 500 per call, 1200 segments end on
  // the third call with 200; exactly 1000 also need a third, which deletes none. A `max_rows` of 0
  // would never report the last batch.
  if (dropped.segments < static_cast<std::int64_t>(max_rows)) {
    if (auto cleared = db::delete_word_reviews(conn, job_id); !cleared) {
      return fail(cleared.error().within(step));
    }
    if (auto cleared = db::delete_job_speakers(conn, job_id); !cleared) {
      return fail(cleared.error().within(step));
    }
    dropped.last = true;
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error().within(step));
  // Must follow the commit, since SQLite cannot checkpoint while this connection's write
  // transaction is open.
  db::copy_log_back(conn, false);
  return dropped;
}

Result<std::vector<std::string>> unfinished_imports(db::Connection& conn) {
  auto ids = db::failed_document_jobs_with_segments(conn);
  if (!ids) return fail(ids.error().within("find unfinished imports"));
  return ids;
}

std::filesystem::path KeptRoom::file_of(db::Connection& conn) {
  const std::filesystem::path library = db::library_file(conn);
  if (library.empty()) return {};
  return library.parent_path() / "import-room";
}

KeptRoom KeptRoom::beside(db::Connection& conn) {
  KeptRoom room;
  const std::filesystem::path path = file_of(conn);
  if (path.empty()) return room;
  // On a disk this nearly full the room would only cut the import short: none is kept.
  struct statvfs disk {};
  // The product is widened to 64 bits before multiplying so that large disks do not overflow it.
  // The threshold is 16 MiB, four times the room itself, and a failed query also means no room.
  if (::statvfs(path.parent_path().c_str(), &disk) != 0 ||
      static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < kFreeForRoom) {
    return room;
  }
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return room;
  // Reserves real disk blocks, where merely setting the file's length could leave it sparse and
  // give nothing back on removal.
  const bool taken = ::posix_fallocate(fd, 0, static_cast<off_t>(kBytes)) == 0;
  ::close(fd);
  // The path is recorded only for a complete reservation, so a non-empty path means there is a
  // file to remove.
  if (taken) {
    room.path_ = path;
  } else {
    ::unlink(path.c_str());
  }
  return room;
}

KeptRoom& KeptRoom::operator=(KeptRoom&& other) noexcept {
  // Self-assignment would otherwise delete the room being kept. The source's path is emptied so
  // that its destructor does not unlink the file now owned here.
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void KeptRoom::release() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  // Clearing the path makes later calls, including the destructor's, do nothing.
  path_.clear();
}

void give_log_back(db::Connection& conn) {
  db::copy_log_back(conn, true);
}

// Call this after the last batch is stored, as nothing here checks that the transcript is
// complete.
Status finish_document_transcript(db::Connection& conn, std::string_view job_id,
                                  std::optional<double> duration_seconds) {
  if (auto done = db::mark_job_done(conn, job_id, duration_seconds); !done) {
    return fail(done.error().within("mark job done " + std::string(job_id)));
  }
  return {};
}

}  // namespace tolvanmere::ingest
