#pragma once
// Enhanced meeting notes: a finished meeting's transcript and the notes the user typed during
// it become titled Markdown notes with four fixed sections, stored on the job. A transcript too
// long for the model's context goes in as its cached (or freshly built) digest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "llm/dispatch.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

struct EnhancedNotesResult {
  std::string enhanced_notes_md;
  std::int64_t generated_at_ms = 0;
  std::int64_t elapsed_ms = 0;
  std::optional<std::string> suggested_title;
};
TOLVANMERE_JSON_RECORD(EnhancedNotesResult, enhanced_notes_md, generated_at_ms, elapsed_ms,
                       suggested_title)

// The system prompt of both paths.
std::string enhanced_notes_system_prompt();
// The messages of the digest path.
std::vector<LlmMessage> build_enhanced_notes_prompt(std::string_view notes,
                                                    std::string_view digest);
// The text of a leading "# " heading line, if the first non-blank line is one.
std::optional<std::string> extract_notes_title(std::string_view markdown);

// `events` may be null (no window to tell).
asio::awaitable<Result<EnhancedNotesResult>> generate_enhanced_notes(db::DbState& db,
                                                                     LlmDispatchState& dispatch,
                                                                     ComputeGate& gate,
                                                                     events::EventEmitter* events,
                                                                     std::string job_id);

}  // namespace tolvanmere::llm
