#pragma once
// A job's detected redactions: the stored spans, their review, the count, and the rows the
// redacted export joins with their segment and document chunk. Each runs on a connection whose
// mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct NewRedactionRow {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  // Both empty for a span of a text without a timeline (a document's passage).
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  std::string entity_type;
};

// Makes sure the index behind the existence check of the inserts is there.
Status ensure_redaction_index(Connection& conn);

// Each batch (one segment's spans) in a savepoint of one outer transaction: a failing batch is
// rolled back alone and those before it stay; a span already stored is not stored twice.
// Returns the number of rows inserted. Texts: "create redactions index: ", "begin
// insert_redactions tx: ", "prepare insert_redactions: ", "insert redaction: ", "commit
// insert_redactions tx: ".
Result<std::uint64_t> insert_redaction_batches(
    Connection& conn, const std::vector<std::vector<NewRedactionRow>>& batches);

Result<std::uint64_t> count_redactions(Connection& conn, std::string_view job_id);

// "confirm_redaction: no row for id={} job_id={}" when the pair names no row of that job.
Status confirm_redaction(Connection& conn, std::int64_t redaction_id, std::string_view job_id);
// "reject_redaction: no row for id={} job_id={}" likewise; the row is deleted.
Status reject_redaction(Connection& conn, std::int64_t redaction_id, std::string_view job_id);

struct ExportJoinRow {
  std::int64_t redaction_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string entity_type;
  bool user_confirmed = false;
  std::string segment_text;
  std::optional<std::int64_t> chunk_byte_start;
  std::optional<std::int64_t> chunk_byte_end;
};
// The job's redactions with their segment's text and chunk bytes, in segment and offset order.
// Texts: "prepare {label} join: ", "decode {label} row: ".
Result<std::vector<ExportJoinRow>> load_redaction_join_rows(Connection& conn,
                                                            std::string_view job_id,
                                                            std::string_view label);

}  // namespace tolvanmere::db
