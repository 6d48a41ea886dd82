#pragma once
// Library search and "Ask anything": the query encoded and searched through the hybrid search,
// thinned by the relevance judge, or answered by the language model from the found excerpts with
// their citation markers. Also the library's speaker names with their counts.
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
#include "db/search_reads.hpp"
#include "events/shell.hpp"
#include "search/embedding_model.hpp"
#include "search/hybrid_search.hpp"
#include "search/language_model.hpp"
#include "settings/settings_state.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::search {

// What the search commands reach; `events`, `llm` and `settings` may be null.
struct SearchServices {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<EmbedState> embed;
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<LanguageModelSource> llm;
  std::shared_ptr<settings::SettingsState> settings;
};

asio::awaitable<Result<std::vector<LibrarySearchHit>>> run_library_search(
    SearchServices services, LibrarySearchRequest request);

// ---- Ask anything ----

struct AskAnythingRequest {
  std::string query;
  std::optional<std::vector<std::string>> folder_scope;
  std::optional<std::vector<std::string>> speaker_override;
  std::optional<std::uint64_t> k;
};
util::json_strict::Decoded<AskAnythingRequest> read_ask_anything_request(
    const util::json_strict::Value& value);

struct AskAnythingResponse {
  std::string answer;
  std::uint64_t elapsed_ms = 0;
  std::vector<std::string> auto_detected_speakers;
  std::vector<AnswerSource> sources;
  std::uint64_t scope_folder_count = 0;
};
TOLVANMERE_JSON_RECORD(AskAnythingResponse, answer, elapsed_ms, auto_detected_speakers, sources,
                       scope_folder_count)

inline constexpr std::string_view kNoTranscriptsInFolder =
    "No transcripts in the selected folder yet.";
inline constexpr std::string_view kNothingFound =
    "I couldn't find anything relevant in the indexed transcripts. Try a different query, "
    "broaden the folder scope, or run Settings \u2192 Re-index library if some jobs are still "
    "pending.";

// The system prompt of answers over library excerpts, citation rules included; the example of
// a title that names someone uses `example_name`.
std::string library_answer_prompt(std::string_view example_name);
std::string_view ask_anything_system_prompt();

// The excerpt message: grouped by job in order of first appearance, sorted by start inside a
// group, one line per excerpt behind its citation marker.
std::string build_excerpt_block(const std::vector<AnswerSource>& excerpts);
// "[job:t=M:SS]", "[job:t=H:MM:SS]", "[job:p=N]" or "[job]".
std::string citation_marker(const AnswerSource& source);

// The known names a question mentions: a question word of three or more characters that is a
// prefix of a part of the name, both lower-cased with the Unicode rules; sorted, unique.
std::vector<std::string> detect_speakers_in_query(std::string_view question,
                                                  const std::vector<std::string>& names);

using db::load_scoped_name_index;

asio::awaitable<Result<AskAnythingResponse>> ask_anything(SearchServices services,
                                                          AskAnythingRequest request);

// ---- Library speakers ----

struct LibrarySpeakerCount {
  std::string display_name;
  std::int64_t occurrences = 0;
};
TOLVANMERE_JSON_RECORD(LibrarySpeakerCount, display_name, occurrences)

struct ListLibrarySpeakersRequest {
  std::optional<std::vector<std::string>> folder_scope;
};
util::json_strict::Decoded<ListLibrarySpeakersRequest> read_list_library_speakers_request(
    const util::json_strict::Value& value);

Result<std::vector<LibrarySpeakerCount>> count_library_speakers(
    db::Connection& conn, const std::vector<std::string>& folder_ids);

asio::awaitable<Result<std::vector<LibrarySpeakerCount>>> list_library_speakers(
    std::shared_ptr<db::DbState> db, ListLibrarySpeakersRequest request);

}  // namespace tolvanmere::search
