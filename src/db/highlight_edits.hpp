#pragma once
// Database steps of the highlight and word-review commands. Each runs one statement outside any
// explicit transaction on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Stores one highlight with the current time in whole Unix seconds and returns its new id. The
// row is written only when the segment belongs to the job: otherwise "add_highlight: no segment
// id={segment_id} in job_id={job_id}". Positions are stored as given. Database failures read
// "add_highlight: {cause}". Shared by the editor's command and the assistant's highlight
// operation.
Result<std::int64_t> insert_highlight(Connection& conn, std::string_view job_id,
                                      std::int64_t segment_id, std::int64_t start_char,
                                      std::int64_t end_char, std::string_view color,
                                      const std::optional<std::string>& note);

// Texts: "delete_highlight {id}: {cause}", "delete_highlight: no row for id={id} job_id={job}".
Status delete_highlight_row(Connection& conn, std::int64_t highlight_id, std::string_view job_id);

// The colour exactly as given. Texts: "update_highlight_color {id}: {cause}",
// "update_highlight_color: no row for id={id} job_id={job}".
Status update_highlight_color_row(Connection& conn, std::int64_t highlight_id,
                                  std::string_view job_id, std::string_view color);

// The note trimmed of Unicode white space at both ends; absent or empty after trimming clears
// it. Texts: "update_highlight_note {id}: {cause}", "update_highlight_note: no row for id={id}
// job_id={job}".
Status update_highlight_note_row(Connection& conn, std::int64_t highlight_id,
                                 std::string_view job_id, const std::optional<std::string>& note);

// Marks (keeping the time of the first mark) or unmarks one word by its times in milliseconds.
// Texts: "mark word checked: {cause}", "clear word check: {cause}".
Status set_word_checked_row(Connection& conn, std::string_view job_id, std::int64_t start_ms,
                            std::int64_t end_ms, bool checked);

}  // namespace tolvanmere::db
