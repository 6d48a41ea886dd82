#pragma once
// A job's transcript analysis as its row in `llm_analysis` keeps it: the run's status, when it
// last ran on which snapshot, and the JSON texts of its pending and dismissed lists. Each runs on
// a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

enum class AnalysisStatus { idle, running, stale, completed };
// Exact text; anything unknown reads as idle.
AnalysisStatus parse_analysis_status(std::string_view text);
std::string_view analysis_status_text(AnalysisStatus status);

struct AnalysisRecord {
  std::string job_id;
  std::optional<std::int64_t> last_run_at;        // Unix seconds
  std::optional<std::string> last_snapshot_hash;  // raw bytes
  std::string pending_vocab_json;
  std::string pending_speakers_json;
  std::string dismissed_terms_json;
  AnalysisStatus status = AnalysisStatus::idle;
};

// "get llm_analysis: {cause}"
Result<std::optional<AnalysisRecord>> load_analysis_record(Connection& conn,
                                                           std::string_view job_id);
Status save_pending_speakers(Connection& conn, std::string_view job_id, std::string_view text);
Status save_pending_corrections(Connection& conn, std::string_view job_id, std::string_view text);
Status save_dismissed_terms(Connection& conn, std::string_view job_id, std::string_view text);
Status mark_analysis_running(Connection& conn, std::string_view job_id);
Status mark_analysis_idle(Connection& conn, std::string_view job_id);
// Start-up: a run that was going when the program last ended can never finish; its row goes back
// to idle so the interface does not wait on it.
Status reset_interrupted_analyses(Connection& conn);

// The finished review: status completed with its time, snapshot hash and pending lists; the
// dismissed list is left alone. The error is SQLite's message.
Status store_completed_analysis(Connection& conn, std::string_view job_id,
                                std::int64_t run_at_seconds,
                                std::span<const std::uint8_t> snapshot_hash,
                                std::string_view corrections_json, std::string_view speakers_json);

}  // namespace tolvanmere::db
