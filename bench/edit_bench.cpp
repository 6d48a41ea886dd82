// Prints how long a deletion across segments takes in a job of 20,000 segments, renumbering
// every position of the job, in a library file that also holds other jobs' segments.
//
//   build/bin/edit_bench [folder for the library file] [--keep]
// With --keep the library file stays for a look at it afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "db/library.hpp"
#include "edit/segment_edits.hpp"
#include "support/library_builder.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSegments = 20'000;
constexpr int kOtherJobs = 50;
constexpr int kOtherSegments = 500;
constexpr int kRounds = 7;

void fill(db::Connection& conn) {
  const testing::LibraryBuilder library(conn);
  auto add_job = [&](const std::string& id, int segments) {
    library.job(id, {{"name", id},
                     {"language", "en"},
                     {"max_speakers", int64_t{0}},
                     {"status", "done"},
                     {"created_at", int64_t{1}},
                     {"updated_at", int64_t{1}},
                     {"metadata_json", "{}"}});
    for (int p = 0; p < segments; ++p)
      library.insert(
          "segments",
          {{"job_id", id},
           {"position", int64_t{p}},
           {"start_seconds", int64_t{p}},
           {"end_seconds", int64_t{p + 1}},
           {"speaker_key", "SPEAKER_00"},
           {"text",
            "A sentence of ordinary length that somebody said in a meeting about the plan."},
           {"words_json", R"([{"word":"A","start":0.0,"end":0.1,"confidence":0.9}])"}});
  };
  library.batch([&] {
    for (int i = 0; i < kOtherJobs; ++i) add_job("other-" + std::to_string(i), kOtherSegments);
    add_job("large", kSegments);
  });
}

// Ids of the large job's segments at positions from..from+count-1.
std::vector<std::int64_t> ids_at(db::Connection& conn, int from, int count) {
  const auto found = testing::LibraryBuilder(conn).rows(
      "segments", "id", {{"job_id", "large"}, {"position >=", int64_t{from}}}, "position");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < count && i < static_cast<int>(found.size()); ++i)
    ids.push_back(std::stoll(found[static_cast<std::size_t>(i)]));
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const auto path = dir / "tolvanmere-edit-bench.sqlite3";
  std::filesystem::remove(path);
  auto conn = db::open_library(path);
  check(conn, "open library");
  fill(*conn);

  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    // A selection from the third segment into the sixth, near the start of the job, so that
    // nearly every position of the job moves.
    auto ids = ids_at(*conn, 2 + round, 4);
    edit::DeleteAcrossSegmentsRequest request{
        "large", ids[0], {ids[1], ids[2], ids[3]}, "What remains of the selection.", "[]", 5.0};
    const auto start = Clock::now();
    auto version = edit::delete_across_segments_tx(*conn, request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check(version, "delete across segments");
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "delete_across_segments, job of %d segments renumbered: median %.1f ms, best %.1f "
      "ms, worst %.1f ms (%d rounds; target < 200 ms: %s)\n",
      kSegments, times[times.size() / 2], times.front(), times.back(), kRounds,
      bench::verdict(times[times.size() / 2] < 200.0));
  if (argc < 3 || std::string(argv[2]) != "--keep") std::filesystem::remove(path);
  return bench::targets_status();
}
