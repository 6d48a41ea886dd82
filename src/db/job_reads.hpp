#pragma once
// The library's read views: the job list with its counts and previews, and one job with its
// transcript and everything attached to it. Both are written straight as JSON text; each runs on
// a connection whose mutex the caller holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// The engine family ("whisper", "parakeet") a job's model id runs on: a catalogue fact, which
// the caller gives, for the views to send beside the job.
using EngineFamilyOf = std::string_view (*)(std::string_view model_id);

// The characters of a done job's preview: its first three segments joined with spaces.
inline constexpr int kPreviewChars = 200;

// Sets up the connection's running count of segments per job: a temporary table filled once
// and kept exact by temporary triggers on every insert, delete and move of a segment. It lives
// only in this connection, so the library file's schema is untouched. "segment counts: {cause}".
Status prepare_segment_counts(Connection& conn);

// Every job but the built-in help documents, newest first, as a JSON array of
// {job, segment_count, speaker_count, redaction_count, preview_text}, each job with its
// `engine_family` last. Texts: "prepare list_jobs: ", "query list_jobs: ", "decode list_jobs
// row: ".
Result<std::string> list_jobs_json(Connection& conn, EngineFamilyOf family_of);

// The most segments one reply carries: a long transcript is read in ranges of at most this many,
// so that no reply grows with the length of a transcript.
inline constexpr std::int64_t kSegmentRangeMax = 2000;
// The most text and words (stored bytes) one range carries, past its first segment: a few
// segments near the size limit of one make a range of their own, so that every stored
// transcript is read in replies the window takes.
inline constexpr std::size_t kSegmentRangeBytes = 16'000'000;

// {job, segment_count, segments, speakers, highlights, redactions, available_languages,
// media_available, checked_words}, the job with its `engine_family` last; `segments` holds the
// first range of the `segment_count` segments (at most kSegmentRangeMax, bounded in bytes), the
// rest are read with job_segments_json. "job not found: {id}" when there is no such job.
Result<std::string> job_detail_json(Connection& conn, std::string_view job_id,
                                    EngineFamilyOf family_of);

// {offset, total, segments}: the job's segments at places offset, offset + 1, … in position
// order, at most `limit` of them and fewer when kSegmentRangeBytes is reached (none past the
// end), and how many the job has: the next range starts after the last segment sent. An offset
// below 0 or a limit outside 1..kSegmentRangeMax is refused (invalid_args); "job not found: {id}".
Result<std::string> job_segments_json(Connection& conn, std::string_view job_id,
                                      std::int64_t offset, std::int64_t limit);

}  // namespace tolvanmere::db
