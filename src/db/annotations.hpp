#pragma once
// A job's speakers, highlights and redactions as typed rows, for the readers that need them
// whole (the exports). Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct SpeakerRow {
  std::string job_id;
  std::string speaker_key;
  std::string display_name;
  std::optional<std::string> color;
};

struct HighlightRow {
  std::int64_t id = 0;
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;  // UTF-16 code units of the segment text
  std::int64_t end_char = 0;
  std::string color;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
};

struct RedactionRow {
  std::int64_t id = 0;
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;  // UTF-16 code units of the segment text
  std::int64_t end_char = 0;
  // Both empty for a span of a text without a timeline (a document's passage).
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  std::string entity_type;
  bool user_confirmed = false;
};

// Ordered by speaker key. Texts: "prepare list_speakers: ", "query list_speakers: ", "decode
// list_speakers row: ".
Result<std::vector<SpeakerRow>> load_job_speakers(Connection& conn, std::string_view job_id);
// Ordered by segment id, then start. "... list_highlights ..." as above.
Result<std::vector<HighlightRow>> load_job_highlights(Connection& conn, std::string_view job_id);
// Ordered by segment id, then start. "... list_redactions ..." as above.
Result<std::vector<RedactionRow>> load_job_redactions(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
