#pragma once
// The database side of a document job: the job row made sure of and marked running, and the
// parsed transcript stored in batches, each a transaction of its own, so that a long document
// never holds the library for longer than one batch takes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/job_enqueue.hpp"
#include "db/sqlite.hpp"
#include "ingest/document.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

// Inserts the row when it is missing (an existing row makes the insert fail, which is ignored),
// then 'running' with the error fields cleared. "mark job running {id}: {cause}".
Status ensure_job_running(db::Connection& conn, const db::NewJob& job);

// The blocks a batch stores at most, and the text it carries at most; whichever is reached first
// ends the batch.
inline constexpr std::size_t kDocumentBatchBlocks = 1000;
inline constexpr std::size_t kDocumentBatchBytes = 128u << 10;

// The end (exclusive) of the batch that starts at `from`: at least one block, then blocks while
// both bounds hold.
std::size_t document_batch_end(std::span<const DocBlock> blocks, std::size_t from,
                               std::size_t max_blocks = kDocumentBatchBlocks,
                               std::size_t max_bytes = kDocumentBatchBytes);

// The speakers of a document: "SPEAKER_00" onwards, one per name its blocks give (a subtitle
// voice, a written "Name: ") in order of first appearance; a block that names none is the
// document's own label.
class DocumentSpeakers {
 public:
  DocumentSpeakers(std::string label, std::span<const DocBlock> blocks);
  const std::vector<std::string>& names() const { return names_; }
  std::string key_of(const DocBlock& block) const;

 private:
  std::string label_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> index_;
};

// In one transaction: the document's speakers named, the job's segments and word reviews
// deleted. "store document transcript {id}: {cause}".
Result<DocumentSpeakers> begin_document_transcript(db::Connection& conn, std::string_view job_id,
                                                   std::string speaker_label,
                                                   std::span<const DocBlock> blocks);

// In one transaction: one segment per block at positions `first_position`, … with one
// document_chunks row each. Documents carry no timing, so their segments keep no words (their
// text is what the view shows); subtitle cues keep none either. "store document transcript {id}:
// {cause}".
Status store_document_batch(db::Connection& conn, std::string_view job_id,
                            std::span<const DocBlock> blocks, std::int64_t first_position,
                            const DocumentSpeakers& speakers);

// The most segments one removing transaction deletes: a large transcript is taken away batch by
// batch, letting other commands through between them, and on a full disk each batch needs only
// a little room in the log, which the last batch's checkpoint gave back.
inline constexpr std::size_t kDropBatchRows = 500;

// One batch of the removal of a job's document transcript: up to `max_rows` of its segments
// (their chunk rows and words index entries go with them) in one transaction, then the log
// copied back into the file so that the next batch reuses its room. Once none are left, the
// job's word reviews and speakers go too. "drop document transcript {id}: {cause}".
struct DroppedBatch {
  std::int64_t segments = 0;
  bool last = false;  // the job has nothing left
};
Result<DroppedBatch> drop_document_batch(db::Connection& conn, std::string_view job_id,
                                         std::size_t max_rows = kDropBatchRows);

// The document and subtitle jobs that failed or were stopped but hold segments: an import cut
// off by the end of the program, or one whose rows could not all be taken away when it failed.
// "find unfinished imports: {cause}".
Result<std::vector<std::string>> unfinished_imports(db::Connection& conn);

// Room on the library's disk kept back while a document is stored. When the disk fills up it is
// given back first, so that the rows stored so far can be taken away again: a delete needs room
// for the log, and the file's own pages become free only once it is done.
class KeptRoom {
 public:
  static constexpr std::uint64_t kBytes = 4u << 20;
  // The free space below which no room is kept.
  static constexpr std::uint64_t kFreeForRoom = 4 * kBytes;

  // The room, beside the library file of `conn`; none for a library in memory, or when the disk
  // has less than kFreeForRoom left.
  static KeptRoom beside(db::Connection& conn);
  // Where it lies for the library of `conn`: a killed import leaves it, the next start removes it.
  static std::filesystem::path file_of(db::Connection& conn);

  KeptRoom() = default;
  KeptRoom(KeptRoom&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  KeptRoom& operator=(KeptRoom&& other) noexcept;
  ~KeptRoom() { release(); }

  // Gives the room back to the disk (once).
  void release();

 private:
  std::filesystem::path path_;
};

// Copies the log back into the library file and empties it, giving its room back to the disk;
// a checkpoint that cannot finish leaves it as it is.
void give_log_back(db::Connection& conn);

// The row set 'done', with the duration when there is one. "mark job done {id}: {cause}".
Status finish_document_transcript(db::Connection& conn, std::string_view job_id,
                                  std::optional<double> duration_seconds);

}  // namespace tolvanmere::ingest
