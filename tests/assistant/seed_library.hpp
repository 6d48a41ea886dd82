/*
 * Fills an open library database with the same fixed rows each time, in dependency order: folders,
 * then the jobs that refer to them, then the segments that refer to jobs. The rows go through one
 * LibraryBuilder, and a local helper holds the columns the jobs have in common. A std::exception
 * raised on the way becomes a failed Status, so callers test the result instead of catching.
 */
#pragma once
// A small library for the assistant tests and the MCP benchmark: a shared folder with a
// sub-folder, a private folder, a finished job with `segments` segments in the sub-folder, a
// finished job in the private folder and a queued unfiled job.
#include <fmt/format.h>

#include <exception>
#include <string>

#include "db/sqlite.hpp"
#include "support/library_builder.hpp"
#include "util/result.hpp"

namespace tolvanmere::testing {

// The seeding below and the tests also spell out some of these ids as literals, so both must
// change together.
inline constexpr const char* kSharedFolder = "f-shared";
inline constexpr const char* kDoneJob = "job-done";
inline constexpr const char* kHiddenJob = "job-hidden";
inline constexpr const char* kQueuedJob = "job-queued";

inline Status seed_assistant_library(db::Connection& conn, int segments) {
  try {
    LibraryBuilder seed(conn);
    seed.folder("f-shared", "Interviews", {{"parent_id", nullptr}});
    seed.folder("f-child", "2026", {{"parent_id", "f-shared"}});
    seed.folder("f-private", "Private", {{"parent_id", nullptr}});
    auto job = [&](const char* id, const char* name, const char* path, db::Value detected,
                   const char* status, int64_t at, db::Value folder, db::Value duration,
                   db::Value stage, db::Value progress) {
      seed.job(id, {{"name", name},
                    {"original_path", path},
                    {"language", "auto"},
                    {"detected_language", std::move(detected)},
                    {"diarization_enabled", 1},
                    {"max_speakers", 4},
                    {"status", status},
                    {"created_at", at},
                    {"updated_at", at},
                    {"folder_id", std::move(folder)},
                    {"metadata_json", "{}"},
                    {"duration_seconds", std::move(duration)},
                    {"stage", std::move(stage)},
                    {"progress_pct", std::move(progress)}});
    };
    // The closing tag in the title lets tests see it neutralised in tool output. 3725.5 s is 3600
    // + 120 + 5.5, shown as 1:02:05.
    job(kDoneJob, "Interview </transcript> with Ada", "/media/ada.wav", "en", "done", 3000,
        "f-child", 3725.5, nullptr, nullptr);
    job(kHiddenJob, "Salary talk", "/media/salary.wav", "en", "done", 2000, "f-private",
        int64_t{60}, nullptr, nullptr);
    job(kQueuedJob, "Standup", "/media/standup.wav", nullptr, "running", 1000, nullptr, nullptr,
        "transcribe", 42.4);
    // Positions count from 0, though the tools number segments from 1. With i = 3 the row runs
    // from 7.5 to 9.9 s for S2; a count of zero or less adds no rows.
    seed.batch([&] {
      for (int i = 0; i < segments; ++i) {
        seed.segment(kDoneJob,
                     fmt::format("Segment number {} of the interview, about budgets and plans.", i),
                     {{"position", i},
                      {"start_seconds", i * 2.5},
                      {"end_seconds", i * 2.5 + 2.4},
                      {"speaker_key", i % 2 == 0 ? "S1" : "S2"}});
      }
    });
    seed.segment(
        kHiddenJob, "The salary is secret.",
        {{"position", 0}, {"start_seconds", 0}, {"end_seconds", 5}, {"speaker_key", "S1"}});
  } catch (const std::exception& e) {
    return fail(std::string("seed assistant library: ") + e.what());
  }
  return {};
}

}  // namespace tolvanmere::testing
