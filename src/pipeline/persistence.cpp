#include "pipeline/persistence.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "db/transaction.hpp"
#include "pipeline/punctuation.hpp"
#include "util/ids.hpp"
#include "util/json_writer.hpp"

namespace tolvanmere::pipeline {
namespace {

Result<std::optional<std::string>> job_status(db::Connection& conn, std::string_view job_id,
                                              std::string_view step) {
  auto stmt = conn.prepare("SELECT status FROM jobs WHERE id = ?1");
  if (!stmt) return fail(fmt::format("{} {}: {}", step, job_id, stmt.error()));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(fmt::format("{} {}: {}", step, job_id, row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->get_text(0));
}

// A job that may still receive its final status: present and 'running'.
Status require_running(db::Connection& conn, std::string_view job_id, std::string_view step) {
  auto status = job_status(conn, job_id, step);
  if (!status) return fail(status.error());
  if (!*status) return fail(job_deleted_text(job_id));
  if (**status == "cancelled") return fail(ErrorCode::cancelled, std::string(kCancelledText));
  if (**status != "running") {
    return fail(fmt::format("{} {}: the job is '{}', not running", step, job_id, **status));
  }
  return {};
}

// Rows per insert statement. Each statement that writes the full-text index makes it flush what
// it holds, so one statement per row would cost a flush (and soon a merge) per segment.
constexpr std::size_t kInsertBatch = 256;

std::string segment_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text, "
      "edited, words_json, source) VALUES ";
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(?, ?, ?, ?, ?, ?, 0, ?, ?)" : ", (?, ?, ?, ?, ?, ?, 0, ?, ?)";
  }
  return sql;
}

// Segments [first, first + count) with their list positions, through a statement of `count` rows.
Status insert_segments(db::Statement& insert, std::string_view job_id,
                       const std::vector<TranscriptSegment>& segments, std::size_t first,
                       std::size_t count) {
  constexpr int kColumns = 8;
  insert.reset();
  for (std::size_t row = 0; row < count; ++row) {
    const TranscriptSegment& segment = segments[first + row];
    const int at = static_cast<int>(row) * kColumns;
    insert.bind(at + 1, job_id)
        .bind(at + 2, static_cast<std::int64_t>(first + row))
        .bind(at + 3, segment.start)
        .bind(at + 4, segment.end)
        .bind(at + 5, segment.speaker_key)
        .bind(at + 6, segment.text)
        .bind(at + 7, db::words_json_text(segment.words))
        .bind(at + 8, segment.source);
  }
  return insert.run();
}

Status run_update(db::Connection& conn, std::string_view sql, std::string_view job_id,
                  const std::string& error_prefix,
                  const std::function<void(db::Statement&)>& bind_rest) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(error_prefix + stmt.error());
  stmt->bind(1, job_id);
  bind_rest(*stmt);
  if (auto done = stmt->run(); !done) return fail(error_prefix + done.error());
  return {};
}

}  // namespace

std::string job_deleted_text(std::string_view job_id) {
  return fmt::format("job {} was deleted while it ran", job_id);
}

std::string default_speaker_label(std::string_view key) {
  if (key == "SPEAKER_ME") return "You";
  if (key == "SPEAKER_??") return "Speaker 1";
  constexpr std::string_view prefix = "SPEAKER_";
  if (key.substr(0, prefix.size()) == prefix) {
    std::string_view digits = key.substr(prefix.size());
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      return fmt::format("Speaker {}", static_cast<std::uint64_t>(n) + 1);
    }
  }
  return std::string(key);
}

Status replace_job_segments(db::Connection& conn, std::string_view job_id,
                            const std::vector<TranscriptSegment>& segments) {
  auto del = conn.prepare("DELETE FROM segments WHERE job_id = ?1");
  if (!del) return fail("delete old segments: " + del.error());
  if (auto done = del->bind(1, job_id).run(); !done)
    return fail("delete old segments: " + done.error());
  auto reviews = conn.prepare("DELETE FROM word_reviews WHERE job_id = ?1");
  if (!reviews) return fail("clear word reviews: " + reviews.error());
  if (auto done = reviews->bind(1, job_id).run(); !done) {
    return fail("clear word reviews: " + done.error());
  }
  auto single = conn.prepare(segment_insert_sql(1));
  if (!single) return fail("prepare segment insert: " + single.error());
  std::optional<db::Statement> full;
  for (std::size_t first = 0; first < segments.size(); first += kInsertBatch) {
    const std::size_t count = std::min(kInsertBatch, segments.size() - first);
    db::Statement* batch = &*single;
    std::optional<db::Statement> rest;
    if (count > 1) {
      auto& slot = count == kInsertBatch ? full : rest;
      if (!slot) {
        auto prepared = conn.prepare(segment_insert_sql(count));
        if (!prepared) return fail("prepare segment insert: " + prepared.error());
        slot.emplace(std::move(*prepared));
      }
      batch = &*slot;
    }
    auto done = insert_segments(*batch, job_id, segments, first, count);
    if (done) continue;
    // A failed statement stored none of its rows: one at a time, they name the failing one. Not
    // when the failure ended the caller's transaction, for they would be stored on their own.
    if (count == 1 || !conn.in_transaction()) {
      return fail(fmt::format("insert segment {}: {}", first, done.error()));
    }
    for (std::size_t p = first; p < first + count; ++p) {
      if (auto alone = insert_segments(*single, job_id, segments, p, 1); !alone) {
        return fail(fmt::format("insert segment {}: {}", p, alone.error()));
      }
    }
  }
  return {};
}

Status ensure_speakers(db::Connection& conn, std::string_view job_id,
                       const std::vector<std::string>& speaker_keys) {
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO speakers (job_id, speaker_key, display_name) VALUES (?1, ?2, ?3)");
  if (!stmt) return fail("prepare speaker insert: " + stmt.error());
  for (const auto& key : speaker_keys) {
    stmt->reset();
    stmt->bind(1, job_id).bind(2, key).bind(3, default_speaker_label(key));
    if (auto done = stmt->run(); !done) {
      return fail(fmt::format("insert speaker {}: {}", key, done.error()));
    }
  }
  return {};
}

Status set_detected_language(db::Connection& conn, std::string_view job_id,
                             std::string_view language) {
  return run_update(conn, "UPDATE jobs SET detected_language = ?2 WHERE id = ?1", job_id,
                    fmt::format("set_detected_language {}: ", job_id),
                    [&](db::Statement& stmt) { stmt.bind(2, language); });
}

Result<bool> mark_job_done(db::Connection& conn, std::string_view job_id,
                           std::optional<double> duration_s,
                           std::optional<std::string> pipeline_profile) {
  auto done = run_update(
      conn,
      "UPDATE jobs SET status = 'done', duration_seconds = COALESCE(?2, duration_seconds), "
      "pipeline_profile_json = COALESCE(?3, pipeline_profile_json), updated_at = ?4, "
      "finished_at = ?4 WHERE id = ?1 AND status = 'running'",
      job_id, fmt::format("mark job done {}: ", job_id), [&](db::Statement& stmt) {
        stmt.bind(2, duration_s).bind(3, pipeline_profile).bind(4, util::now_unix_ms());
      });
  if (!done) return fail(done.error());
  return conn.changes() > 0;
}

Status persist_transcript_locked(db::Connection& conn, std::string_view job_id,
                                 const PersistRequest& request) {
  return db::with_transaction(conn, "persist_transcript tx", [&]() -> Status {
    if (auto open = require_running(conn, job_id, "persist transcript"); !open) return open;
    if (auto done = ensure_speakers(conn, job_id, request.speaker_keys); !done) return done;
    if (auto done = replace_job_segments(conn, job_id, request.segments); !done) return done;
    if (request.detected_language) {
      if (auto done = set_detected_language(conn, job_id, *request.detected_language); !done) {
        return done;
      }
    }
    auto marked = mark_job_done(conn, job_id, request.duration_s, request.pipeline_profile);
    if (!marked) return fail(marked.error());
    if (!*marked)
      return fail(fmt::format("mark job done {}: the job is no longer running", job_id));
    return {};
  });
}

asio::awaitable<Status> persist_transcript(db::DbState& db, std::optional<std::string> job_id,
                                           const CancelToken& cancel, PersistRequest request) {
  if (cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
  if (!job_id) co_return Status{};
  if (terminal_punctuation_enabled()) add_terminal_punctuation(request.segments);
  auto task = [id = std::move(*job_id), request = std::move(request)](db::Connection& conn) {
    return persist_transcript_locked(conn, id, request);
  };
  co_return co_await db.run("db work", std::move(task));
}

Status mark_running_locked(db::Connection& conn, std::string_view job_id) {
  auto status = job_status(conn, job_id, "mark job running");
  if (!status) return fail(status.error());
  if (!*status) return fail(job_deleted_text(job_id));
  if (**status == "cancelled") return fail(ErrorCode::cancelled, std::string(kCancelledText));
  return run_update(conn,
                    "UPDATE jobs SET status = 'running', error_code = NULL, error_message = NULL, "
                    "updated_at = ?2 WHERE id = ?1",
                    job_id, fmt::format("mark job running {}: ", job_id),
                    [](db::Statement& stmt) { stmt.bind(2, util::now_unix_ms()); });
}

Result<bool> claim_queued_job_locked(db::Connection& conn, std::string_view job_id) {
  auto status = job_status(conn, job_id, "claim job");
  if (!status) return fail(status.error());
  if (!*status) return fail(job_deleted_text(job_id));
  auto claimed = run_update(conn,
                            "UPDATE jobs SET status = 'running', error_code = NULL, "
                            "error_message = NULL, updated_at = ?2 WHERE id = ?1 AND status = "
                            "'queued'",
                            job_id, fmt::format("claim job {}: ", job_id),
                            [](db::Statement& stmt) { stmt.bind(2, util::now_unix_ms()); });
  if (!claimed) return fail(claimed.error());
  return conn.changes() > 0;
}

asio::awaitable<Status> mark_running_task(db::DbState& db, std::string job_id) {
  auto task = [id = std::move(job_id)](db::Connection& conn) {
    return mark_running_locked(conn, id);
  };
  co_return co_await db.run("db work", std::move(task));
}

Status mark_job_error(db::Connection& conn, std::string_view job_id, std::string_view message) {
  return run_update(conn,
                    "UPDATE jobs SET status = 'error', error_code = ?2, error_message = ?3, "
                    "updated_at = ?4, finished_at = ?4 WHERE id = ?1 AND status IN ('queued', "
                    "'running')",
                    job_id, fmt::format("mark job error {}: ", job_id), [&](db::Statement& stmt) {
                      stmt.bind(2, "pipeline").bind(3, message).bind(4, util::now_unix_ms());
                    });
}

Status mark_job_cancelled_if_open(db::Connection& conn, std::string_view job_id) {
  return run_update(conn,
                    "UPDATE jobs SET status = 'cancelled', updated_at = ?2, finished_at = ?2 "
                    "WHERE id = ?1 AND status IN ('queued', 'running')",
                    job_id, fmt::format("mark job cancelled {}: ", job_id),
                    [](db::Statement& stmt) { stmt.bind(2, util::now_unix_ms()); });
}

}  // namespace tolvanmere::pipeline
