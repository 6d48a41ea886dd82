#pragma once
// The database side of a document job: the job row made sure of and marked running, and the
// parsed transcript stored as one segment per block with its document-chunk row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/job_enqueue.hpp"
#include "db/sqlite.hpp"
#include "ingest/document.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

// Inserts the row when it is missing (an existing row makes the insert fail, which is ignored),
// then 'running' with the error fields cleared. "mark job running {id}: {cause}".
Status ensure_job_running(db::Connection& conn, const db::NewJob& job);

struct DocumentTranscript {
  std::string job_id{};
  std::string speaker_label{};
  bool subtitle = false;  // subtitle cues keep no words; document blocks get one per token
  std::vector<DocBlock> blocks{};
  std::optional<double> duration_seconds{};  // written to the row when present
};

enum class StoreOutcome { Stored, Cancelled };

// In one transaction: the speakers "SPEAKER_00" onwards, one per block speaker in order of first
// appearance (`speaker_label` for blocks that name none), the job's segments and word
// reviews replaced by one segment per block, one document_chunks row per segment, and the row set
// 'done'. `cancelled` is asked last, inside the transaction: when it answers yes nothing is
// committed and the row is set 'cancelled' instead. "store document transcript {id}: {cause}".
Result<StoreOutcome> store_document_transcript(db::Connection& conn,
                                               const DocumentTranscript& transcript,
                                               const std::function<bool()>& cancelled);

}  // namespace tolvanmere::ingest
