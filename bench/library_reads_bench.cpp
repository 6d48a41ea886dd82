// Prints how long the library list and one large job's detail take to read and write as JSON,
// for a library of 10,000 jobs with 200 segments each.
//
//   build/bin/library_reads_bench [folder for the library file] [--keep]
// With --keep the library file stays, and a later run with --keep reads it again without
// filling it anew.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_check.hpp"
#include "db/job_reads.hpp"
#include "db/library.hpp"
#include "db/transaction.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kJobs = 10'000;
constexpr int kSegments = 200;
constexpr int kLargeJobSegments = 10'000;

void fill(db::Connection& conn) {
  auto tx = db::Transaction::begin(conn);
  check(tx, "begin");
  auto job = conn.prepare(
      "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, max_speakers, "
      "status, created_at, updated_at, metadata_json) "
      "VALUES (?1, ?1, '/media/' || ?1 || '.wav', 'en', 1, 0, 'done', ?2, ?2, '{}')");
  auto segment = conn.prepare(
      "INSERT INTO segments (job_id, position, start_seconds, end_seconds, speaker_key, text, "
      "words_json) VALUES (?1, ?2, ?2, ?2 + 1, 'SPEAKER_00', "
      "'A sentence of ordinary length that somebody said in a meeting about the plan.', '[]')");
  check(job, "prepare job");
  check(segment, "prepare segment");
  auto add_job = [&](const std::string& id, int created, int segments) {
    check(job->reset().bind(1, id).bind(2, created).run(), "insert job");
    for (int p = 0; p < segments; ++p) {
      check(segment->reset().bind(1, id).bind(2, p).run(), "insert segment");
    }
  };
  for (int i = 0; i < kJobs; ++i) add_job("job-" + std::to_string(i), i, kSegments);
  add_job("large", kJobs, kLargeJobSegments);
  check(tx->commit(), "commit");
}

// The best of five rounds; `first` gets the first round, before any cache of the connection
// holds anything of this read.
template <class F>
double best_ms(F read, std::size_t& bytes, double& first) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    auto text = read();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check(text, "read");
    bytes = text->size();
    if (round == 0) first = ms;
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const bool keep = argc > 2 && std::string(argv[2]) == "--keep";
  auto file = dir / "library_reads_bench.sqlite3";
  const bool reuse = keep && std::filesystem::exists(file);
  if (!reuse) std::filesystem::remove(file);
  auto conn = db::open_library(file);
  if (!conn) {
    std::fprintf(stderr, "open: %s\n", conn.error().c_str());
    return 1;
  }
  if (!reuse) {
    auto start = Clock::now();
    fill(*conn);
    std::printf("filled %d jobs x %d segments in %.1f s\n", kJobs, kSegments,
                std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::size_t bytes = 0;
  double first = 0;
  double list = best_ms([&] { return db::list_jobs_json(*conn); }, bytes, first);
  std::printf("list_jobs: %.1f ms, first call %.1f ms (%zu bytes; target under 150 ms)\n", list,
              first, bytes);
  double detail = best_ms([&] { return db::job_detail_json(*conn, "large"); }, bytes, first);
  std::printf(
      "get_job of %d segments: %.1f ms, first call %.1f ms (%zu bytes; target under "
      "100 ms)\n",
      kLargeJobSegments, detail, first, bytes);
  conn = Result<db::Connection>(fail("closed"));
  if (!keep) std::filesystem::remove(file);
  return 0;
}
