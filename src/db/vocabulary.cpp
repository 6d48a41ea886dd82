/*
 * Reads vocabulary terms for a scope and converts between the stored texts and the enums. Rows are
 * first read as raw column values, where a failure is an error, and then converted leniently, so
 * an unfamiliar kind, scope or variants text still yields a term. A job's vocabulary is three such
 * listings joined from the narrowest scope to the widest.
 */
#include "db/vocabulary.hpp"

#include "db/columns.hpp"

namespace tolvanmere::db {

namespace {

// A plain comparison with a NULL scope_id is never true, so COALESCE is what lets rows without one
// be found. Newest terms come first, and the higher id wins when added_at is equal, which keeps
// the order stable.
constexpr std::string_view LIST_FOR_SCOPE_SQL =
    "SELECT id, term, kind, scope_kind, scope_id, variants, added_at, added_from_job_id "
    "FROM vocabulary WHERE scope_kind = ?1 AND COALESCE(scope_id, '') = ?2 "
    "ORDER BY added_at DESC, id DESC";

// The row as stored, before the lenient conversion of kind, scope and variants.
struct RawTerm {
  int64_t id = 0;
  std::string term;
  std::string kind;
  std::string scope_kind;
  std::optional<std::string> scope_id;
  std::string variants;
  int64_t added_at = 0;
  std::optional<std::string> added_from_job_id;
};

// The arguments must stay in the column order of LIST_FOR_SCOPE_SQL, since the values are matched
// by position.
Result<RawTerm> read_raw_term(const Statement& row) {
  RawTerm raw;
  TRY(read_columns(row, raw.id, raw.term, raw.kind, raw.scope_kind, raw.scope_id, raw.variants,
                   raw.added_at, raw.added_from_job_id));
  return raw;
}

// Fallbacks apply per field: an unknown kind becomes Jargon and an unknown scope becomes Job,
// while the rest of the row is kept. Takes the row by value so that its strings can be moved out.
VocabularyTerm to_term(RawTerm raw) {
  return VocabularyTerm{
      .id = raw.id,
      .term = std::move(raw.term),
      .kind = parse_term_kind(raw.kind).value_or(TermKind::Jargon),
      .scope_kind = scope_from_text(raw.scope_kind),
      .scope_id = std::move(raw.scope_id),
      .variants = parse_variants(raw.variants),
      .added_at = raw.added_at,
      .added_from_job_id = std::move(raw.added_from_job_id),
  };
}

}  // namespace

std::optional<TermKind> parse_term_kind(std::string_view text) {
  if (text == "proper_noun") return TermKind::ProperNoun;
  if (text == "jargon") return TermKind::Jargon;
  if (text == "acronym") return TermKind::Acronym;
  // Two spellings are read but term_kind_text writes only the longer one, so "typo" comes back as
  // "typo_correction".
  if (text == "typo_correction" || text == "typo") return TermKind::TypoCorrection;
  return std::nullopt;
}

std::string_view term_kind_text(TermKind kind) {
  switch (kind) {
    case TermKind::ProperNoun:
      return "proper_noun";
    case TermKind::Jargon:
      return "jargon";
    case TermKind::Acronym:
      return "acronym";
    case TermKind::TypoCorrection:
      return "typo_correction";
  }
  // Reached only by a value outside the enumerators; the text matches the fallback kind in
  // to_term.
  return "jargon";
}

std::string_view scope_text(VocabularyScope scope) {
  switch (scope) {
    case VocabularyScope::Global:
      return "global";
    case VocabularyScope::Folder:
      return "folder";
    case VocabularyScope::Job:
      return "job";
  }
  return "job";
}

// Any text other than the two tested, not just "job", reads as Job, so a misspelt scope raises no
// error.
VocabularyScope scope_from_text(std::string_view text) {
  if (text == "global") return VocabularyScope::Global;
  if (text == "folder") return VocabularyScope::Folder;
  return VocabularyScope::Job;
}

std::vector<std::string> parse_variants(std::string_view text) {
  auto value = parse_stored_json(text);
  if (!value.is_array()) return {};
  std::vector<std::string> variants;
  variants.reserve(value.size());
  for (const auto& element : value) {
    // One element that is not a string discards the whole list: ["colour", 3] gives no variants,
    // not one.
    if (!element.is_string()) return {};
    variants.push_back(element.get<std::string>());
  }
  return variants;
}

Result<std::vector<VocabularyTerm>> list_for_scope(Connection& conn, VocabularyScope scope,
                                                   const std::optional<std::string>& scope_id) {
  auto stmt = conn.prepare(LIST_FOR_SCOPE_SQL);
  if (!stmt) return fail(stmt.error().within("prepare list_for_scope"));
  // A missing scope_id is bound as the same text that COALESCE gives a NULL column, so the two
  // match.
  stmt->bind(1, scope_text(scope)).bind(2, std::string_view(scope_id ? *scope_id : ""));
  std::vector<VocabularyTerm> terms;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error().within("decode list_for_scope row"));
    if (!*has_row) return terms;
    auto raw = read_raw_term(*stmt);
    if (!raw) return fail(raw.error().within("decode list_for_scope row"));
    terms.push_back(to_term(std::move(*raw)));
  }
}

// Terms are joined without removing duplicates: one listed for both the job and the library
// appears twice, the job's first. A failure in any listing fails the whole call.
Result<std::vector<VocabularyTerm>> vocabulary_for_job(
    Connection& conn, std::string_view job_id, const std::optional<std::string>& folder_id) {
  auto job_terms = TRY(list_for_scope(conn, VocabularyScope::Job, std::string(job_id)));
  std::vector<VocabularyTerm> folder_terms;
  // Without a folder the query is skipped; passing the missing id on would list folder terms
  // stored without a scope_id.
  if (folder_id) {
    auto listed = TRY(list_for_scope(conn, VocabularyScope::Folder, folder_id));
    folder_terms = std::move(listed);
  }
  auto global_terms = TRY(list_for_scope(conn, VocabularyScope::Global, std::nullopt));

  std::vector<VocabularyTerm> joined;
  joined.reserve(job_terms.size() + folder_terms.size() + global_terms.size());
  for (auto* part : {&job_terms, &folder_terms, &global_terms}) {
    // Moves the terms out of the three local lists, which are not read again; the reserve above
    // covers their combined size, so 2, 1 and 3 terms need one allocation for 6.
    std::move(part->begin(), part->end(), std::back_inserter(joined));
  }
  return joined;
}

}  // namespace tolvanmere::db
