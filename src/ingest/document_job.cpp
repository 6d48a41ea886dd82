#include "ingest/document_job.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "db/document_rows.hpp"
#include "db/job_delete.hpp"
#include "db/job_status.hpp"
#include "db/library.hpp"
#include "events/transcription_event.hpp"
#include "ingest/document_kind.hpp"
#include "ingest/document_store.hpp"
#include "ingest/parsers.hpp"
#include "util/escaped_failure.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::ingest {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::ingest";

db::NewJob job_row(const DocumentJobRequest& request) {
  db::NewJob job;
  job.id = *request.job_id;
  auto name = util::path_file_name(request.path);
  job.name = name ? std::string(*name) : job.id;
  job.original_path = request.path;
  job.language = request.language.value_or("na");
  job.model_id = request.model_id;
  job.folder_id = request.folder_id;
  job.source_kind = request.source_kind;
  job.source_format = request.source_format;
  return job;
}

std::optional<double> subtitle_duration(const DocumentJobRequest& request,
                                        const std::vector<DocBlock>& blocks) {
  if (request.source_kind != "subtitle") return std::nullopt;
  double largest = 0;
  for (const DocBlock& block : blocks) {
    if (block.end_seconds == block.end_seconds)
      largest = std::max(largest, double{block.end_seconds});
  }
  return largest;
}

std::string joined_text(const std::vector<DocBlock>& blocks) {
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text.append("\n\n");
    text.append(blocks[i].text);
  }
  return text;
}

// Peak memory of a parse per byte of text, measured on large plain texts of short and long
// paragraphs: the file, the places between its paragraphs and the block texts are held at once.
constexpr std::uint64_t kParseBytesPerTextByte = 5;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string mib_text(std::uint64_t bytes) {
  return fmt::format("{} MB", (bytes + kMiB - 1) / kMiB);
}

// Refused before the file is read, so nothing is lost to a kill by the memory limit.
Status check_parse_memory(const DocumentJobRequest& request) {
  if (!request.available_memory_mib) return {};
  const std::optional<std::uint64_t> need = parse_memory_need(request.path);
  if (!need) return {};
  const std::uint64_t free = request.available_memory_mib() * kMiB;
  if (*need <= free) return {};
  auto name = util::path_file_name(request.path);
  return fail(util::memory_failure_text(fmt::format(
      "Not enough memory to import {}: it needs about {} and {} are free. Close other programs "
      "or split the file.",
      name ? std::string(*name) : request.path, mib_text(*need), mib_text(free))));
}

bool cancelled(const DocumentJobRequest& request) {
  return request.is_cancelled && request.is_cancelled();
}

// Batch after batch until none of the job's rows are left; the first failure ends it. The
// deleted text is then wiped from the words indexes and the log, when there is room for that.
asio::awaitable<Status> drop_transcript(db::DbState& db, const std::string& job_id) {
  std::int64_t dropped = 0;
  while (true) {
    auto batch = [job_id](db::Connection& conn) { return drop_document_batch(conn, job_id); };
    CO_TRY_INTO(DroppedBatch done, co_await db.run("db work", std::move(batch)));
    dropped += done.segments;
    if (done.last) break;
  }
  if (dropped == 0) co_return Status{};
  auto wipe = [](db::Connection& conn) {
    give_log_back(conn);
    Status wiped = db::jobs::wipe_deleted_text(conn);
    // A merge that found no room leaves its pages to the log.
    if (!wiped) give_log_back(conn);
    return wiped;
  };
  if (Status wiped = co_await db.run("db work", std::move(wipe)); !wiped) {
    log::warn(kLogTarget, "deleted text of an unfinished import not yet wiped",
              {{"job_id", job_id}, {"error", wiped.error().text()}});
  }
  co_return Status{};
}

// A connection of the import's own that copies the log back into the library file between
// batches, outside the library's lock: the copy and its flush to disk then no longer fall inside
// a batch's commit, which every other command waits for. The log starts over with each batch, so
// the commit's own copy is not reached. None for a library in memory.
asio::awaitable<std::shared_ptr<db::Connection>> log_copier(db::DbState& db) {
  auto name = [](db::Connection& conn) -> Result<std::string> {
    return db::library_file(conn).string();
  };
  auto file = co_await db.run("db work", std::move(name));
  if (!file || file->empty()) co_return nullptr;
  auto open = [path = *file]() -> std::shared_ptr<db::Connection> {
    auto conn = db::open_connection(path);
    return conn ? std::make_shared<db::Connection>(std::move(*conn)) : nullptr;
  };
  co_return co_await util::run_blocking(db.runtime(), std::move(open));
}

asio::awaitable<void> copy_log_back(db::DbState& db, std::shared_ptr<db::Connection> copier) {
  if (!copier) co_return;
  // Busy or short of room: the commit's own copy is still there.
  auto copy = [copier] {
    db::copy_log_back(*copier, false);
    return true;
  };
  (void)co_await util::run_blocking(db.runtime(), std::move(copy));
}

// A run stopped by its cancel token ends with the row 'cancelled' and no transcript stored.
asio::awaitable<Result<DocumentJobOutcome>> end_cancelled(db::DbState& db,
                                                          std::optional<std::string> job_id,
                                                          std::int64_t elapsed_ms) {
  if (job_id) {
    auto mark = [id = std::move(*job_id)](db::Connection& conn) {
      return db::mark_job_cancelled(conn, id);
    };
    CO_TRY(co_await db.run("db work", std::move(mark)));
  }
  co_return DocumentJobOutcome{.cancelled = true, .elapsed_ms = elapsed_ms};
}

}  // namespace

std::optional<std::uint64_t> parse_memory_need(const std::string& path) {
  auto kind = classify_document(path);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case DocumentKind::Txt:
    case DocumentKind::Markdown:
    case DocumentKind::Srt:
    case DocumentKind::Vtt:
      break;
    case DocumentKind::Pdf:
    case DocumentKind::Docx:
    case DocumentKind::Media:
      return std::nullopt;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size) * kParseBytesPerTextByte;
}

asio::awaitable<void> drop_unfinished_imports(std::shared_ptr<db::DbState> db,
                                              std::function<bool(const std::string&)> running) {
  // What a killed import kept back goes first, before any import takes it again.
  auto stale_room = [](db::Connection& conn) -> Status {
    std::error_code ignored;
    std::filesystem::remove(KeptRoom::file_of(conn), ignored);
    return {};
  };
  (void)co_await db->run("db work", std::move(stale_room));
  auto find = [](db::Connection& conn) { return unfinished_imports(conn); };
  auto found = co_await db->run("db work", std::move(find));
  if (!found) {
    log::warn(kLogTarget, "unfinished imports not looked for", {{"error", found.error().text()}});
    co_return;
  }
  for (const std::string& job_id : *found) {
    if (running && running(job_id)) continue;
    if (Status dropped = co_await drop_transcript(*db, job_id); !dropped) {
      log::warn(kLogTarget, "rows of an unfinished import not taken away",
                {{"job_id", job_id}, {"error", dropped.error().text()}});
      continue;
    }
    log::info(kLogTarget, "rows of an unfinished import taken away", {{"job_id", job_id}});
  }
}

asio::awaitable<Result<DocumentJobOutcome>> run_document_job(DocumentJobRequest request,
                                                             db::DbState& db,
                                                             events::EventEmitter& events) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };
  const std::optional<std::string> job_id = request.job_id;
  events::emit_log_info(events, "ingest start: " + log::job_file(job_id, request.path), job_id);

  if (job_id) {
    auto mark = [job = job_row(request)](db::Connection& conn) {
      return ensure_job_running(conn, job);
    };
    CO_TRY(co_await db.run("db work", std::move(mark)));
  }
  if (cancelled(request)) co_return co_await end_cancelled(db, job_id, elapsed_ms());
  CO_TRY(check_parse_memory(request));

  events::emit_progress(events, "ingesting", 0, job_id);
  auto parse = [path = request.path]() -> Result<ParsedDocument> {
    try {
      return parse_document(path);
    } catch (const std::bad_alloc&) {
      return fail(util::memory_failure("ingest"));
    }
  };
  CO_TRY_INTO(ParsedDocument parsed,
              co_await util::run_blocking_step(db.runtime(), "ingest", std::move(parse)));
  events::emit_progress(events, "ingesting", 100, job_id);
  events::emit_log_info(events,
                        "ingest parsed " + std::to_string(parsed.blocks.size()) + " segments (" +
                            parsed.source_format + ")",
                        job_id);

  DocumentJobOutcome outcome;
  outcome.segment_count = parsed.blocks.size();
  outcome.duration_seconds = subtitle_duration(request, parsed.blocks);
  if (!job_id) {
    outcome.text = joined_text(parsed.blocks);
    outcome.elapsed_ms = elapsed_ms();
    co_return outcome;
  }
  if (cancelled(request)) co_return co_await end_cancelled(db, job_id, elapsed_ms());

  // An earlier transcript of the job goes first, batch by batch as well.
  CO_TRY(co_await drop_transcript(db, *job_id));
  auto take_room = [](db::Connection& conn) -> Result<KeptRoom> { return KeptRoom::beside(conn); };
  CO_TRY_INTO(KeptRoom room, co_await db.run("db work", std::move(take_room)));
  // Stored batch by batch, each in a transaction of its own: between two batches every other
  // command gets the library, and a stored batch's texts are let go at once.
  std::vector<DocBlock>& blocks = parsed.blocks;
  auto begin = [id = *job_id, label = std::move(parsed.speaker_label),
                &blocks](db::Connection& conn) {
    return begin_document_transcript(conn, id, std::move(label), blocks);
  };
  CO_TRY_INTO(DocumentSpeakers speakers, co_await db.run("db work", std::move(begin)));
  std::shared_ptr<db::Connection> copier = co_await log_copier(db);
  for (std::size_t from = 0; from < blocks.size();) {
    const std::size_t end = document_batch_end(blocks, from, request.batch_blocks);
    auto store = [&blocks, &speakers, from, end, id = *job_id](db::Connection& conn) {
      return store_document_batch(conn, id, std::span(blocks).subspan(from, end - from),
                                  static_cast<std::int64_t>(from), speakers);
    };
    Status stored = co_await db.run("db work", std::move(store));
    if (!stored) {
      room.release();
      // The failure reported is the batch's. Rows this cannot take away (the disk is still full)
      // are taken at the next start.
      if (Status dropped = co_await drop_transcript(db, *job_id); !dropped) {
        log::warn(kLogTarget, "rows of a failed import left for the next start",
                  {{"job_id", *job_id}, {"error", dropped.error().text()}});
      }
      co_return fail(stored.error());
    }
    for (std::size_t i = from; i < end; ++i) blocks[i] = DocBlock{};
    from = end;
    co_await copy_log_back(db, copier);
    if (cancelled(request)) {
      CO_TRY(co_await drop_transcript(db, *job_id));
      co_return co_await end_cancelled(db, job_id, elapsed_ms());
    }
  }
  std::vector<DocBlock>().swap(blocks);
  // A large document leaves hundreds of megabytes freed at once: they go back to the system now
  // rather than staying with the program for as long as it runs.
  ::malloc_trim(0);
  auto finish = [id = *job_id, duration = outcome.duration_seconds](db::Connection& conn) {
    return finish_document_transcript(conn, id, duration);
  };
  CO_TRY(co_await db.run("db work", std::move(finish)));
  events::emit_log_info(
      events, "ingest persisted " + std::to_string(outcome.segment_count) + " segments + chunks",
      job_id);
  outcome.elapsed_ms = elapsed_ms();
  events::emit_log_info(events,
                        "ingest done: " + std::to_string(outcome.segment_count) + " segments in " +
                            std::to_string(outcome.elapsed_ms) + " ms",
                        job_id);
  co_return outcome;
}

}  // namespace tolvanmere::ingest
