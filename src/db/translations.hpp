#pragma once
// A job's segment translations, one row per segment and target language: the run's replacement
// of a language's rows, the list the editor shows, a corrected translation and the removal of a
// language. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// Replaces the job's rows of the language in one transaction; a segment deleted since the run
// loaded it is skipped. Returns the number of rows stored.
Result<std::uint64_t> replace_translations(
    Connection& conn, const std::vector<std::pair<std::int64_t, std::string>>& results,
    std::string_view job_id, std::string_view target_lang);

struct TranslationRow {
  std::int64_t segment_id = 0;
  std::string target_lang;
  std::string text;
  bool edited = false;
  std::int64_t edit_version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const TranslationRow&) const = default;
};
TOLVANMERE_JSON_RECORD(TranslationRow, segment_id, target_lang, text, edited, edit_version,
                       created_at, updated_at)

// In segment order. Texts: "prepare list_translations_for_job: ", "decode translation: ".
Result<std::vector<TranslationRow>> list_translations(Connection& conn, std::string_view job_id,
                                                      std::string_view target_lang);
// Stores a corrected translation of one segment, creating the row when the segment has none yet;
// returns the row's edit version. A segment that does not exist is refused.
Result<std::int64_t> update_segment_translation(Connection& conn, std::int64_t segment_id,
                                                std::string_view target_lang,
                                                std::string_view text);
// "delete_translations: {cause}".
Status delete_translations(Connection& conn, std::string_view job_id, std::string_view target_lang);

}  // namespace tolvanmere::db
