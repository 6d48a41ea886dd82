#pragma once
// Read side of the custom vocabulary: one scope's terms, and the effective vocabulary of a job
// (its own terms, then its folder's, then the global ones).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

enum class TermKind { ProperNoun, Jargon, Acronym, TypoCorrection };
enum class VocabularyScope { Global, Folder, Job };

struct VocabularyTerm {
  int64_t id = 0;
  std::string term;
  TermKind kind = TermKind::Jargon;
  VocabularyScope scope_kind = VocabularyScope::Global;
  std::optional<std::string> scope_id;
  std::vector<std::string> variants;
  int64_t added_at = 0;
  std::optional<std::string> added_from_job_id;

  bool operator==(const VocabularyTerm&) const = default;
};

// Exact, case-sensitive; "typo" is an older spelling of "typo_correction".
std::optional<TermKind> parse_term_kind(std::string_view text);
std::string_view term_kind_text(TermKind kind);
std::string_view scope_text(VocabularyScope scope);
TOLVANMERE_JSON_RECORD(VocabularyTerm, id, term, (kind, term_kind_text), (scope_kind, scope_text),
                       scope_id, variants, added_at, added_from_job_id)
// "global" and "folder" byte for byte; every other text is a job scope.
VocabularyScope scope_from_text(std::string_view text);
// A JSON array of strings, white space around it allowed; anything else is an empty list.
std::vector<std::string> parse_variants(std::string_view text);

// The terms of one scope, newest first (larger id first within one millisecond). An absent
// scope id matches rows whose scope_id is NULL or empty.
Result<std::vector<VocabularyTerm>> list_for_scope(Connection& conn, VocabularyScope scope,
                                                   const std::optional<std::string>& scope_id);

// Job terms, then folder terms (only with a folder id), then global terms, each newest first.
// Joined without removing duplicates: a term in two scopes appears once per scope.
Result<std::vector<VocabularyTerm>> vocabulary_for_job(Connection& conn, std::string_view job_id,
                                                       const std::optional<std::string>& folder_id);

}  // namespace tolvanmere::db
