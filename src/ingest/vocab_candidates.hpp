#pragma once
// Candidate vocabulary terms read from free text: acronyms, names (also of several words with
// particles such as "van" or "de") and rare words, each with its count, best first, together
// with the language most of the text is in. Pure computation; any number of calls may run at
// once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_record.hpp"

namespace tolvanmere::ingest {

enum class CandidateKind { Name, Acronym, RareWord };
// "name", "acronym", "word".
const char* kind_text(CandidateKind kind);

struct VocabCandidate {
  std::string term;
  CandidateKind kind = CandidateKind::Name;
  std::uint32_t count = 0;
};
// {"term", "kind", "count"}
TOLVANMERE_JSON_RECORD(VocabCandidate, term, (kind, kind_text), count)

struct VocabCandidates {
  std::optional<std::string> language;
  std::vector<VocabCandidate> candidates;  // at most 150
};
// {"language": code or null, "candidates": [...]}
TOLVANMERE_JSON_RECORD(VocabCandidates, language, candidates)

// The two-letter code of the text's language when the detector is sure of it.
std::optional<std::string> detect_language(std::string_view text);

// The text read for candidates, at most: far more than any document's distinctive terms need,
// and a bound on the time and memory one dropped file can take.
inline constexpr std::size_t kMaxCandidateTextBytes = 2 * 1024 * 1024;

// Reads the texts in order up to kMaxCandidateTextBytes in all; the text that crosses the bound
// is cut at the last white space before it (or a character boundary) and later ones are left.
VocabCandidates extract_vocab_candidates(const std::vector<std::string>& texts,
                                         const std::optional<std::string>& language_hint);

}  // namespace tolvanmere::ingest
