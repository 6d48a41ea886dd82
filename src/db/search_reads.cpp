/*
 * Builds SQL text and a parallel list of values, runs it on the caller's connection and copies the
 * rows into plain vectors. Text and values grow together: each fragment with a "?" has its value
 * appended at the same point, since binding goes purely by position. Most reads go through
 * prepared and each_row, which put the step name on errors; the two speaker-name reads at the end
 * run their own loops. A failure in any row discards the rows already collected.
 */
#include "db/search_reads.hpp"

#include <limits>

#include <fmt/format.h>

namespace tolvanmere::db {
namespace {

// Gives "" for 0, "?" for 1 and "?,?,?" for 3. SQLite accepts the empty list in "IN ()" and
// matches nothing with it, so a caller that wants "no restriction" must leave the whole clause
// out.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Appends its values to `params`, so the caller must already have pushed those for every "?" that
// stands earlier in the statement, and push later ones afterwards. Two folders and one speaker
// give " AND j.folder_id IN (?,?) AND (s.job_id, s.speaker_key) IN (VALUES (?,?))" and four
// values. The query must alias segments as s and jobs as j.
std::string scope_clause(const SearchScope& scope, std::vector<Value>& params) {
  std::vector<std::string> parts;
  if (!scope.folders.empty()) {
    parts.push_back("j.folder_id IN (" + placeholders(scope.folders.size()) + ")");
    for (const auto& f : scope.folders) params.emplace_back(f);
  }
  // Job and key are compared as a pair; two separate IN lists would also accept the key of one
  // pair in the job of another.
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

// In LIKE the brackets are literal characters. The patterns test the two ends of the text:
// "(applause)" is dropped, "(applause) thanks" stays.
constexpr std::string_view kAnnotation = " AND NOT (s.text LIKE '(%)' OR s.text LIKE '[%]')";
// Ends with a "?" for the minimum length, so that value must be bound after the scope's. With a
// minimum of 3, "  ok " trims to 2 characters and is dropped.
constexpr std::string_view kNoise =
    " AND NOT (s.text LIKE '(%)' OR s.text LIKE '[%]') AND length(trim(s.text)) >= ?";

// Prepares and binds, naming failures "prepare {name}".
Result<Statement> prepared(Connection& conn, const std::string& sql,
                           const std::vector<Value>& params, std::string_view name) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within(fmt::format("prepare {}", name)));
  // SQLite numbers parameters from 1, the vector from 0.
  for (std::size_t i = 0; i < params.size(); ++i) stmt->bind(static_cast<int>(i + 1), params[i]);
  return stmt;
}

// Steps through every row with `read`; "decode {name}: {}" on any failure.
template <class F>
Status each_row(Statement& stmt, std::string_view name, F read) {
  while (true) {
    auto more = stmt.step();
    if (!more) return fail(more.error().within(fmt::format("decode {}", name)));
    if (!*more) return {};
    if (auto done = read(stmt); !done)
      return fail(done.error().within(fmt::format("decode {}", name)));
  }
}

// Column 0 of the query must be the integer id. Row order is kept, which the ranked search relies
// on.
Result<std::vector<std::int64_t>> ids_of(Connection& conn, const std::string& sql,
                                         const std::vector<Value>& params, std::string_view name) {
  auto stmt = TRY(prepared(conn, sql, params, name));
  std::vector<std::int64_t> ids;
  auto read = [&](Statement& s) -> Status {
    ids.push_back(s.get_int(0));
    return {};
  };
  TRY(each_row(stmt, name, read));
  return ids;
}

// The column numbers follow the SELECT list in segment_hit_rows; a change there must be made here
// too.
Result<SegmentHitRow> read_hit(const Statement& s) {
  // SQLite columns can hold any type, so the stored type is checked before reading. A NULL or text
  // time fails the read instead of passing as a number.
  for (int col : {4, 5}) {
    const int type = s.column_type(col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail("seconds column not a number");
  }
  std::optional<std::int32_t> page;
  // NULL is normal here: the LEFT JOIN yields it for a segment with no document chunk, and the
  // page stays unset.
  if (!s.is_null(11)) {
    if (s.column_type(11) != SQLITE_INTEGER) return fail("page is not an integer");
    const std::int64_t value = s.get_int(11);
    // Checked before narrowing, as the cast would otherwise change the value: 2147483648 fails
    // with "page 2147483648 out of range".
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      return fail(fmt::format("page {} out of range", value));
    }
    page = static_cast<std::int32_t>(value);
  }
  return SegmentHitRow{s.get_int(0),      s.get_text(1),     s.get_text(2),  s.get_text(3),
                       s.get_double(4),   s.get_double(5),   s.get_text(6),  s.get_opt_text(7),
                       s.get_opt_text(8), s.get_opt_text(9), s.get_text(10), page};
}

}  // namespace

// Ids that match no folder are dropped, so the result can be empty for a non-empty input too. In
// SearchScope an empty folder list means no folder restriction.
Result<std::vector<std::string>> expand_folder_scope(Connection& conn,
                                                     std::span<const std::string> folder_ids) {
  std::vector<std::string> out;
  if (folder_ids.empty()) return out;
  // UNION, unlike UNION ALL, discards rows already found. A folder given together with its parent
  // comes back once, and a loop in parent_id still ends.
  const std::string sql =
      "WITH RECURSIVE folder_tree(id) AS (SELECT id FROM folders WHERE id IN (" +
      placeholders(folder_ids.size()) +
      ") UNION SELECT f.id FROM folders f JOIN folder_tree ft ON f.parent_id = ft.id) "
      "SELECT id FROM folder_tree";
  std::vector<Value> params(folder_ids.begin(), folder_ids.end());
  auto stmt = TRY(prepared(conn, sql, params, "folder CTE"));
  auto read = [&](Statement& s) -> Status {
    out.push_back(s.get_text(0));
    return {};
  };
  TRY(each_row(stmt, "folder CTE", read));
  return out;
}

Result<std::vector<ScopedSpeaker>> speakers_in_folders(Connection& conn,
                                                       std::span<const std::string> folders) {
  std::string sql =
      "SELECT sp.job_id, sp.speaker_key, sp.display_name FROM speakers sp "
      "JOIN jobs j ON j.id = sp.job_id";
  std::vector<Value> params;
  if (!folders.empty()) {
    sql += " WHERE j.folder_id IN (" + placeholders(folders.size()) + ")";
    for (const auto& f : folders) params.emplace_back(f);
  }
  auto stmt = TRY(prepared(conn, sql, params, "speaker filter"));
  std::vector<ScopedSpeaker> rows;
  auto read = [&](Statement& s) -> Status {
    rows.push_back({s.get_text(0), s.get_text(1), s.get_text(2)});
    return {};
  };
  TRY(each_row(stmt, "speaker filter", read));
  return rows;
}

// The ids come back in no defined order, and an id given twice comes back once. A caller that
// needs the order of the vector search must restore it.
Result<std::vector<std::int64_t>> segments_in_scope(Connection& conn,
                                                    std::span<const std::int64_t> segment_ids,
                                                    const SearchScope& scope,
                                                    std::int64_t min_text_length) {
  std::vector<Value> params(segment_ids.begin(), segment_ids.end());
  const std::string scope_sql = scope_clause(scope, params);
  params.emplace_back(min_text_length);
  const std::string sql =
      "SELECT s.id FROM segments s JOIN jobs j ON j.id = s.job_id WHERE s.id IN (" +
      placeholders(segment_ids.size()) + ")" + scope_sql + std::string(kNoise);
  return ids_of(conn, sql, params, "semantic");
}

// Scope and annotation filters apply before LIMIT, so `limit` counts only rows that passed them.
// An empty expression returns no ids without running a query.
Result<std::vector<std::int64_t>> fts_ranked_segments(Connection& conn, const WordsQuery& query,
                                                      const SearchScope& scope,
                                                      std::int64_t limit) {
  if (query.match.empty()) return std::vector<std::int64_t>{};
  std::vector<Value> params{query.match};
  // fts_segments in the MATCH is the hidden FTS5 column named after its table, so it resolves even
  // though the table is aliased.
  std::string sql =
      "SELECT s.id FROM fts_segments fts JOIN segments s ON s.id = fts.rowid "
      "JOIN jobs j ON j.id = s.job_id WHERE fts_segments MATCH ?";
  sql += scope_clause(scope, params);
  sql += std::string(kAnnotation);
  // FTS5's rank is smaller for better matches, so ascending order puts the best first.
  sql += " ORDER BY rank LIMIT ?";
  params.emplace_back(limit);
  return ids_of(conn, sql, params, "fts");
}

Result<std::vector<SegmentHitRow>> segment_hit_rows(Connection& conn,
                                                    std::span<const std::int64_t> segment_ids) {
  std::vector<Value> params(segment_ids.begin(), segment_ids.end());
  // The LEFT JOINs keep a segment whose folder, speaker row or page is absent, leaving those
  // fields unset; a segment without its job is dropped.
  const std::string sql =
      "SELECT s.id, s.job_id, s.speaker_key, s.text, s.start_seconds, s.end_seconds, j.name, "
      "j.folder_id, f.name AS folder_name, sp.display_name, j.source_kind, dc.page "
      "FROM segments s JOIN jobs j ON j.id = s.job_id "
      "LEFT JOIN folders f ON f.id = j.folder_id "
      "LEFT JOIN speakers sp ON sp.job_id = s.job_id AND sp.speaker_key = s.speaker_key "
      "LEFT JOIN document_chunks dc ON dc.segment_id = s.id WHERE s.id IN (" +
      placeholders(segment_ids.size()) + ")";
  auto stmt = TRY(prepared(conn, sql, params, "hydrate"));
  std::vector<SegmentHitRow> rows;
  auto read = [&](Statement& s) -> Status {
    auto row = TRY(read_hit(s));
    rows.push_back(std::move(row));
    return {};
  };
  TRY(each_row(stmt, "hydrate", read));
  return rows;
}

// DISTINCT is needed because the same name can stand in several jobs. The jobs join is added only
// when folders are given.
Result<std::vector<std::string>> load_scoped_name_index(Connection& conn,
                                                        const std::vector<std::string>& folders) {
  std::string sql = "SELECT DISTINCT display_name FROM speakers";
  if (!folders.empty()) {
    sql =
        "SELECT DISTINCT sp.display_name FROM speakers sp JOIN jobs j ON j.id = sp.job_id "
        "WHERE j.folder_id IN (" +
        placeholders(folders.size()) + ")";
  }
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare scoped name index"));
  for (std::size_t i = 0; i < folders.size(); ++i) stmt->bind(static_cast<int>(i + 1), folders[i]);
  std::vector<std::string> names;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("decode name index"));
    if (!*row) break;
    names.push_back(stmt->get_text(0));
  }
  return names;
}

// A name carried by speaker rows in three jobs counts 3. NOCASE affects only the sorting, so
// "anna" comes before "Ben".
Result<std::vector<std::pair<std::string, std::int64_t>>> count_speaker_names(
    Connection& conn, const std::vector<std::string>& folders) {
  const std::string indent(17, ' ');
  std::string sql = "SELECT sp.display_name, COUNT(*) AS occ\n" + indent + "FROM speakers sp\n";
  // Each piece ends in a newline, which keeps the clauses apart whether or not the folder filter
  // is put in between.
  if (!folders.empty()) {
    sql += indent + "JOIN jobs j ON j.id = sp.job_id\n" + indent + "WHERE j.folder_id IN (" +
           placeholders(folders.size()) + ")\n";
  }
  sql += indent + "GROUP BY sp.display_name\n" + indent + "ORDER BY sp.display_name COLLATE NOCASE";
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare list speakers"));
  for (std::size_t i = 0; i < folders.size(); ++i) stmt->bind(static_cast<int>(i + 1), folders[i]);
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within("decode speaker row"));
    if (!*row) return out;
    out.emplace_back(stmt->get_text(0), stmt->get_int(1));
  }
}

}  // namespace tolvanmere::db
