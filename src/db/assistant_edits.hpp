#pragma once
// The assistant's transcript edits as rows of `assistant_edits`: stored with the batch that
// proposed them, read one or a job's at a time, settled with a status, and kept in place as the
// other edits of their segment change its words. Each runs on a connection whose mutex the
// caller holds; where no text is named, the error is SQLite's message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Pending or applied when stored, then settled; stored as its word ("pending", "applied", ...).
enum class EditStatus { pending, applied, accepted, kept, rejected, undone, stale };
std::string_view edit_status_name(EditStatus status);
// Any text that is not one of the other six words reads as pending.
EditStatus parse_edit_status(std::string_view word);

struct AssistantEditRow {
  std::int64_t id = 0;
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t word_start = 0;
  std::string old_text;
  std::string new_text;
  std::string edit_class;
  std::optional<std::string> reason;
  std::optional<std::string> audio_check;
  EditStatus status = EditStatus::pending;
  std::string client;
  std::string batch_id;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> resolved_at;
};
TOLVANMERE_JSON_RECORD(AssistantEditRow, id, job_id, segment_id, word_start, old_text, new_text,
                       (edit_class, "class"), reason, audio_check, (status, edit_status_name),
                       client, batch_id, created_at, resolved_at)

// Stores every field but id and resolved_at; the new id.
Result<std::int64_t> insert_assistant_edit(Connection& conn, const AssistantEditRow& edit);

// None without such an edit; a row that does not read fails with the reader's text.
Result<std::optional<AssistantEditRow>> load_assistant_edit(Connection& conn, std::int64_t id);

// In id order. Texts: "prepare list assistant edits: ", "list assistant edits: ", "read
// assistant edit: ".
Result<std::vector<AssistantEditRow>> list_assistant_edits(Connection& conn,
                                                           std::string_view job_id);

Status set_assistant_edit_status(Connection& conn, std::int64_t id, EditStatus status,
                                 std::int64_t resolved_at);

// The open (pending or applied) edits of the segment other than `except_id` whose start lies
// behind `after` move by `delta` words.
Status shift_assistant_edits(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                             std::int64_t after, std::int64_t delta, std::int64_t except_id);
Status set_assistant_edit_start(Connection& conn, std::int64_t id, std::int64_t word_start);

// The job's detected and chosen languages; none without such a job.
using JobLanguages = std::pair<std::optional<std::string>, std::optional<std::string>>;
Result<std::optional<JobLanguages>> read_job_languages(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
