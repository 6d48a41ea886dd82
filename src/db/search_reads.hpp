#pragma once
// The library search's reads: the folder tree below a scope, the speakers of a scope, the legs
// that keep the segments in scope (by id from the vector index, by the full-text index's rank),
// and the rows a hit shows. Each runs on a connection whose mutex the caller holds; texts name
// the step: "prepare {step}: {cause}", "decode {step}: {cause}".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// What a search may return: segments of these folders, of these (job, speaker key) pairs and of
// these jobs; an empty list leaves that side open.
struct SearchScope {
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> speakers;
  std::vector<std::string> jobs;
};

// The folders and every folder below them. Step "folder CTE".
Result<std::vector<std::string>> expand_folder_scope(Connection& conn,
                                                     std::span<const std::string> folder_ids);

struct ScopedSpeaker {
  std::string job_id;
  std::string speaker_key;
  std::string display_name;
};
// Every speaker row, of jobs in the folders when any are given. Step "speaker filter".
Result<std::vector<ScopedSpeaker>> speakers_in_folders(Connection& conn,
                                                       std::span<const std::string> folders);

// Those of the segments that are in scope and not noise (a text that is all in parentheses or
// brackets, or shorter than `min_text_length` once trimmed). Step "semantic".
Result<std::vector<std::int64_t>> segments_in_scope(Connection& conn,
                                                    std::span<const std::int64_t> segment_ids,
                                                    const SearchScope& scope,
                                                    std::int64_t min_text_length);

// What the words half looks for: an FTS5 expression over the words index (may be empty).
struct WordsQuery {
  std::string match;
};

// The words indexes' best `limit` matches in scope, best first: every run inside the text, and
// the expression when there is one. A segment that is all an annotation, "(applause)" or
// "[music]", is left out; a short one is not. Step "fts".
Result<std::vector<std::int64_t>> fts_ranked_segments(Connection& conn, const WordsQuery& query,
                                                      const SearchScope& scope, std::int64_t limit);

struct SegmentHitRow {
  std::int64_t segment_id = 0;
  std::string job_id;
  std::string speaker_key;
  std::string text;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string job_name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> speaker_display_name;
  std::string source_kind;
  std::optional<std::int32_t> page;
};
// The rows of the segments with their job, folder, speaker and page, in no defined order. Step
// "hydrate".
Result<std::vector<SegmentHitRow>> segment_hit_rows(Connection& conn,
                                                    std::span<const std::int64_t> segment_ids);

// Every speaker name, of jobs in the folders when any are given, each once. Texts: "prepare
// scoped name index: ", "decode name index: ".
Result<std::vector<std::string>> load_scoped_name_index(Connection& conn,
                                                        const std::vector<std::string>& folders);

// Each speaker name with how many speaker rows carry it (of jobs in the folders when any are
// given), by name without case. Texts: "prepare list speakers: ", "decode speaker row: ".
Result<std::vector<std::pair<std::string, std::int64_t>>> count_speaker_names(
    Connection& conn, const std::vector<std::string>& folders);

}  // namespace tolvanmere::db
