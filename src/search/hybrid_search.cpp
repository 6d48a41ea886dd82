#include "search/hybrid_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/search_reads.hpp"
#include "db/words_tokenizer.hpp"
#include "search/embedding_model.hpp"
#include "search/vector_index.hpp"
#include "util/caseless_text.hpp"
#include "util/text.hpp"

namespace tolvanmere::search {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

Result<std::vector<std::pair<std::string, std::string>>> speaker_scope(
    db::Connection& conn, std::span<const std::string> names,
    std::span<const std::string> folders) {
  std::vector<std::string> patterns;
  for (const std::string& name : names) {
    const std::string_view trimmed = util::trim_unicode_space(name);
    int32_t count = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(trimmed.size()); ++count) {
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(trimmed.data()), i,
              static_cast<int32_t>(trimmed.size()), c);
    }
    if (count < 3) continue;
    patterns.push_back(util::unicode_lower(trimmed));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (patterns.empty()) return pairs;
  auto speakers = TRY(db::speakers_in_folders(conn, folders));
  // Both sides lower-cased with the full Unicode rules, and the name matched as a literal
  // prefix: no character of it acts as a wildcard.
  for (db::ScopedSpeaker& speaker : speakers) {
    const std::string lowered = util::unicode_lower(speaker.display_name);
    for (const std::string& pattern : patterns) {
      if (lowered.starts_with(pattern)) {
        pairs.emplace_back(std::move(speaker.job_id), std::move(speaker.speaker_key));
        break;
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Code points of a UTF-8 text with their byte ranges.
struct CodePoint {
  UChar32 c;
  std::size_t start;
  std::size_t end;
};
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    out.push_back({c, static_cast<std::size_t>(at), static_cast<std::size_t>(i)});
  }
  return out;
}

double similarity_of(double distance) {
  return 1.0 - distance / 2.0;
}

}  // namespace

js::Decoded<std::optional<std::uint64_t>> read_optional_u64(const js::Value& value) {
  return js::or_null(js::read_u64)(value);
}

js::Decoded<std::optional<std::vector<std::string>>> read_optional_string_list(
    const js::Value& value) {
  return js::or_null(js::read_string_list)(value);
}

js::Decoded<LibrarySearchRequest> read_library_search_request(const js::Value& value) {
  using R = LibrarySearchRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("query", &R::query, js::read_string, true),
      js::field("speaker_filter", &R::speaker_filter, read_optional_string_list),
      js::field("job_filter", &R::job_filter, read_optional_string_list),
      js::field("folder_scope", &R::folder_scope, read_optional_string_list),
      js::field("k", &R::k, read_optional_u64),
  };
  return js::read_record<R>(value, {"struct LibrarySearchRequest", true}, fields, R{});
}

namespace {

std::string fts_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) {
    quoted += ch;
    if (ch == '"') quoted += '"';
  }
  return quoted + "\"*";
}

// Adds the text of points [first, last) with its outer punctuation stripped, as a prefix phrase:
// when two or more characters remain, or one of the scripts written without spaces (one of them
// is often a whole word). The words index keeps each of their characters as a token, so a run of
// them is found as the phrase of its characters.
void add_term(std::string_view query, std::span<const CodePoint> points, std::string_view joint,
              db::WordsQuery& out) {
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && !is_word_char(points[first].c)) ++first;
  while (last > first && !is_word_char(points[last - 1].c)) --last;
  if (first == last) return;
  const bool unspaced = db::is_unspaced_script(static_cast<char32_t>(points[first].c));
  if (last - first < 2 && !unspaced) return;
  const std::string_view text =
      query.substr(points[first].start, points[last - 1].end - points[first].start);
  if (!out.match.empty()) out.match += joint;
  out.match += fts_quoted(text);
}

// The quote that closes a phrase opened at `open`: the next one that ends a word.
std::optional<std::size_t> phrase_end(std::span<const CodePoint> points, std::size_t open) {
  for (std::size_t j = open + 1; j < points.size(); ++j) {
    if (points[j].c != '"') continue;
    if (j + 1 == points.size() || !is_word_char(points[j + 1].c)) return j;
  }
  return std::nullopt;
}

}  // namespace

bool holds_quoted_phrase(std::string_view query) {
  const std::vector<CodePoint> points = code_points(query);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].c != '"' || (i > 0 && !u_isUWhiteSpace(points[i - 1].c))) continue;
    const auto close = phrase_end(points, i);
    if (close && std::any_of(points.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             points.begin() + static_cast<std::ptrdiff_t>(*close),
                             [](const CodePoint& p) { return is_word_char(p.c); })) {
      return true;
    }
  }
  return false;
}

db::WordsQuery words_query(std::string_view query, WordsMatch match) {
  const std::string_view joint = match == WordsMatch::all ? " AND " : " OR ";
  db::WordsQuery out;
  const std::vector<CodePoint> points = code_points(query);
  const std::span<const CodePoint> all(points);
  std::size_t i = 0;
  while (i < points.size()) {
    while (i < points.size() && u_isUWhiteSpace(points[i].c)) ++i;
    if (i == points.size()) break;
    std::size_t end = i;
    if (points[i].c == '"') {
      if (auto close = phrase_end(all, i)) {
        add_term(query, all.subspan(i + 1, *close - i - 1), joint, out);
        end = *close + 1;
        while (end < points.size() && !u_isUWhiteSpace(points[end].c)) ++end;
        i = end;
        continue;
      }
    }
    while (end < points.size() && !u_isUWhiteSpace(points[end].c)) ++end;
    add_term(query, all.subspan(i, end - i), joint, out);
    i = end;
  }
  return out;
}

std::string fts_match_expression(std::string_view query) {
  return words_query(query).match;
}

namespace {

// The request's folders (with those below them), speakers and jobs; none when a filter that was
// given matches nothing, so that the search finds nothing.
Result<std::optional<db::SearchScope>> resolve_scope(db::Connection& conn,
                                                     const LibrarySearchRequest& request) {
  db::SearchScope scope;
  if (request.folder_scope && !request.folder_scope->empty()) {
    auto folders = TRY(db::expand_folder_scope(conn, *request.folder_scope));
    if (folders.empty()) return std::optional<db::SearchScope>();
    scope.folders = std::move(folders);
  }
  if (request.speaker_filter && !request.speaker_filter->empty()) {
    auto pairs = TRY(speaker_scope(conn, *request.speaker_filter, scope.folders));
    if (pairs.empty()) return std::optional<db::SearchScope>();
    scope.speakers = std::move(pairs);
  }
  if (request.job_filter) scope.jobs = *request.job_filter;
  return std::optional<db::SearchScope>(std::move(scope));
}

// Whether segment `a` comes before segment `b` in a result: one that both halves found before
// one found by one, then the higher score, then one the words half found (it holds the words
// asked for), then the older segment, so that equal scores always come in the same order.
template <class Ranked>
bool ranks_before(std::int64_t a, const Ranked& ra, std::int64_t b, const Ranked& rb) {
  const bool both_a = ra.semantic_rank && ra.fts_rank;
  const bool both_b = rb.semantic_rank && rb.fts_rank;
  if (both_a != both_b) return both_a;
  if (ra.score != rb.score) return ra.score > rb.score;
  if (ra.fts_rank.has_value() != rb.fts_rank.has_value()) return ra.fts_rank.has_value();
  return a < b;
}

// The two legs' ranks of each segment, fused by reciprocal rank.
class Fusion {
 public:
  struct Entry {
    std::optional<std::uint64_t> semantic_rank;
    std::optional<std::uint64_t> fts_rank;
    double score = 0;
  };

  void add_semantic(std::int64_t id, std::uint64_t rank, double similarity) {
    Entry& e = entry(id);
    e.semantic_rank = rank;
    e.score += 1.0 / (static_cast<double>(rank) + kRrfOffset);
    similarity_[id] = similarity;
  }
  void add_fts(std::int64_t id, std::uint64_t rank) {
    Entry& e = entry(id);
    e.fts_rank = rank;
    e.score += 1.0 / (static_cast<double>(rank) + kRrfOffset);
  }

  // Only the segments the words half found stay.
  void keep_words_found() {
    std::erase_if(fused_, [](const auto& entry) { return !entry.second.fts_rank; });
  }

  // At most k ids whose score reaches the floor, in the order of `ranks_before`.
  std::vector<std::int64_t> best(std::uint64_t k) {
    std::vector<std::int64_t> kept;
    for (const auto& [id, entry] : fused_) {
      if (entry.score >= kScoreFloor) kept.push_back(id);
    }
    std::sort(kept.begin(), kept.end(), [this](std::int64_t a, std::int64_t b) {
      return ranks_before(a, fused_[a], b, fused_[b]);
    });
    if (kept.size() > k) kept.resize(k);
    return kept;
  }

  LibrarySearchHit hit(db::SegmentHitRow row) {
    LibrarySearchHit hit;
    hit.segment_id = row.segment_id;
    hit.job_id = std::move(row.job_id);
    hit.speaker_key = std::move(row.speaker_key);
    hit.text = std::move(row.text);
    hit.start_seconds = row.start_seconds;
    hit.end_seconds = row.end_seconds;
    hit.job_name = std::move(row.job_name);
    hit.folder_id = std::move(row.folder_id);
    hit.folder_name = std::move(row.folder_name);
    hit.speaker_display_name = std::move(row.speaker_display_name);
    hit.source_kind = std::move(row.source_kind);
    hit.page = row.page;
    const Entry& e = fused_[hit.segment_id];
    hit.semantic_rank = e.semantic_rank;
    hit.fts_rank = e.fts_rank;
    hit.score = e.score;
    if (auto found = similarity_.find(hit.segment_id); found != similarity_.end()) {
      hit.semantic_similarity = found->second;
    }
    return hit;
  }

 private:
  Entry& entry(std::int64_t id) { return fused_[id]; }

  std::unordered_map<std::int64_t, Entry> fused_;
  std::unordered_map<std::int64_t, double> similarity_;
};

// The nearest stored vectors of the whole library (through the in-memory vector index), then
// those of them in scope, in order.
Status semantic_leg(db::Connection& conn, std::span<const float> query_vector,
                    const db::SearchScope& scope, Fusion& fusion) {
  auto nearest = nearest_segments(conn, query_vector, static_cast<std::size_t>(kLegCandidates));
  if (!nearest) return fail(nearest.error().within("semantic"));
  std::unordered_set<std::int64_t> in_scope;
  if (!nearest->empty()) {
    std::vector<std::int64_t> ids;
    for (const NearestSegment& n : *nearest) ids.push_back(n.segment_id);
    auto kept = TRY(db::segments_in_scope(conn, ids, scope, kMinTextLength));
    in_scope.insert(kept.begin(), kept.end());
  }
  std::uint64_t rank = 0;
  for (const NearestSegment& n : *nearest) {
    if (in_scope.contains(n.segment_id)) {
      fusion.add_semantic(n.segment_id, ++rank, similarity_of(n.distance));
    }
  }
  return {};
}

Status fts_leg(db::Connection& conn, std::string_view query, WordsMatch match,
               const db::SearchScope& scope, Fusion& fusion) {
  // In the composed form the index holds: a combining accent is not cut off as punctuation.
  const db::WordsQuery words = words_query(util::composed_form(query), match);
  auto ranked = TRY(db::fts_ranked_segments(conn, words, scope, kLegCandidates));
  std::uint64_t rank = 0;
  for (std::int64_t id : ranked) fusion.add_fts(id, ++rank);
  return {};
}

// Hits found by meaning alone with a vector far below the best go. A hit the full-text list
// found holds the words asked for and stays, however far its vector: a long passage that
// mentions the word once lies far from a one-word query.
void cut_weak_similarity(std::vector<LibrarySearchHit>& hits) {
  double best = std::numeric_limits<double>::lowest();
  for (const auto& hit : hits) {
    if (hit.semantic_similarity) best = std::max(best, *hit.semantic_similarity);
  }
  if (best < 0.001) return;
  std::erase_if(hits, [&](const LibrarySearchHit& hit) {
    return !hit.fts_rank && hit.semantic_similarity &&
           *hit.semantic_similarity < kRelativeSimilarityCut * best;
  });
}

}  // namespace

Result<std::vector<LibrarySearchHit>> hybrid_search_segments(db::Connection& conn,
                                                             const LibrarySearchRequest& request,
                                                             std::span<const float> query_vector,
                                                             WordsMatch words) {
  const std::uint64_t k = request.k ? std::max<std::uint64_t>(1, *request.k) : kDefaultK;
  auto scope = TRY(resolve_scope(conn, request));
  if (!scope) return std::vector<LibrarySearchHit>{};
  if (!query_vector.empty() && query_vector.size() != kEmbeddingDim) {
    return fail(fmt::format("query embedding dim {} != {}", query_vector.size(), kEmbeddingDim));
  }
  Fusion fusion;
  if (!query_vector.empty()) TRY(semantic_leg(conn, query_vector, *scope, fusion));
  TRY(fts_leg(conn, request.query, words, *scope, fusion));
  // A phrase in quotes asks for those words in that order: the meaning half may rank what holds
  // it, but adds nothing that does not.
  if (holds_quoted_phrase(request.query)) fusion.keep_words_found();
  const std::vector<std::int64_t> best = fusion.best(k);
  if (best.empty()) return std::vector<LibrarySearchHit>{};
  auto rows = TRY(db::segment_hit_rows(conn, best));
  std::vector<LibrarySearchHit> hits;
  for (db::SegmentHitRow& row : rows) hits.push_back(fusion.hit(std::move(row)));
  std::sort(hits.begin(), hits.end(), [](const LibrarySearchHit& a, const LibrarySearchHit& b) {
    return ranks_before(a, b);
  });
  cut_weak_similarity(hits);
  return hits;
}

bool ranks_before(const LibrarySearchHit& a, const LibrarySearchHit& b) {
  return ranks_before(a.segment_id, a, b.segment_id, b);
}

asio::awaitable<Result<std::vector<LibrarySearchHit>>> search_on_pool(
    std::shared_ptr<db::DbState> db, LibrarySearchRequest request, std::vector<float> vector,
    std::string step, WordsMatch words) {
  auto search = [request = std::move(request), vector = std::move(vector),
                 words](db::Connection& conn) {
    return hybrid_search_segments(conn, request, vector, words);
  };
  co_return co_await db->run(std::move(step), std::move(search));
}

std::vector<AnswerSource> hits_into_excerpts(std::vector<LibrarySearchHit> hits) {
  std::vector<AnswerSource> out;
  out.reserve(hits.size());
  for (LibrarySearchHit& h : hits) {
    out.push_back({std::move(h.job_id), std::move(h.job_name), std::move(h.folder_id),
                   std::move(h.folder_name), std::move(h.speaker_display_name),
                   std::move(h.speaker_key), h.start_seconds, h.end_seconds, std::move(h.text),
                   std::move(h.source_kind), h.page, h.score});
  }
  return out;
}

}  // namespace tolvanmere::search
