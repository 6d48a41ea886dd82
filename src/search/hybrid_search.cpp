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

#include "search/embedding_model.hpp"
#include "search/vector_index.hpp"
#include "util/text.hpp"

namespace tolvanmere::search {
namespace {

namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Parameters bound in order: texts, integers, or a blob.
using Param = db::Value;

struct Scope {
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> speakers;
  std::vector<std::string> jobs;
};

std::string scope_clause(const Scope& scope, std::vector<Param>& params) {
  std::vector<std::string> parts;
  if (!scope.folders.empty()) {
    parts.push_back("j.folder_id IN (" + placeholders(scope.folders.size()) + ")");
    for (const auto& f : scope.folders) params.emplace_back(f);
  }
  if (!scope.speakers.empty()) {
    std::string values;
    for (std::size_t i = 0; i < scope.speakers.size(); ++i) values += i == 0 ? "(?,?)" : ",(?,?)";
    parts.push_back("(s.job_id, s.speaker_key) IN (VALUES " + values + ")");
    for (const auto& [job, key] : scope.speakers) {
      params.emplace_back(job);
      params.emplace_back(key);
    }
  }
  if (!scope.jobs.empty()) {
    parts.push_back("s.job_id IN (" + placeholders(scope.jobs.size()) + ")");
    for (const auto& j : scope.jobs) params.emplace_back(j);
  }
  if (parts.empty()) return {};
  std::string out = " AND ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : "") + parts[i];
  return out;
}

constexpr std::string_view kNoise =
    " AND NOT (s.text LIKE '(%)' OR s.text LIKE '[%]') AND length(trim(s.text)) >= ?";

// Prepares and binds, naming failures "prepare {name}" and "run {name}".
Result<db::Statement> prepared(db::Connection& conn, const std::string& sql,
                               const std::vector<Param>& params, std::string_view name) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(fmt::format("prepare {}: {}", name, stmt.error()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (const auto* blob = std::get_if<std::vector<std::uint8_t>>(&params[i])) {
      stmt->bind_blob(index, blob->data(), blob->size());
    } else {
      stmt->bind(index, params[i]);
    }
  }
  return stmt;
}

// Steps through every row with `read`; "decode {name}: {}" on any failure.
template <class F>
Status each_row(db::Statement& stmt, std::string_view name, F read) {
  while (true) {
    auto more = stmt.step();
    if (!more) return fail(fmt::format("decode {}: {}", name, more.error()));
    if (!*more) return {};
    if (auto done = read(stmt); !done)
      return fail(fmt::format("decode {}: {}", name, done.error()));
  }
}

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
  std::string sql =
      "SELECT sp.job_id, sp.speaker_key, sp.display_name FROM speakers sp "
      "JOIN jobs j ON j.id = sp.job_id";
  std::vector<Param> params;
  if (!folders.empty()) {
    sql += " WHERE j.folder_id IN (" + placeholders(folders.size()) + ")";
    for (const auto& f : folders) params.emplace_back(f);
  }
  auto stmt = prepared(conn, sql, params, "speaker filter");
  if (!stmt) return fail(std::move(stmt.error()));
  // Both sides lower-cased with the full Unicode rules, and the name matched as a literal
  // prefix: no character of it acts as a wildcard.
  auto read = [&](db::Statement& s) -> Status {
    const std::string lowered = util::unicode_lower(s.get_text(2));
    for (const std::string& pattern : patterns) {
      if (lowered.starts_with(pattern)) {
        pairs.emplace_back(s.get_text(0), s.get_text(1));
        break;
      }
    }
    return {};
  };
  if (auto done = each_row(*stmt, "speaker filter", read); !done) return fail(done.error());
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

Json f64_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

void to_json(Json& j, const LibrarySearchHit& hit) {
  j = Json::object();
  j["segment_id"] = hit.segment_id;
  j["job_id"] = hit.job_id;
  j["job_name"] = hit.job_name;
  j["folder_id"] = optional_json(hit.folder_id);
  j["folder_name"] = optional_json(hit.folder_name);
  j["speaker_key"] = hit.speaker_key;
  j["speaker_display_name"] = optional_json(hit.speaker_display_name);
  j["start_seconds"] = f64_number(hit.start_seconds);
  j["end_seconds"] = f64_number(hit.end_seconds);
  j["text"] = hit.text;
  j["source_kind"] = hit.source_kind;
  j["page"] = optional_json(hit.page);
  j["semantic_rank"] = optional_json(hit.semantic_rank);
  j["semantic_similarity"] =
      hit.semantic_similarity ? f64_number(*hit.semantic_similarity) : Json(nullptr);
  j["fts_rank"] = optional_json(hit.fts_rank);
  j["score"] = f64_number(hit.score);
}

void to_json(Json& j, const AnswerSource& s) {
  j = Json::object();
  j["job_id"] = s.job_id;
  j["job_name"] = s.job_name;
  j["folder_id"] = optional_json(s.folder_id);
  j["folder_name"] = optional_json(s.folder_name);
  j["speaker_display_name"] = optional_json(s.speaker_display_name);
  j["speaker_key"] = s.speaker_key;
  j["start_seconds"] = f64_number(s.start_seconds);
  j["end_seconds"] = f64_number(s.end_seconds);
  j["text"] = s.text;
  j["source_kind"] = s.source_kind;
  j["page"] = optional_json(s.page);
  j["score"] = f64_number(s.score);
}

Result<std::vector<std::string>> expand_folder_scope(db::Connection& conn,
                                                     std::span<const std::string> folder_ids) {
  std::vector<std::string> out;
  if (folder_ids.empty()) return out;
  const std::string sql =
      "WITH RECURSIVE folder_tree(id) AS (SELECT id FROM folders WHERE id IN (" +
      placeholders(folder_ids.size()) +
      ") UNION SELECT f.id FROM folders f JOIN folder_tree ft ON f.parent_id = ft.id) "
      "SELECT id FROM folder_tree";
  std::vector<Param> params(folder_ids.begin(), folder_ids.end());
  auto stmt = prepared(conn, sql, params, "folder CTE");
  if (!stmt) return fail(std::move(stmt.error()));
  auto read = [&](db::Statement& s) -> Status {
    out.push_back(s.get_text(0));
    return {};
  };
  if (auto done = each_row(*stmt, "folder CTE", read); !done) return fail(done.error());
  return out;
}

std::string fts_match_expression(std::string_view query) {
  std::vector<std::string> terms;
  const std::vector<CodePoint> points = code_points(query);
  std::size_t i = 0;
  while (i < points.size()) {
    while (i < points.size() && u_isUWhiteSpace(points[i].c)) ++i;
    std::size_t end = i;
    while (end < points.size() && !u_isUWhiteSpace(points[end].c)) ++end;
    std::size_t first = i;
    std::size_t last = end;
    while (first < last && !is_word_char(points[first].c)) ++first;
    while (last > first && !is_word_char(points[last - 1].c)) --last;
    if (last - first >= 2) {
      std::string word(
          query.substr(points[first].start, points[last - 1].end - points[first].start));
      std::string quoted;
      for (char ch : word) {
        quoted += ch;
        if (ch == '"') quoted += '"';
      }
      terms.push_back("\"" + quoted + "\"*");
    }
    i = end;
  }
  std::string out;
  for (std::size_t t = 0; t < terms.size(); ++t) out += (t ? " AND " : "") + terms[t];
  return out;
}

Result<std::vector<LibrarySearchHit>> hybrid_search_segments(db::Connection& conn,
                                                             const LibrarySearchRequest& request,
                                                             std::span<const float> query_vector) {
  const std::uint64_t k = request.k ? std::max<std::uint64_t>(1, *request.k) : kDefaultK;
  Scope scope;
  if (request.folder_scope && !request.folder_scope->empty()) {
    auto folders = expand_folder_scope(conn, *request.folder_scope);
    if (!folders) return fail(std::move(folders.error()));
    if (folders->empty()) return std::vector<LibrarySearchHit>{};
    scope.folders = std::move(*folders);
  }
  if (request.speaker_filter && !request.speaker_filter->empty()) {
    auto pairs = speaker_scope(conn, *request.speaker_filter, scope.folders);
    if (!pairs) return fail(std::move(pairs.error()));
    if (pairs->empty()) return std::vector<LibrarySearchHit>{};
    scope.speakers = std::move(*pairs);
  }
  if (request.job_filter) scope.jobs = *request.job_filter;
  if (query_vector.size() != kEmbeddingDim) {
    return fail(fmt::format("query embedding dim {} != {}", query_vector.size(), kEmbeddingDim));
  }

  struct Entry {
    std::optional<std::uint64_t> semantic_rank;
    std::optional<std::uint64_t> fts_rank;
    double score = 0;
  };
  std::unordered_map<std::int64_t, Entry> fused;
  std::unordered_map<std::int64_t, double> similarity;
  std::vector<std::int64_t> order;  // first sight, for a defined order among equal scores
  auto entry = [&](std::int64_t id) -> Entry& {
    auto [it, inserted] = fused.try_emplace(id);
    if (inserted) order.push_back(id);
    return it->second;
  };

  {
    // The nearest stored vectors of the whole library (through the in-memory vector index), then
    // those of them in scope, in order.
    auto nearest = nearest_segments(conn, query_vector, static_cast<std::size_t>(kLegCandidates));
    if (!nearest) return fail("semantic: " + nearest.error());
    std::unordered_set<std::int64_t> in_scope;
    if (!nearest->empty()) {
      std::vector<Param> params;
      for (const NearestSegment& n : *nearest) params.emplace_back(n.segment_id);
      const std::string scope_sql = scope_clause(scope, params);
      params.emplace_back(kMinTextLength);
      const std::string sql =
          "SELECT s.id FROM segments s JOIN jobs j ON j.id = s.job_id WHERE s.id IN (" +
          placeholders(nearest->size()) + ")" + scope_sql + std::string(kNoise);
      auto stmt = prepared(conn, sql, params, "semantic");
      if (!stmt) return fail(std::move(stmt.error()));
      auto read = [&](db::Statement& s) -> Status {
        in_scope.insert(s.get_int(0));
        return {};
      };
      if (auto done = each_row(*stmt, "semantic", read); !done) return fail(done.error());
    }
    std::uint64_t rank = 0;
    for (const NearestSegment& n : *nearest) {
      if (!in_scope.contains(n.segment_id)) continue;
      Entry& e = entry(n.segment_id);
      e.semantic_rank = ++rank;
      e.score += 1.0 / (static_cast<double>(rank) + kRrfOffset);
      similarity[n.segment_id] = similarity_of(n.distance);
    }
  }

  if (const std::string match = fts_match_expression(request.query); !match.empty()) {
    std::vector<Param> params;
    params.emplace_back(match);
    const std::string scope_sql = scope_clause(scope, params);
    params.emplace_back(kMinTextLength);
    params.emplace_back(kLegCandidates);
    const std::string sql =
        "SELECT s.id FROM fts_segments fts JOIN segments s ON s.id = fts.rowid "
        "JOIN jobs j ON j.id = s.job_id WHERE fts_segments MATCH ?" +
        scope_sql + std::string(kNoise) + " ORDER BY rank LIMIT ?";
    auto stmt = prepared(conn, sql, params, "fts");
    if (!stmt) return fail(std::move(stmt.error()));
    std::uint64_t rank = 0;
    auto read = [&](db::Statement& s) -> Status {
      Entry& e = entry(s.get_int(0));
      e.fts_rank = ++rank;
      e.score += 1.0 / (static_cast<double>(rank) + kRrfOffset);
      return {};
    };
    if (auto done = each_row(*stmt, "fts", read); !done) return fail(done.error());
  }

  std::vector<std::pair<std::int64_t, double>> kept;
  for (std::int64_t id : order) {
    if (fused[id].score >= kScoreFloor) kept.emplace_back(id, fused[id].score);
  }
  if (kept.empty()) return std::vector<LibrarySearchHit>{};
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (kept.size() > k) kept.resize(k);

  std::vector<Param> ids;
  for (const auto& [id, score] : kept) ids.emplace_back(id);
  const std::string sql =
      "SELECT s.id, s.job_id, s.speaker_key, s.text, s.start_seconds, s.end_seconds, j.name, "
      "j.folder_id, f.name AS folder_name, sp.display_name, j.source_kind, dc.page "
      "FROM segments s JOIN jobs j ON j.id = s.job_id "
      "LEFT JOIN folders f ON f.id = j.folder_id "
      "LEFT JOIN speakers sp ON sp.job_id = s.job_id AND sp.speaker_key = s.speaker_key "
      "LEFT JOIN document_chunks dc ON dc.segment_id = s.id WHERE s.id IN (" +
      placeholders(ids.size()) + ")";
  auto stmt = prepared(conn, sql, ids, "hydrate");
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<LibrarySearchHit> hits;
  auto read = [&](db::Statement& s) -> Status {
    for (int col : {4, 5}) {
      const int type = s.column_type(col);
      if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return fail("seconds column not a number");
    }
    std::optional<std::int32_t> page;
    if (!s.is_null(11)) {
      if (s.column_type(11) != SQLITE_INTEGER) return fail("page is not an integer");
      const std::int64_t value = s.get_int(11);
      if (value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max()) {
        return fail(fmt::format("page {} out of range", value));
      }
      page = static_cast<std::int32_t>(value);
    }
    LibrarySearchHit hit;
    hit.segment_id = s.get_int(0);
    hit.job_id = s.get_text(1);
    hit.speaker_key = s.get_text(2);
    hit.text = s.get_text(3);
    hit.start_seconds = s.get_double(4);
    hit.end_seconds = s.get_double(5);
    hit.job_name = s.get_text(6);
    hit.folder_id = s.get_opt_text(7);
    hit.folder_name = s.get_opt_text(8);
    hit.speaker_display_name = s.get_opt_text(9);
    hit.source_kind = s.get_text(10);
    hit.page = page;
    const Entry& e = fused[hit.segment_id];
    hit.semantic_rank = e.semantic_rank;
    hit.fts_rank = e.fts_rank;
    hit.score = e.score;
    if (auto found = similarity.find(hit.segment_id); found != similarity.end()) {
      hit.semantic_similarity = found->second;
    }
    hits.push_back(std::move(hit));
    return {};
  };
  if (auto done = each_row(*stmt, "hydrate", read); !done) return fail(done.error());
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });

  double best = std::numeric_limits<double>::lowest();
  for (const auto& hit : hits) {
    if (hit.semantic_similarity) best = std::max(best, *hit.semantic_similarity);
  }
  // Every hit with a vector far below the best goes, whether or not its words matched too;
  // hits found by their words alone stay.
  if (best >= 0.001) {
    std::erase_if(hits, [&](const LibrarySearchHit& hit) {
      return hit.semantic_similarity && *hit.semantic_similarity < kRelativeSimilarityCut * best;
    });
  }
  return hits;
}

asio::awaitable<Result<std::vector<LibrarySearchHit>>> search_on_pool(
    std::shared_ptr<db::DbState> db, LibrarySearchRequest request, std::vector<float> vector,
    std::string step) {
  auto search = [request = std::move(request), vector = std::move(vector)](db::Connection& conn) {
    return hybrid_search_segments(conn, request, vector);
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
