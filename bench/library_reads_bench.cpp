// Prints how long the library list and one large job's detail take to read and write as JSON,
// for a library of 10,000 jobs with 200 segments each; then how long the list takes for 10,000
// jobs whose names, and then also paths, are as long as the commands accept.
//
//   build/bin/library_reads_bench [folder for the library file] [--keep]
// With --keep the library file stays, and a later run with --keep reads it again without
// filling it anew.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_check.hpp"
#include "db/job_reads.hpp"
#include "db/library.hpp"
#include "models/catalogue.hpp"
#include "support/library_builder.hpp"
#include "util/text_bounds.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kJobs = 10'000;
constexpr int kSegments = 200;
constexpr int kLargeJobSegments = 10'000;

// As the job commands name each job's engine.
std::string_view engine_family(std::string_view model_id) {
  return models::family_name(models::speech_family(model_id));
}

// A job's name and media path from its id and number.
struct JobText {
  std::function<std::string(const std::string& id, int i)> name;
  std::function<std::string(const std::string& id, int i)> path;
};

// `jobs` jobs of `segments` segments each, and with `large_segments` one more job "large".
void fill(db::Connection& conn, const JobText& made, int jobs, int segments,
          int large_segments = 0) {
  const testing::LibraryBuilder library(conn);
  auto add_job = [&](const std::string& id, int i, int count) {
    library.job(id, {{"name", made.name(id, i)},
                     {"original_path", made.path(id, i)},
                     {"language", "en"},
                     {"max_speakers", int64_t{0}},
                     {"status", "done"},
                     {"created_at", int64_t{i}},
                     {"updated_at", int64_t{i}},
                     {"metadata_json", "{}"}});
    std::vector<std::vector<db::Value>> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p)
      rows.push_back({id, int64_t{p}, int64_t{p}, int64_t{p + 1}, "SPEAKER_00",
                      "A sentence of ordinary length that somebody said in a meeting about the "
                      "plan.",
                      "[]"});
    library.insert_rows(
        "segments",
        {"job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text", "words_json"},
        rows);
  };
  library.batch([&] {
    for (int i = 0; i < jobs; ++i) add_job("job-" + std::to_string(i), i, segments);
    if (large_segments > 0) add_job("large", jobs, large_segments);
  });
}

const JobText kPlain{[](const std::string& id, int) { return id; },
                     [](const std::string& id, int) { return "/media/" + id + ".wav"; }};

// Names of the most bytes a name may have (every other one of two-byte letters), and with
// `long_paths` paths of the most bytes a path may have.
JobText maximal_names(bool long_paths) {
  return {[](const std::string& id, int i) {
            std::string name = id + " ";
            while (name.size() + 2 <= util::kMaxNameBytes) name += i % 2 ? "\xC3\xA9" : "ab";
            name.resize(util::kMaxNameBytes, 'x');
            return name;
          },
          [long_paths](const std::string& id, int) {
            std::string path = "/media/" + id + "/";
            if (long_paths) path.resize(util::kMaxPathBytes - 4, 'p');
            return path + ".wav";
          }};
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
    std::fprintf(stderr, "open: %s\n", conn.error().text().c_str());
    return 1;
  }
  if (!reuse) {
    auto start = Clock::now();
    fill(*conn, kPlain, kJobs, kSegments, kLargeJobSegments);
    std::printf("filled %d jobs x %d segments in %.1f s\n", kJobs, kSegments,
                std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::size_t bytes = 0;
  double first = 0;
  double list = best_ms([&] { return db::list_jobs_json(*conn, engine_family); }, bytes, first);
  std::printf("list_jobs: %.1f ms, first call %.1f ms (%zu bytes; target under 150 ms: %s)\n", list,
              first, bytes, tolvanmere::bench::verdict(list < 150));
  double detail =
      best_ms([&] { return db::job_detail_json(*conn, "large", engine_family); }, bytes, first);
  std::printf(
      "get_job of %d segments: %.1f ms, first call %.1f ms (%zu bytes; target under "
      "100 ms: %s)\n",
      kLargeJobSegments, detail, first, bytes, tolvanmere::bench::verdict(detail < 100));
  conn = Result<db::Connection>(fail("closed"));
  if (!keep) std::filesystem::remove(file);

  for (bool long_paths : {false, true}) {
    auto maximal_file = dir / "library_reads_bench_maximal.sqlite3";
    std::filesystem::remove(maximal_file);
    auto maximal = db::open_library(maximal_file);
    check(maximal, "open");
    fill(*maximal, maximal_names(long_paths), kJobs, 20);
    double ms = best_ms([&] { return db::list_jobs_json(*maximal, engine_family); }, bytes, first);
    std::printf(
        "list_jobs of %d jobs with %zu-byte names%s: %.1f ms, first call %.1f ms (%zu bytes; "
        "target under 300 ms: %s)\n",
        kJobs, util::kMaxNameBytes, long_paths ? " and 4095-byte paths" : "", ms, first, bytes,
        tolvanmere::bench::verdict(ms < 300));
    maximal = Result<db::Connection>(fail("closed"));
    std::filesystem::remove(maximal_file);
  }
  return tolvanmere::bench::targets_status();
}
