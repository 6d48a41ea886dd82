#pragma once
// Write side of the custom vocabulary: insert-or-merge by the merge key, the whole list in display
// order, edits and deletion by id, and the import stage shared by the CSV and JSON imports. Every
// operation runs on a connection whose mutex the caller holds and opens no transaction of its
// own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "db/vocabulary.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct NewVocabularyTerm {
  std::string term{};
  TermKind kind = TermKind::Jargon;
  VocabularyScope scope_kind = VocabularyScope::Global;
  std::optional<std::string> scope_id{};
  std::vector<std::string> variants{};
  std::optional<std::string> added_from_job_id{};
};

// Variants as stored: a compact JSON array of strings. "{step}: {cause}" when a variant is not
// valid UTF-8.
Result<std::string> encode_variants(const std::vector<std::string>& variants,
                                    std::string_view step);

// Inserts the term, or merges its variants into the row holding the same key (scope, scope id
// with NULL as '', term lower-cased for A-Z only); the row id either way. A merge keeps the
// stored term, kind, time and origin and appends only variants that differ from every listed one
// beyond ASCII case. Texts: "encode variants: ", "lookup existing vocab: ", "encode merged
// variants: ", "update vocabulary variants: ", "insert vocabulary: ".
Result<std::int64_t> upsert_vocabulary_term(Connection& conn, const NewVocabularyTerm& term,
                                            std::int64_t added_at);

// Every term: job scope first, then folder, then global (and unknown scopes), each newest first.
// Texts: "prepare list_all_vocab: ", "query list_all_vocab: ", "decode list_all_vocab row: ".
Result<std::vector<VocabularyTerm>> list_all_vocab(Connection& conn);

// Whether a row holds the merge key; a failing query counts as no.
bool vocabulary_key_exists(Connection& conn, VocabularyScope scope,
                           const std::optional<std::string>& scope_id, std::string_view term);

struct VocabularyUpdate {
  std::int64_t id = 0;
  std::optional<std::string> term{};
  std::optional<std::vector<std::string>> variants{};
  std::optional<VocabularyScope> scope_kind{};
  std::optional<std::string> scope_id{};  // used only with scope_kind
};

// Applies the present fields in the order term, variants, scope, each its own statement; the
// first failure ends the update with the earlier ones applied. A change that gives the row the
// key of another row fails on the unique index. Texts: "update vocab term: ", "encode variants:
// ", "update vocab variants: ", "update vocab scope: ".
Status update_vocabulary_term(Connection& conn, const VocabularyUpdate& update);

// "delete vocabulary: {cause}"; an unknown id changes nothing.
Status delete_vocabulary_term(Connection& conn, std::int64_t id);

// One row of an import, as read from CSV or JSON, not yet checked.
struct ImportRow {
  std::string term{};
  std::string kind{};
  std::string scope_kind{};
  std::optional<std::string> scope_id{};
  std::vector<std::string> variants{};
};

struct VocabularyImportSummary {
  std::uint64_t inserted = 0;
  std::uint64_t merged = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;  // one per skipped row, in row order
};
TOLVANMERE_JSON_RECORD(VocabularyImportSummary, inserted, merged, skipped, errors)

// Stores every row through the upsert, all inserted ones with `added_at`. Refused rows are
// counted as skipped with "row {i}: unknown kind '{kind}'", "row {i}: scope_kind '{scope}'
// requires scope_id", "row {i}: unknown scope_kind '{scope}'" or "row {i}: {upsert text}", i
// counting rows from 0. A global row's scope id is dropped: global terms apply only without one.
VocabularyImportSummary import_vocabulary_rows(Connection& conn, std::vector<ImportRow> rows,
                                               std::int64_t added_at);

}  // namespace tolvanmere::db
