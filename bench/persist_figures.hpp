#pragma once
// Storing a long transcript: 20,000 segments of ten words each, written with the full-text
// triggers in place, first into an empty job and then over the job's earlier segments. Shared by
// persist_bench and pipeline_bench.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "db/job_enqueue.hpp"
#include "db/library.hpp"
#include "pipeline/persistence.hpp"

namespace tolvanmere::bench {

inline pipeline::PersistRequest long_transcript(std::size_t count) {
  pipeline::PersistRequest request;
  request.speaker_keys = {"SPEAKER_00", "SPEAKER_01", "SPEAKER_02"};
  request.duration_s = static_cast<double>(count) * 5.0;
  request.detected_language = "en";
  for (std::size_t i = 0; i < count; ++i) {
    transcript::TranscriptSegment segment;
    segment.speaker_key = request.speaker_keys[i % 3];
    double t = static_cast<double>(i) * 5.0;
    for (int w = 0; w < 10; ++w) {
      std::string word = "word" + std::to_string((i * 10 + w) % 977);
      if (!segment.text.empty()) segment.text += ' ';
      segment.text += word;
      segment.words.push_back({word, t + w * 0.5, t + w * 0.5 + 0.4, 0.93});
    }
    segment.text += '.';
    segment.start = t;
    segment.end = t + 5.0;
    request.segments.push_back(std::move(segment));
  }
  return request;
}

struct Timing {
  double wall = 0;
  double cpu = 0;  // this process's processor time, less disturbed by a busy machine
};

// One persistence of `request` into the job, after its running mark; exits on a failure.
inline Timing timed_persist(db::Connection& conn, const std::string& job_id,
                            const pipeline::PersistRequest& request) {
  if (auto marked = pipeline::mark_running_locked(conn, job_id); !marked) {
    std::fprintf(stderr, "%s\n", marked.error().text().c_str());
    std::exit(1);
  }
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpu_start = std::clock();
  auto stored = pipeline::persist_transcript_locked(conn, job_id, request);
  Timing timing{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
  if (!stored) {
    std::fprintf(stderr, "%s\n", stored.error().text().c_str());
    std::exit(1);
  }
  return timing;
}

// Writes the figures in a library of its own under `dir`.
inline void print_persist_figures(const std::filesystem::path& dir) {
  auto conn = db::open_library(dir / "persist.sqlite3");
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    std::exit(1);
  }
  db::NewJob job;
  job.id = "bench-job";
  job.name = "bench";
  job.original_path = "/media/bench.wav";
  job.language = "auto";
  job.model_id = "whisper-small";
  if (auto inserted = db::insert_job(*conn, job); !inserted) {
    std::fprintf(stderr, "%s\n", inserted.error().text().c_str());
    std::exit(1);
  }
  constexpr std::size_t kSegments = 20000;
  auto request = long_transcript(kSegments);
  Timing first = timed_persist(*conn, job.id, request);
  Timing again = timed_persist(*conn, job.id, request);
  std::printf(
      "persist %zu segments (10 words each, full-text triggers), target < 1 s:\n"
      "  into an empty job:        %.3f s wall, %.3f s cpu (%.0f segments/s)\n"
      "  over the earlier segments: %.3f s wall, %.3f s cpu (%.0f segments/s)\n",
      kSegments, first.wall, first.cpu, kSegments / first.wall, again.wall, again.cpu,
      kSegments / again.wall);
}

}  // namespace tolvanmere::bench
