#pragma once
// The one search routine of the library: the scope (folder subtrees, speakers by name prefix,
// jobs), a nearest-vector list from vec_segments and a full-text list from fts_segments, fused by
// reciprocal rank, thresholded, cut to k and read back with job, folder, speaker and page.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/search_reads.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

inline constexpr std::int64_t kLegCandidates = 100;
inline constexpr std::int64_t kMinTextLength = 15;
inline constexpr double kRrfOffset = 60.0;
inline constexpr double kScoreFloor = 1.0 / 90.0;
inline constexpr double kRelativeSimilarityCut = 0.92;
inline constexpr std::uint64_t kDefaultK = 20;

struct LibrarySearchRequest {
  std::string query;
  std::optional<std::vector<std::string>> speaker_filter;
  std::optional<std::vector<std::string>> job_filter;
  std::optional<std::vector<std::string>> folder_scope;
  std::optional<std::uint64_t> k;
};

// Object or five-element array; k a whole number from 0.
util::json_strict::Decoded<LibrarySearchRequest> read_library_search_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<std::optional<std::uint64_t>> read_optional_u64(
    const util::json_strict::Value& value);
util::json_strict::Decoded<std::optional<std::vector<std::string>>> read_optional_string_list(
    const util::json_strict::Value& value);

struct LibrarySearchHit {
  std::int64_t segment_id = 0;
  std::string job_id;
  std::string job_name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::string speaker_key;
  std::optional<std::string> speaker_display_name;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string text;
  std::string source_kind;
  std::optional<std::int32_t> page;
  std::optional<std::uint64_t> semantic_rank;
  std::optional<double> semantic_similarity;
  std::optional<std::uint64_t> fts_rank;
  double score = 0;
};
TOLVANMERE_JSON_RECORD(LibrarySearchHit, segment_id, job_id, job_name, folder_id, folder_name,
                       speaker_key, speaker_display_name, (start_seconds, util::json_finite),
                       (end_seconds, util::json_finite), text, source_kind, page, semantic_rank,
                       (semantic_similarity, util::json_finite), fts_rank,
                       (score, util::json_finite))

struct AnswerSource {
  std::string job_id;
  std::string job_name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> speaker_display_name;
  std::string speaker_key;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string text;
  std::string source_kind;
  std::optional<std::int32_t> page;
  double score = 0;
};
TOLVANMERE_JSON_RECORD(AnswerSource, job_id, job_name, folder_id, folder_name, speaker_display_name,
                       speaker_key, (start_seconds, util::json_finite),
                       (end_seconds, util::json_finite), text, source_kind, page,
                       (score, util::json_finite))

// The given folders that exist and every folder below them, each once. "prepare folder CTE: {}",
// "decode folder CTE: {}".
using db::expand_folder_scope;

// What the words half looks for in a query. Words are split at white space and stripped of
// punctuation at both ends; a text in double quotes is one phrase, its words in that order. A
// word or phrase of Chinese, Japanese or Korean characters is looked for as it stands, anywhere
// inside a segment's text; every other becomes a quoted prefix term of two or more characters,
// and the terms are joined by " AND " (`WordsMatch::all`) or " OR " (`WordsMatch::any`).
enum class WordsMatch { all, any };
db::WordsQuery words_query(std::string_view query, WordsMatch match = WordsMatch::all);
// Whether the query holds a phrase in double quotes (a quote that opens a word and one that
// closes a later one).
bool holds_quoted_phrase(std::string_view query);
// The words index's part of it: empty when no such term remains.
std::string fts_match_expression(std::string_view query);

// Whether hit `a` comes before hit `b` in a result.
bool ranks_before(const LibrarySearchHit& a, const LibrarySearchHit& b);

// Caller holds the database lock. Best first: segments that both halves found before the
// others, then by score. An empty query vector searches by words alone. A question asked in a
// chat holds words its passages lack ("what", "decided"): searched by words alone, it finds the
// passages with any of them, those with the rarer words first (`WordsMatch::any`).
Result<std::vector<LibrarySearchHit>> hybrid_search_segments(db::Connection& conn,
                                                             const LibrarySearchRequest& request,
                                                             std::span<const float> query_vector,
                                                             WordsMatch words = WordsMatch::all);

// How a chat's question is searched by words: by any of them when it has no vector.
inline WordsMatch question_words(std::span<const float> query_vector) {
  return query_vector.empty() ? WordsMatch::any : WordsMatch::all;
}

// The search task: the same on the blocking pool under the database mutex.
asio::awaitable<Result<std::vector<LibrarySearchHit>>> search_on_pool(
    std::shared_ptr<db::DbState> db, LibrarySearchRequest request, std::vector<float> vector,
    std::string step, WordsMatch words = WordsMatch::all);

std::vector<AnswerSource> hits_into_excerpts(std::vector<LibrarySearchHit> hits);

}  // namespace tolvanmere::search
