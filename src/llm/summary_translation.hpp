#pragma once
// A summary of a job's transcript stored on the job, and the translation of every segment into
// one language stored as the job's translation rows, with the commands on stored translations.
// Both runs hold the compute permit for their whole length, can be cancelled, and store nothing
// unless they finish.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/translations.hpp"
#include "events/shell.hpp"
#include "llm/analysis_run.hpp"
#include "llm/dispatch.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::llm {

// Summaries and translations in flight, keyed "summary:{job}" and "translate:{job}".
class ProductRuns : public RunRegistry {};

struct JobLanguageRequest {
  std::string job_id;
  std::string target_lang;
};
util::json_strict::Decoded<std::string> read_summarize_request(const util::json_strict::Value& v);
util::json_strict::Decoded<JobLanguageRequest> read_job_language_request(
    const util::json_strict::Value& v);

struct UpdateTranslationRequest {
  std::int64_t segment_id = 0;
  std::string target_lang;
  std::string text;
};
util::json_strict::Decoded<UpdateTranslationRequest> read_update_translation_request(
    const util::json_strict::Value& v);

struct SummaryLine {
  std::string speaker;
  std::string text;
};

// The user message of a transcript short enough to send whole: "{speaker}: {text}" lines up to
// 40,000 bytes, then the length marker and the truncation note.
std::string summary_user_message(const std::vector<SummaryLine>& lines);

// Trims, strips the usual "Translation:" prefixes and one pair of enclosing quotes.
std::string clean_translation_reply(std::string_view reply);
std::string translation_system_prompt(std::string_view source_lang, std::string_view target_lang);
// The segment's text with backticks as apostrophes, between backticks.
std::string translation_user_message(std::string_view text);

// The translation rows live with the other tables.
using db::replace_translations;
using db::TranslationRow;

Result<std::vector<TranslationRow>> list_translations(db::Connection& conn,
                                                      const JobLanguageRequest& request);
// Stores a corrected translation of one segment, creating the row when the segment has none yet;
// returns the row's edit version. A segment that does not exist is refused.
Result<std::int64_t> update_segment_translation(db::Connection& conn,
                                                const UpdateTranslationRequest& request);
Status delete_translation(db::Connection& conn, const JobLanguageRequest& request);

struct ProductContext {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<LlmDispatchState> dispatch;
  std::shared_ptr<ComputeGate> gate;
  std::shared_ptr<ProductRuns> runs;
  std::shared_ptr<events::EventEmitter> events;  // may be null
};

asio::awaitable<Result<nlohmann::ordered_json>> summarize_job(ProductContext context,
                                                              std::string job_id);
asio::awaitable<Result<nlohmann::ordered_json>> translate_job(ProductContext context,
                                                              JobLanguageRequest request);
// Cancels the job's summary or translation ("summary" / "translate"); false when none ran.
bool cancel_product_run(ProductRuns& runs, std::string_view kind, std::string_view job_id);

}  // namespace tolvanmere::llm
