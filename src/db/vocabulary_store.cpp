/*
 * Writes the vocabulary table and reads it back as one list. An upsert encodes the variants, looks
 * the merge key up and then either widens the variants of the row found or inserts a new one. The
 * import checks each row's kind and scope, then sends it through that same upsert. Lookup,
 * existence test and insert are separate statements, so they agree only while the caller keeps the
 * connection to itself. Errors come back as results prefixed with the step that failed.
 */
#include "db/vocabulary_store.hpp"

#include <functional>

#include "db/columns.hpp"
#include "db/statements.hpp"

namespace tolvanmere::db {
namespace {

// In SQL a comparison with NULL matches no row, so the stored NULL is turned into '' and callers
// bind '' for an absent scope id.
constexpr std::string_view kLookupSql =
    "SELECT id, variants FROM vocabulary WHERE scope_kind = ?1 AND COALESCE(scope_id, '') = ?2 "
    "AND LOWER(term) = LOWER(?3)";
// The condition must stay the same as in kLookupSql: the import counts by this query, but the
// upsert acts on the other one.
constexpr std::string_view kExistsSql =
    "SELECT 1 FROM vocabulary WHERE scope_kind = ?1 AND COALESCE(scope_id, '') = ?2 "
    "AND LOWER(term) = LOWER(?3)";
constexpr std::string_view kInsertSql =
    "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, variants, added_at, "
    "added_from_job_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The column order is the one read_term reads by position; change both together. The CASE is
// needed because the scope names do not sort alphabetically into the wanted order.
constexpr std::string_view kListAllSql =
    "SELECT id, term, kind, scope_kind, scope_id, variants, added_at, added_from_job_id "
    "FROM vocabulary ORDER BY CASE scope_kind WHEN 'job' THEN 0 WHEN 'folder' THEN 1 ELSE 2 END, "
    "added_at DESC, id DESC";

// Bytes outside A-Z compare exactly, so "ABC" equals "abc" but "É" differs from "é". The size
// check comes first and keeps b[i] in range.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

struct ExistingRow {
  std::int64_t id = 0;
  std::string variants;
};

// The outer result tells a failed query from a finished one; the inner optional is empty when no
// row holds the key.
Result<std::optional<ExistingRow>> lookup(Connection& conn, const NewVocabularyTerm& term) {
  auto stmt = conn.prepare(kLookupSql);
  if (!stmt) return fail(stmt.error().within("lookup existing vocab"));
  stmt->bind(1, scope_text(term.scope_kind))
      .bind(2, std::string_view(term.scope_id ? *term.scope_id : ""))
      .bind(3, term.term);
  auto has_row = stmt->step();
  if (!has_row) return fail(has_row.error().within("lookup existing vocab"));
  if (!*has_row) return std::optional<ExistingRow>();
  ExistingRow row;
  if (auto read = read_columns(*stmt, row.id, row.variants); !read) {
    return fail(read.error().within("lookup existing vocab"));
  }
  return std::optional<ExistingRow>(std::move(row));
}

// Starts from the stored list, so its order and spelling win. Stored ["Foo"] with incoming ["foo",
// "Bar", "bar"] gives ["Foo", "Bar"]: each variant is also compared with those appended just
// before it.
Result<std::int64_t> merge_into(Connection& conn, const ExistingRow& row,
                                const std::vector<std::string>& incoming) {
  // Stored text that is not a JSON array of strings parses as an empty list, so the incoming
  // variants then replace it.
  std::vector<std::string> merged = parse_variants(row.variants);
  for (const std::string& variant : incoming) {
    bool present = false;
    for (const std::string& held : merged)
      present = present || equal_ignoring_ascii_case(held, variant);
    if (!present) merged.push_back(variant);
  }
  auto encoded = TRY(encode_variants(merged, "encode merged variants"));
  auto stmt = conn.prepare("UPDATE vocabulary SET variants = ?2 WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within("update vocabulary variants"));
  stmt->bind(1, row.id).bind(2, encoded);
  if (auto done = stmt->run(); !done)
    return fail(done.error().within("update vocabulary variants"));
  return row.id;
}

// Kind, scope and variants are read as text first and converted after, in the column order of the
// SELECT.
Result<VocabularyTerm> read_term(const Statement& row) {
  VocabularyTerm term;
  std::string kind, scope, variants;
  TRY(read_columns(row, term.id, term.term, kind, scope, term.scope_id, variants, term.added_at,
                   term.added_from_job_id));
  // An unknown kind reads as Jargon, so one odd row does not make the whole list fail.
  term.kind = parse_term_kind(kind).value_or(TermKind::Jargon);
  term.scope_kind = scope_from_text(scope);
  term.variants = parse_variants(variants);
  return term;
}

}  // namespace

Result<std::string> encode_variants(const std::vector<std::string>& variants,
                                    std::string_view step) {
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing bytes; the catch
    // turns that into an error result.
    return nlohmann::json(variants).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(step) + ": " + e.what());
  }
}

Result<std::int64_t> upsert_vocabulary_term(Connection& conn, const NewVocabularyTerm& term,
                                            std::int64_t added_at) {
  // Encoding first means a bad variant is refused before any query runs. The text is used only by
  // the insert, since a merge encodes the joined list itself.
  auto encoded = TRY(encode_variants(term.variants, "encode variants"));
  auto existing = TRY(lookup(conn, term));
  // Only a merge compares variants; an insert stores the given list as it is, repeats included.
  if (existing) return merge_into(conn, *existing, term.variants);

  auto stmt = conn.prepare(kInsertSql);
  if (!stmt) return fail(stmt.error().within("insert vocabulary"));
  stmt->bind(1, term.term)
      .bind(2, term_kind_text(term.kind))
      .bind(3, scope_text(term.scope_kind))
      .bind(4, term.scope_id)
      .bind(5, encoded)
      .bind(6, added_at)
      .bind(7, term.added_from_job_id);
  if (auto done = stmt->run(); !done) return fail(done.error().within("insert vocabulary"));
  // The rowid belongs to the connection's latest insert, so it has to be read before anything else
  // inserts there.
  return conn.last_insert_rowid();
}

Result<std::vector<VocabularyTerm>> list_all_vocab(Connection& conn) {
  auto stmt = conn.prepare(kListAllSql);
  if (!stmt) return fail(stmt.error().within("prepare list_all_vocab"));
  std::vector<VocabularyTerm> terms;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) {
      // An empty list means no row was read yet, so the failure is put down to the query; after
      // the first row it counts as a decoding failure.
      return fail(has_row.error().within(terms.empty() ? "query list_all_vocab"
                                                       : "decode list_all_vocab row"));
    }
    if (!*has_row) return terms;
    auto term = read_term(*stmt);
    if (!term) return fail(term.error().within("decode list_all_vocab row"));
    terms.push_back(std::move(*term));
  }
}

bool vocabulary_key_exists(Connection& conn, VocabularyScope scope,
                           const std::optional<std::string>& scope_id, std::string_view term) {
  auto stmt = conn.prepare(kExistsSql);
  if (!stmt) return false;
  stmt->bind(1, scope_text(scope))
      .bind(2, std::string_view(scope_id ? *scope_id : ""))
      .bind(3, term);
  auto has_row = stmt->step();
  return has_row && *has_row;
}

Status update_vocabulary_term(Connection& conn, const VocabularyUpdate& update) {
  if (update.term) {
    TRY(run_update(conn, "UPDATE vocabulary SET term = ?2 WHERE id = ?1", "update vocab term",
                   [&](Statement& s) { s.bind(1, update.id).bind(2, *update.term); }));
  }
  if (update.variants) {
    auto encoded = TRY(encode_variants(*update.variants, "encode variants"));
    TRY(run_update(conn, "UPDATE vocabulary SET variants = ?2 WHERE id = ?1",
                   "update vocab variants",
                   [&](Statement& s) { s.bind(1, update.id).bind(2, encoded); }));
  }
  // Kind and id are written together: an update without a scope id overwrites the old one, so a
  // term moved from a folder to global does not keep the folder's id.
  if (update.scope_kind) {
    TRY(run_update(
        conn, "UPDATE vocabulary SET scope_kind = ?2, scope_id = ?3 WHERE id = ?1",
        "update vocab scope", [&](Statement& s) {
          s.bind(1, update.id).bind(2, scope_text(*update.scope_kind)).bind(3, update.scope_id);
        }));
  }
  return {};
}

Status delete_vocabulary_term(Connection& conn, std::int64_t id) {
  return run_update(conn, "DELETE FROM vocabulary WHERE id = ?1", "delete vocabulary",
                    [&](Statement& s) { s.bind(1, id); });
}

VocabularyImportSummary import_vocabulary_rows(Connection& conn, std::vector<ImportRow> rows,
                                               std::int64_t added_at) {
  VocabularyImportSummary summary;
  // Counts and records in one place, which keeps `skipped` equal to the number of error texts.
  auto skip = [&](std::string text) {
    ++summary.skipped;
    summary.errors.push_back(std::move(text));
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ImportRow& row = rows[i];
    const std::string index = std::to_string(i);
    auto kind = parse_term_kind(row.kind);
    if (!kind) {
      skip("row " + index + ": unknown kind '" + row.kind + "'");
      continue;
    }
    // Only the term is moved out here; row.kind and row.scope_kind stay intact for the messages
    // below.
    NewVocabularyTerm term{.term = std::move(row.term), .kind = *kind};
    if (row.scope_kind == "global") {
      term.scope_kind = VocabularyScope::Global;
    } else if (row.scope_kind == "folder" || row.scope_kind == "job") {
      if (!row.scope_id) {
        skip("row " + index + ": scope_kind '" + row.scope_kind + "' requires scope_id");
        continue;
      }
      term.scope_kind = row.scope_kind == "folder" ? VocabularyScope::Folder : VocabularyScope::Job;
      term.scope_id = std::move(row.scope_id);
    } else {
      skip("row " + index + ": unknown scope_kind '" + row.scope_kind + "'");
      continue;
    }
    term.variants = std::move(row.variants);
    // Has to be asked before the upsert, after which the key exists either way. Rows stored
    // earlier in this import count too: global "Foo" then global "foo" gives one inserted and one
    // merged.
    const bool existed = vocabulary_key_exists(conn, term.scope_kind, term.scope_id, term.term);
    auto id = upsert_vocabulary_term(conn, term, added_at);
    // A failed row does not end the import, and the rows before it stay stored.
    if (!id) {
      skip("row " + index + ": " + id.error().text());
    } else if (existed) {
      ++summary.merged;
    } else {
      ++summary.inserted;
    }
  }
  return summary;
}

}  // namespace tolvanmere::db
