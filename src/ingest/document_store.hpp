#pragma once
// The database side of a document job: the job row made sure of and marked running, and the
// parsed transcript stored in batches, each a transaction of its own, so that a long document
// never holds the library for longer than one batch takes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
inline constexpr std::size_t kDocumentBatchBytes = 256u << 10;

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

// What the batches stored so far deleted, in one transaction: a run that failed part way leaves
// no half transcript. "store document transcript {id}: {cause}".
Status drop_document_transcript(db::Connection& conn, std::string_view job_id);

// A run stopped part way: what the batches stored so far is deleted and the row set 'cancelled',
// in one transaction. "store document transcript {id}: {cause}".
Status discard_document_transcript(db::Connection& conn, std::string_view job_id);

// The row set 'done', with the duration when there is one. "mark job done {id}: {cause}".
Status finish_document_transcript(db::Connection& conn, std::string_view job_id,
                                  std::optional<double> duration_seconds);

}  // namespace tolvanmere::ingest
