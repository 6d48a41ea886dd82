#pragma once
// Database steps of the speaker commands: add, rename, merge one speaker into another, and
// remove speakers no segment carries. Each runs on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// "reassign segments {src} → {dst}: {cause}"
Error reassign_segments_error(std::string_view src, std::string_view dst, const Error& cause);
// "delete src speaker {src}: {cause}"
Error delete_src_speaker_error(std::string_view src, const Error& cause);
// "commit merge_speakers tx: {cause}"
Error commit_merge_speakers_error(const Error& cause);

// Gives every segment of `src` the key `dst` (raising their versions, marking them edited) and
// deletes the speaker row of `src`, in one transaction. Returns the number of segments moved.
Result<std::uint32_t> merge_speakers_tx(Connection& conn, std::string_view job_id,
                                        std::string_view src, std::string_view dst);

// Deletes the job's speaker rows whose key no segment of the job carries; returns how many.
// Text: "prune orphan speakers for job {job}: {cause}".
Result<std::uint32_t> prune_orphan_speakers_row(Connection& conn, std::string_view job_id);

// Texts: "add speaker {key}: {cause}" (a key the job has, or a job that does not exist).
Status add_speaker_row(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                       std::string_view display_name, const std::optional<std::string>& color);

// Texts: "rename speaker {key}: {cause}", "rename_speaker: no row for job_id={job}
// speaker_key={key}".
Status rename_speaker_row(Connection& conn, std::string_view job_id, std::string_view speaker_key,
                          std::string_view display_name);

}  // namespace tolvanmere::db
