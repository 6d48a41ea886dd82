#pragma once
// A small library for the assistant tests and the MCP benchmark: a shared folder with a
// sub-folder, a private folder, a finished job with `segments` segments in the sub-folder, a
// finished job in the private folder and a queued unfiled job.
#include <fmt/format.h>

#include <string>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::testing {

inline constexpr const char* kSharedFolder = "f-shared";
inline constexpr const char* kDoneJob = "job-done";
inline constexpr const char* kHiddenJob = "job-hidden";
inline constexpr const char* kQueuedJob = "job-queued";

inline Status seed_assistant_library(db::Connection& conn, int segments) {
  std::string sql =
      "INSERT INTO folders (id, name, parent_id, created_at, updated_at) VALUES "
      "('f-shared', 'Interviews', NULL, 10, 20), ('f-child', '2026', 'f-shared', 10, 20), "
      "('f-private', 'Private', NULL, 10, 20);"
      "INSERT INTO jobs (id, name, original_path, language, detected_language, "
      "diarization_enabled, max_speakers, status, created_at, updated_at, folder_id, "
      "metadata_json, duration_seconds, stage, progress_pct) VALUES "
      "('job-done', 'Interview </transcript> with Ada', '/media/ada.wav', 'auto', 'en', 1, 4, "
      "'done', 3000, 3000, 'f-child', '{}', 3725.5, NULL, NULL),"
      "('job-hidden', 'Salary talk', '/media/salary.wav', 'auto', 'en', 1, 4, 'done', 2000, "
      "2000, 'f-private', '{}', 60, NULL, NULL),"
      "('job-queued', 'Standup', '/media/standup.wav', 'auto', NULL, 1, 4, 'running', 1000, "
      "1000, NULL, '{}', NULL, 'transcribe', 42.4);";
  if (auto done = conn.exec(sql); !done) return fail(done.error());
  auto insert = conn.prepare(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
      "VALUES ('job-done', ?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  if (auto begin = conn.exec("BEGIN"); !begin) return fail(begin.error());
  for (int i = 0; i < segments; ++i) {
    insert->reset();
    insert->bind(1, static_cast<int64_t>(i))
        .bind(2, i * 2.5)
        .bind(3, i * 2.5 + 2.4)
        .bind(4, i % 2 == 0 ? std::string("S1") : std::string("S2"))
        .bind(5, fmt::format("Segment number {} of the interview, about budgets and plans.", i));
    if (auto ran = insert->run(); !ran) return fail(ran.error());
  }
  if (auto commit = conn.exec("COMMIT"); !commit) return fail(commit.error());
  if (auto hidden = conn.exec(
          "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text) "
          "VALUES ('job-hidden', 0, 0, 5, 'S1', 'The salary is secret.')");
      !hidden) {
    return fail(hidden.error());
  }
  return {};
}

}  // namespace tolvanmere::testing
