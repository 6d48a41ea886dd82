#pragma once
// The writes that store a job's transcript: its segment rows (from a run, a document, a bundle
// or an edit), the speakers they name, and the clearing of the rows they replace. Each runs on a
// connection whose mutex the caller holds, inside the caller's transaction where there is one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// One segment row to store; `position` is its place in the job's list.
struct NewSegment {
  std::int64_t position = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string speaker_key;
  std::string text;
  std::string words_json = "[]";
  bool edited = false;
  std::int64_t edit_version = 0;
  std::string source = "mixed";
};

// Why a row of a list was not stored: the statement could not be prepared, or row `row` (an
// index into the list given) failed; `cause` is SQLite's message.
struct RowInsertFailure {
  bool prepare = false;
  std::size_t row = 0;
  Error cause;
};

// Inserts the rows in list order and returns their ids in the same order. Rows go in batches:
// each statement that writes the full-text index makes it flush what it holds, so one statement
// per row would cost a flush (and soon a merge) per segment. A failed batch stored none of its
// rows; inside a transaction its rows are then tried one at a time to name the failing one.
std::expected<std::vector<std::int64_t>, RowInsertFailure> insert_segments(
    Connection& conn, std::string_view job_id, const std::vector<NewSegment>& rows);

// Where a document's segment came from in its file.
struct NewDocumentChunk {
  std::int64_t segment_id = 0;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> byte_start;
  std::optional<std::int64_t> byte_end;
  std::optional<std::string> heading;
};

// One document_chunks row each, in list order.
std::expected<void, RowInsertFailure> insert_document_chunks(
    Connection& conn, const std::vector<NewDocumentChunk>& chunks);

// The rows deleted; the error is SQLite's message.
Result<std::int64_t> delete_job_segments(Connection& conn, std::string_view job_id);
Result<std::int64_t> delete_word_reviews(Connection& conn, std::string_view job_id);

// Deletes the job's segments and word reviews and inserts the rows in list order. Runs inside
// the caller's transaction. Texts: "delete old segments: {}", "clear word reviews: {}",
// "prepare segment insert: {}", "insert segment {}: {}".
Status replace_job_segments(Connection& conn, std::string_view job_id,
                            const std::vector<NewSegment>& rows);

// One row per key with its label; a key the job already has keeps its row and display name.
// Texts: "prepare speaker insert: {}", "insert speaker {key}: {}".
struct NewSpeaker {
  std::string speaker_key;
  std::string display_name;
};
Status ensure_speakers(Connection& conn, std::string_view job_id,
                       const std::vector<NewSpeaker>& speakers);

// The speaker's row with this display name, created when missing. The error is SQLite's message.
Status upsert_speaker_name(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                           std::string_view display_name);

// The job's segments in position order as the paragraph reflow rewrites them: times, speaker,
// text, words, source and whether the row was edited (edited = 1). Texts: "prepare reflow read:
// {cause}", "query reflow rows: {cause}".
Result<std::vector<NewSegment>> read_segments_for_reflow(Connection& conn, std::string_view job_id);

// The rows of the job's transcript that hang on its segments.
enum class JobAnnotation { highlights, redactions, translations };
// How many the job has; the error is SQLite's message.
Result<std::int64_t> count_job_annotations(Connection& conn, JobAnnotation kind,
                                           std::string_view job_id);

// The page of each segment of the job that a document chunk places on one. Texts: "prepare chunk
// pages: {cause}", "decode chunk page: {cause}".
Result<std::map<std::int64_t, std::int32_t>> document_chunk_pages(Connection& conn,
                                                                  std::string_view job_id);

// How many of the job's segments have a stored vector. "count job embeddings: {cause}".
Result<std::int64_t> count_job_embeddings(Connection& conn, std::string_view job_id);

// The job's name; none without such a job. The error is SQLite's message.
Result<std::optional<std::string>> job_name(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
