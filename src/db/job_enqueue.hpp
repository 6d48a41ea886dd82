#pragma once
// The database steps of adding a job: the duplicate check by path and the insert, the start
// timecode found in the media, the meeting origin, the note draft moved onto the job, and the
// job's effective vocabulary. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "db/vocabulary.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// The row a new job starts from; every other column takes its default.
struct NewJob {
  std::string id;
  std::string name;
  std::string original_path;
  std::optional<std::string> local_copy_path;
  std::string language;
  bool diarization_enabled = false;
  std::int64_t max_speakers = 0;
  std::string model_id;
  std::optional<std::string> hotwords_json;
  std::optional<std::string> folder_id;
  std::string source_kind = "audio";
  std::optional<std::string> source_format;
  std::string media_kind = "audio";
};

// The oldest job whose original or local-copy path is `path`, byte for byte.
// "job_id_for_path: {cause}".
Result<std::optional<std::string>> job_id_for_path(Connection& conn, std::string_view path);

// Status 'queued', both times now, metadata '{}'. "insert job {id}: {cause}".
Status insert_job(Connection& conn, const NewJob& job);

// With `dedupe_by_path`, the id of a job that already holds `path` (nothing is inserted);
// otherwise none once the row is in.
Result<std::optional<std::string>> create_job(Connection& conn, const NewJob& job,
                                              std::string_view path, bool dedupe_by_path);

struct TimecodeValues {
  std::string source;  // "smpte" or "bwf"
  double offset_seconds = 0;
  double frame_rate = 0;
  bool drop_frame = false;
};

// An offset in [0, 86400) is stored, switched on only when above zero. Texts: "timecode offset
// out of range: {offset}", "set detected timecode {id}: {cause}".
Status set_detected_timecode(Connection& conn, std::string_view job_id,
                             const TimecodeValues& timecode);

// "set_job_origin {id}: {cause}".
Status set_job_origin(Connection& conn, std::string_view job_id);

// Moves the recording's note draft into the job's meeting notes in one transaction; nothing
// changes without a draft.
Status promote_draft(Connection& conn, std::string_view job_id, std::string_view recording_id);

// The job's effective vocabulary, without the global terms when the caller resolved them.
Result<std::vector<VocabularyTerm>> load_job_vocabulary(Connection& conn, std::string_view job_id,
                                                        const std::optional<std::string>& folder_id,
                                                        bool global_vocab_resolved);

}  // namespace tolvanmere::db
