/*
 * Writes and reads a job's transcript rows: segments, document chunks, speakers, and the counts
 * and lookups around them. replace_job_segments shows the main path: it deletes the old segments
 * and word reviews, then hands the new rows to insert_segments, which writes them in batches and
 * falls back to single rows to find the one that fails. None of these functions opens a
 * transaction, so work done before a failure stays until the caller rolls back. Row numbers in
 * failures are zero-based positions in the input vector.
 */
#include "db/transcript_writes.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "db/statements.hpp"

namespace tolvanmere::db {
namespace {

// A full batch binds 256 * 10 = 2560 parameters in one statement, which must stay within SQLite's
// limit on parameters.
constexpr std::size_t kInsertBatch = 256;
// Has to agree with the column list, the placeholder groups and the binds in insert_batch; a
// change to one needs the others changed too.
constexpr int kSegmentColumns = 10;

std::string segment_insert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text, "
      "words_json, edited, edit_version, source) VALUES ";
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  }
  return sql;
}

// Rows [first, first + count) through a statement of `count` rows.
Status insert_batch(Statement& insert, std::string_view job_id, const std::vector<NewSegment>& rows,
                    std::size_t first, std::size_t count) {
  // The same statement serves several batches, and SQLite refuses new binds until it is reset.
  insert.reset();
  for (std::size_t row = 0; row < count; ++row) {
    const NewSegment& segment = rows[first + row];
    // Parameters are numbered through the whole statement: the row at index 2 has at = 20 and
    // fills parameters 21 to 30.
    const int at = static_cast<int>(row) * kSegmentColumns;
    insert.bind(at + 1, job_id)
        .bind(at + 2, segment.position)
        .bind(at + 3, segment.start_seconds)
        .bind(at + 4, segment.end_seconds)
        .bind(at + 5, segment.speaker_key)
        .bind(at + 6, segment.text)
        .bind(at + 7, segment.words_json)
        .bind(at + 8, segment.edited)
        .bind(at + 9, segment.edit_version)
        .bind(at + 10, segment.source);
  }
  return insert.run();
}

// A batch's rows take consecutive ids ending at the last one inserted.
void note_ids(Connection& conn, std::size_t count, std::vector<std::int64_t>& ids) {
  // Must be read straight after the insert, before another one on this connection changes it. With
  // last = 110 and count = 3 the ids are 108, 109 and 110, in the order of the rows.
  const std::int64_t last = conn.last_insert_rowid();
  for (std::size_t row = 0; row < count; ++row) {
    ids.push_back(last - static_cast<std::int64_t>(count - 1 - row));
  }
}

}  // namespace

// Returns the new ids in the order of the rows. 600 rows go in as 256, 256 and 88: the first two
// batches share one prepared statement and the last gets its own. For 257 rows the leftover one
// uses the single-row statement. An empty input still prepares that statement, then returns no
// ids.
std::expected<std::vector<std::int64_t>, RowInsertFailure> insert_segments(
    Connection& conn, std::string_view job_id, const std::vector<NewSegment>& rows) {
  auto refused = [](std::size_t row, Error cause, bool prepare = false) {
    return std::unexpected(RowInsertFailure{prepare, row, std::move(cause)});
  };
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  auto single = conn.prepare(segment_insert_sql(1));
  if (!single) return refused(0, single.error(), true);
  std::optional<Statement> full;
  for (std::size_t first = 0; first < rows.size(); first += kInsertBatch) {
    const std::size_t count = std::min(kInsertBatch, rows.size() - first);
    Statement* batch = &*single;
    // Lives for one pass of the loop, since a short batch can only be the last; the full-size
    // statement is kept outside for reuse.
    std::optional<Statement> rest;
    if (count > 1) {
      auto& slot = count == kInsertBatch ? full : rest;
      if (!slot) {
        auto prepared = conn.prepare(segment_insert_sql(count));
        if (!prepared) return refused(first, prepared.error(), true);
        slot.emplace(std::move(*prepared));
      }
      batch = &*slot;
    }
    auto done = insert_batch(*batch, job_id, rows, first, count);
    if (done) {
      note_ids(conn, count, ids);
      continue;
    }
    // Not one at a time when the failure ended the caller's transaction, for the rows would
    // then be stored on their own.
    if (count == 1 || !conn.in_transaction()) return refused(first, done.error());
    // SQLite by default undoes the whole of a failed statement, so none of the batch's rows are
    // stored and inserting them singly makes no duplicates. The first to fail alone is the row
    // reported. Should they all succeed, the loop goes on with the next batch.
    for (std::size_t row = first; row < first + count; ++row) {
      if (auto alone = insert_batch(*single, job_id, rows, row, 1); !alone) {
        return refused(row, alone.error());
      }
      note_ids(conn, 1, ids);
    }
  }
  return ids;
}

// Inserts row by row through one prepared statement, so a failure already points at its chunk.
// When the preparation itself fails, the flag is true and the row number 0 names no chunk.
std::expected<void, RowInsertFailure> insert_document_chunks(
    Connection& conn, const std::vector<NewDocumentChunk>& chunks) {
  auto chunk = conn.prepare(
      "INSERT INTO document_chunks (segment_id, page, byte_start, byte_end, heading) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!chunk) return std::unexpected(RowInsertFailure{true, 0, chunk.error()});
  for (std::size_t row = 0; row < chunks.size(); ++row) {
    const NewDocumentChunk& c = chunks[row];
    chunk->reset();
    chunk->bind(1, c.segment_id)
        .bind(2, c.page)
        .bind(3, c.byte_start)
        .bind(4, c.byte_end)
        .bind(5, c.heading);
    if (auto done = chunk->run(); !done) {
      return std::unexpected(RowInsertFailure{false, row, done.error()});
    }
  }
  return {};
}

// The returned count covers the segments themselves; SQLite leaves out rows removed through
// foreign key actions.
Result<std::int64_t> delete_job_segments(Connection& conn, std::string_view job_id) {
  return execute(conn, "DELETE FROM segments WHERE job_id = ?1", job_id);
}

Result<std::int64_t> delete_word_reviews(Connection& conn, std::string_view job_id) {
  return execute(conn, "DELETE FROM word_reviews WHERE job_id = ?1", job_id);
}

// Adds the missing speakers and leaves existing rows as they are, so a display name set earlier
// survives. If a key occurs twice in the list, the first name stays. OR IGNORE does not cover
// foreign key violations, which still fail.
Status ensure_speakers(Connection& conn, std::string_view job_id,
                       const std::vector<NewSpeaker>& speakers) {
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO speakers (job_id, speaker_key, display_name) VALUES (?1, ?2, ?3)");
  if (!stmt) return fail(stmt.error().within("prepare speaker insert"));
  for (const auto& speaker : speakers) {
    stmt->reset();
    stmt->bind(1, job_id).bind(2, speaker.speaker_key).bind(3, speaker.display_name);
    if (auto done = stmt->run(); !done) {
      return fail(done.error().within(fmt::format("insert speaker {}", speaker.speaker_key)));
    }
  }
  return {};
}

// Unlike ensure_speakers, this overwrites the display name of an existing row, leaving its other
// columns alone. The conflict clause relies on a unique index over job_id and speaker_key; SQLite
// rejects the statement without one.
Status upsert_speaker_name(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                           std::string_view display_name) {
  TRY(execute(conn,
              "INSERT INTO speakers (job_id, speaker_key, display_name) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (job_id, speaker_key) DO UPDATE SET display_name = "
              "excluded.display_name",
              job_id, speaker_key, display_name));
  return {};
}

Result<std::vector<NewSegment>> read_segments_for_reflow(Connection& conn,
                                                         std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT start_seconds, end_seconds, speaker_key, text, edited, words_json, source "
      "FROM segments WHERE job_id = ?1 ORDER BY position ASC");
  if (!stmt) return fail(stmt.error().within("prepare reflow read"));
  stmt->bind(1, job_id);
  std::vector<NewSegment> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("query reflow rows"));
    if (!*row) return rows;
    NewSegment s;
    // Positions are numbered afresh from the read order, closing gaps: stored positions 3, 7 and 8
    // become 0, 1 and 2. The ids and edit_version are not read, so they do not carry over.
    s.position = static_cast<std::int64_t>(rows.size());
    s.start_seconds = stmt->get_double(0);
    s.end_seconds = stmt->get_double(1);
    s.speaker_key = stmt->get_text(2);
    s.text = stmt->get_text(3);
    s.edited = stmt->get_int(4) == 1;
    s.words_json = stmt->get_text(5);
    s.source = stmt->get_text(6);
    rows.push_back(std::move(s));
  }
}

Result<std::int64_t> count_job_annotations(Connection& conn, JobAnnotation kind,
                                           std::string_view job_id) {
  switch (kind) {
    case JobAnnotation::highlights:
      return query_int(conn, "SELECT COUNT(*) FROM highlights WHERE job_id = ?1", job_id);
    case JobAnnotation::redactions:
      return query_int(conn, "SELECT COUNT(*) FROM redactions WHERE job_id = ?1", job_id);
    case JobAnnotation::translations:
      // Translations are counted by the query after the switch, which finds the job through the
      // segment. It therefore has to run before the job's segments are deleted, or it finds none.
      break;
  }
  return query_int(conn,
                   "SELECT COUNT(*) FROM segment_translations st JOIN segments s ON s.id = "
                   "st.segment_id WHERE s.job_id = ?1",
                   job_id);
}

// Maps segment id to page. A segment whose chunk has no page gets no entry, so a missing key means
// the page is not known.
Result<std::map<std::int64_t, std::int32_t>> document_chunk_pages(Connection& conn,
                                                                  std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT dc.segment_id, dc.page\n                     FROM document_chunks dc\n"
      "                     JOIN segments s ON s.id = dc.segment_id\n"
      "                     WHERE s.job_id = ?1 AND dc.page IS NOT NULL");
  if (!stmt) return fail(stmt.error().within("prepare chunk pages"));
  stmt->bind(1, job_id);
  std::map<std::int64_t, std::int32_t> pages;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("decode chunk page"));
    if (!*row) return pages;
    const std::int64_t page = stmt->get_int(1);
    // Checked as 64 bits before narrowing: a stored 3000000000 is above the 32-bit maximum of
    // 2147483647 and becomes an error instead of a wrong page.
    if (page < INT32_MIN || page > INT32_MAX) {
      return fail(fmt::format("decode chunk page: page {} out of range", page));
    }
    pages[stmt->get_int(0)] = static_cast<std::int32_t>(page);
  }
}

// An embedding's rowid is matched to a segment id, so embeddings whose segment is gone are not
// counted. After delete_job_segments the result would be 0.
Result<std::int64_t> count_job_embeddings(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare(
      "SELECT COUNT(*)\n         FROM vec_segments v\n         JOIN segments s ON s.id = "
      "v.rowid\n         WHERE s.job_id = ?1");
  if (!stmt) return fail(stmt.error().within("count job embeddings"));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("count job embeddings"));
  if (!*row) return fail(std::string("count job embeddings: no row"));
  return stmt->get_int(0);
}

// An empty optional means no job has this id, while a job whose name is NULL gives an empty
// string. Database failures come back as the error, not as an empty optional.
Result<std::optional<std::string>> job_name(Connection& conn, std::string_view job_id) {
  auto stmt = TRY(conn.prepare("SELECT name FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  auto row = TRY(stmt.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.get_text(0));
}

// Needs a transaction around it: the old segments go first, and a failing insert would otherwise
// leave the job without them. The new ids are dropped, so a caller that needs them has to call
// insert_segments itself.
Status replace_job_segments(Connection& conn, std::string_view job_id,
                            const std::vector<NewSegment>& rows) {
  if (auto done = delete_job_segments(conn, job_id); !done) {
    return fail(done.error().within("delete old segments"));
  }
  if (auto done = delete_word_reviews(conn, job_id); !done) {
    return fail(done.error().within("clear word reviews"));
  }
  auto inserted = insert_segments(conn, job_id, rows);
  if (inserted) return {};
  const RowInsertFailure& failure = inserted.error();
  if (failure.prepare) return fail(failure.cause.within("prepare segment insert"));
  return fail(failure.cause.within(fmt::format("insert segment {}", failure.row)));
}

}  // namespace tolvanmere::db
