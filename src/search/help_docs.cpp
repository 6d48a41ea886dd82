/*
 * Stores the built-in help documents as jobs in the database and gets them embedded for search.
 * Each text is split into front matter and body, hashed, and compared with the hash kept in its
 * job's metadata; only a changed document is rewritten, in one transaction, and then embedded.
 * After the documents comes a catch-up over all jobs, and loading the vector index is the last
 * step. One failing document does not stop the others.
 */
#include "search/help_docs.hpp"

#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "db/transaction.hpp"
#include "db/transcript_writes.hpp"
#include "ingest/parsers.hpp"
#include "search/vector_index.hpp"
#include "transcript/segment.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::search {
namespace {

// Drops a carriage return only when a line feed follows, so a lone one stays: "a\r\nb\rc" becomes
// "a\nb\rc". The front matter search below relies on plain line feeds.
std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A missing row, unreadable metadata or a hash of another type all count as outdated, which leads
// to a rewrite rather than an error.
bool hash_is_current(const std::optional<db::JobRow>& row, const std::string& hash) {
  if (!row) return false;
  auto meta = nlohmann::json::parse(row->metadata_json, nullptr, false);
  if (meta.is_discarded() || !meta.is_object()) return false;
  auto found = meta.find("app_doc_hash");
  return found != meta.end() && found->is_string() && found->get<std::string>() == hash;
}

// Must run inside the caller's transaction: the new hash is written first, so committing it
// without the segments would make a half-written document look current.
Status write_doc(db::Connection& conn, const AppDoc& doc, const std::string& job_id,
                 const std::string& hash) {
  const std::int64_t now = util::now_unix_ms();
  nlohmann::ordered_json meta = {{"app_doc_hash", hash}};
  if (auto done =
          db::upsert_app_doc_job(conn, job_id, doc.title, "app-docs://" + job_id, now, meta.dump());
      !done) {
    return fail(done.error().within(fmt::format("upsert app-doc job {}", job_id)));
  }
  if (auto done = db::upsert_speaker_name(conn, job_id, "SPEAKER_00", kAppDocSpeaker); !done) {
    return fail(done.error().within("update speaker display name"));
  }
  auto parsed = ingest::parse_markdown_document(doc.body);
  if (!parsed) return fail(parsed.error().within(fmt::format("parse app doc {}", job_id)));
  const std::vector<ingest::DocBlock> blocks = std::move(*parsed);
  std::vector<transcript::TranscriptSegment> segments;
  for (const auto& block : blocks)
    segments.push_back({"SPEAKER_00", block.text, {}, "mixed", 0, 0});
  TRY(db::replace_job_segments(conn, job_id, transcript::segment_rows(segments)));
  // Read back for the ids the database gave the segments, which the chunk rows refer to. Blocks
  // and stored segments are paired by position, so the counts must agree before stored[i] is used.
  auto stored = TRY(db::load_job_segments(conn, job_id));
  if (stored.size() != blocks.size()) {
    return fail(fmt::format("app doc segment count mismatch for {} ({} vs {})", job_id,
                            stored.size(), blocks.size()));
  }
  std::vector<DocumentChunkRow> rows;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // There is no page for these documents. The byte range comes from parsing doc.body, so it does
    // not count the front matter.
    rows.push_back({stored[i].id, std::nullopt, static_cast<std::int64_t>(blocks[i].byte_start),
                    static_cast<std::int64_t>(blocks[i].byte_end), blocks[i].heading});
  }
  TRY(insert_document_chunks(conn, rows));
  return {};
}

}  // namespace

Result<AppDoc> parse_app_doc(std::string_view slug, std::string_view raw) {
  const std::string text = replace_crlf(raw);
  if (text.size() < 4 || !text.starts_with("---\n")) {
    return fail(fmt::format("{}: missing frontmatter opening `---`", slug));
  }
  // The closing line needs a line feed on both sides, and the search starts after the opening
  // line. A text that ends right at the closing dashes is therefore refused, and so is an empty
  // front matter block. In "---\ntitle: A\n---\nBody" close is 12, front covers the 8 characters
  // from 4, and the body starts at 17.
  const std::size_t close = text.find("\n---\n", 4);
  if (close == std::string::npos) {
    return fail(fmt::format("{}: missing frontmatter closing `---`", slug));
  }
  const std::string_view front(text.data() + 4, close - 4);
  std::map<std::string, std::string> keys;
  std::size_t at = 0;
  // The last line has no line feed of its own, so end falls back to the size and the next at lies
  // past it, which ends the loop. Lines split at the first colon: "title: A: B" gives the value
  // "A: B". Lines without a colon are skipped, and a repeated key keeps its last value.
  while (at <= front.size()) {
    std::size_t end = front.find('\n', at);
    if (end == std::string_view::npos) end = front.size();
    const std::string_view line = front.substr(at, end - at);
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      keys[std::string(util::trim_unicode_space(line.substr(0, colon)))] =
          std::string(util::trim_unicode_space(line.substr(colon + 1)));
    }
    at = end + 1;
  }
  // Only presence is required; "title:" with nothing after it passes as an empty title.
  for (std::string_view key : {"title", "description", "category"}) {
    if (!keys.contains(std::string(key))) {
      return fail(fmt::format("{}: missing `{}` in frontmatter", slug, key));
    }
  }
  AppDoc doc{std::string(slug),
             keys["title"],
             keys["description"],
             keys["category"],
             std::string(util::trim_unicode_space(std::string_view(text).substr(close + 5))),
             std::nullopt,
             std::nullopt};
  if (keys.contains("settingsSection")) doc.settings_section = keys["settingsSection"];
  if (keys.contains("viewTarget")) doc.view_target = keys["viewTarget"];
  return doc;
}

std::vector<AppDoc> parse_app_docs(std::span<const BuiltInDoc> docs) {
  std::vector<AppDoc> out;
  for (const BuiltInDoc& doc : docs) {
    auto parsed = parse_app_doc(doc.slug, doc.text);
    // The texts are built into the program, so a bad one is treated as a programming error and
    // thrown instead of returned.
    if (!parsed) throw std::logic_error("app doc frontmatter error: " + parsed.error().text());
    out.push_back(std::move(*parsed));
  }
  return out;
}

const std::vector<AppDoc>& app_docs() {
  // Parsed once, on first use, and kept until exit, so references to the documents stay valid
  // across suspensions. If parsing throws, the next call tries again.
  static const std::vector<AppDoc> docs = parse_app_docs(built_in_docs());
  return docs;
}

// Covers the title and body, so a change to the description or category alone does not cause a
// rewrite; write_doc stores neither. Each byte gives two digits, 10 becoming "0a".
std::string app_doc_hash(const AppDoc& doc) {
  const TextHash digest = sha256(doc.title + doc.body);
  std::string hex;
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<std::size_t> insert_document_chunks(db::Connection& conn,
                                           std::span<const DocumentChunkRow> rows) {
  if (rows.empty()) return std::size_t{0};
  std::vector<db::NewDocumentChunk> chunks;
  chunks.reserve(rows.size());
  for (const DocumentChunkRow& row : rows) {
    chunks.push_back({row.segment_id, row.page, row.byte_start, row.byte_end, row.heading});
  }
  auto done = db::insert_document_chunks(conn, chunks);
  // A failed prepare belongs to no row; otherwise the error carries the index of the row that
  // failed, which picks out the segment to name.
  if (!done && done.error().prepare) {
    return fail(done.error().cause.within("prepare insert document_chunks"));
  }
  if (!done) {
    return fail(done.error().cause.within(
        fmt::format("insert document_chunk for seg {}", chunks[done.error().row].segment_id)));
  }
  return rows.size();
}

// Returns true when the document was written and false when the stored hash already matched, in
// which case no transaction is opened. An error from write_doc leaves before the commit.
Result<bool> sync_one_db(db::Connection& conn, const AppDoc& doc) {
  const std::string job_id = std::string(kAppDocPrefix) + doc.slug;
  const std::string hash = app_doc_hash(doc);
  auto row = TRY(db::get_job_row(conn, job_id));
  if (hash_is_current(row, hash)) return false;
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within(fmt::format("begin sync_one_db tx for {}", job_id)));
  TRY(write_doc(conn, doc, job_id, hash));
  if (auto done = tx->commit(); !done) {
    return fail(done.error().within(fmt::format("commit sync_one_db tx for {}", job_id)));
  }
  return true;
}

asio::awaitable<void> run_help_doc_indexing(IndexServices services,
                                            std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
  const std::vector<AppDoc>& docs = app_docs();
  std::vector<std::string> failures;
  for (const AppDoc& doc : docs) {
    // Taken anew for each document, so other work can get the permit in between. It covers both
    // the database write and the embedding pass, and is given back before any logging.
    auto permit = co_await acquire_idle_compute_permit(services.queue, services.gate);
    auto sync = [&doc](db::Connection& conn) { return sync_one_db(conn, doc); };
    auto changed = co_await services.db->run("db work", std::move(sync));
    Status outcome;
    if (!changed) {
      outcome = fail(std::move(changed.error()));
    } else if (*changed) {
      // Reached only after a committed rewrite; an unchanged document goes straight on with a
      // successful outcome.
      auto report = co_await run_embedding_pass(services, std::string(kAppDocPrefix) + doc.slug);
      if (!report) outcome = fail(std::move(report.error()));
    }
    permit.unlock();
    if (!outcome) {
      log::warn(kLogTarget, "app-doc sync failed, continuing with remaining docs",
                {{"slug", doc.slug}, {"error", outcome.error().text()}});
      failures.push_back(doc.slug + ": " + outcome.error().text());
    }
  }
  if (!failures.empty()) {
    log::warn(kLogTarget, "app-docs sync failed",
              {{"error", fmt::format("{} of {} app doc(s) failed to sync: {}", failures.size(),
                                     docs.size(), fmt::join(failures, "; "))}});
  }
  // Without its model the catch-up waits for the user's re-index, which fetches it.
  const bool waiting = !services.encode && !embedding_model_installed();
  Result<RetroIndexReport> report = RetroIndexReport{};
  if (!waiting) report = co_await run_retro_index_all(services);
  if (waiting) {
    log::info(kLogTarget, "startup catch-up waits for the embedding model");
  } else if (!report) {
    log::warn(kLogTarget, "startup catch-up failed", {{"error", report.error().text()}});
  } else if (report->segments_indexed > 0) {
    log::info(kLogTarget, "startup catch-up indexed missing embeddings",
              {{"jobs", std::to_string(report->jobs_visited)},
               {"segments", std::to_string(report->segments_indexed)}});
  } else {
    log::debug(kLogTarget, "startup catch-up: nothing to do");
  }
  // Runs whether the catch-up worked, failed or was put off, and comes after it so that newly
  // stored embeddings are there to load.
  co_await load_vector_index(services.db);
}

}  // namespace tolvanmere::search
