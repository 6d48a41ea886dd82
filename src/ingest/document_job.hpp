#pragma once
// The run of a document or subtitle job: parse the file off the runtime, store one segment per
// block with its document-chunk row, and finish the job row. The pipeline worker calls this for
// every job whose source kind is not "audio".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "ingest/document_store.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

struct DocumentJobRequest {
  std::optional<std::string> job_id;  // absent: parse only, store nothing
  std::string path;
  std::optional<std::string> language;
  std::string model_id;
  std::string source_kind = "document";  // "subtitle" for SRT and VTT
  std::optional<std::string> source_format;
  std::optional<std::string> folder_id;
  // Polled between the steps and after each stored batch; true stops the run.
  std::function<bool()> is_cancelled;
  // The most blocks one storing transaction writes.
  std::size_t batch_blocks = kDocumentBatchBlocks;
  // The MiB of memory this process may still take (its cgroup's limit counted); none: not
  // checked. A text whose parse needs more is refused before it is read.
  std::function<std::uint64_t()> available_memory_mib;
};

// The memory the parse of the text at `path` takes at its peak: a multiple of the file's size
// for the kinds read whole into memory (plain text, Markdown, subtitles); none for the others
// and for a file that cannot be looked at.
std::optional<std::uint64_t> parse_memory_need(const std::string& path);

struct DocumentJobOutcome {
  // Cancelled: nothing of the transcript was stored and the job row reads 'cancelled'; the caller
  // sends the "cancelled" event and leaves the row alone.
  bool cancelled = false;
  std::uint64_t segment_count = 0;
  // Largest cue end of a subtitle job; absent for documents.
  std::optional<double> duration_seconds{};
  // The block texts joined with blank lines, for a run that stores nothing.
  std::string text{};
  std::int64_t elapsed_ms = 0;
};

// Steps and their texts: the job row is inserted when missing and marked 'running'
// ("mark job running {id}: {cause}"); a text whose parse needs more memory than is available is
// refused in words that name memory ("Not enough memory to import {name}: ..."); the file is parsed
// on the blocking pool (the parser's message, e.g. "path has no extension"; "join ingest:
// {cause}"); the speaker, then the segments and their chunk rows batch by batch, each batch a
// transaction of its own, and the row is set 'done' ("store document transcript {id}: {cause}"). An
// earlier transcript of the job is taken away first. On failure the row is left 'running' for the
// caller to mark as failed, and the batches stored before a failing one are taken away again, batch
// by batch; so is what was stored when a cancel is seen after a batch. Events: "log" lines and
// "progress" "ingesting" 0 and 100, all carrying the job id.
asio::awaitable<Result<DocumentJobOutcome>> run_document_job(DocumentJobRequest request,
                                                             db::DbState& db,
                                                             events::EventEmitter& events);

// At start-up, after the jobs cut off by the end of the program were marked failed: every
// document or subtitle job that failed or was stopped part way loses the rows its import left
// (unfinished_imports), batch by batch, from the words indexes too; a job `running` names is left
// alone. Failures are logged.
asio::awaitable<void> drop_unfinished_imports(std::shared_ptr<db::DbState> db,
                                              std::function<bool(const std::string&)> running);

}  // namespace tolvanmere::ingest
