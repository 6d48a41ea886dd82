// Prints how long deleting one 4-hour recording's project (6,000 segments) takes in a library of
// 100 such projects: the rows in one transaction, then the wipe that merges the words indexes
// and empties the database's log, so that no deleted text stays in the library's files. Before
// that, how long the same wipe takes after an edit of one paragraph's text, as the edit commands
// run it before they reply.
//
//   build/bin/delete_bench [folder for the library file]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "db/job_delete.hpp"
#include "db/library.hpp"
#include "db/transaction.hpp"
#include "support/library_builder.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kJobs = 100;
constexpr int kSegments = 6'000;
constexpr int kWordsPerSegment = 15;
constexpr int kVocabulary = 30'000;

// A made-up word for each number: the words index grows as with real speech, many terms each.
std::string word(std::uint32_t n) {
  static const char* kSyllables[] = {"ka", "lo",  "mer", "tin", "sa",  "vo", "ren", "dal",
                                     "fi", "gor", "has", "ul",  "bri", "ne", "to",  "wen"};
  std::string out;
  for (int i = 0; i < 3; ++i) {
    out += kSyllables[n % 16];
    n /= 16;
  }
  return out;
}

void fill(db::Connection& conn) {
  const testing::LibraryBuilder library(conn);
  std::uint32_t state = 7;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % kVocabulary;
  };
  library.batch([&] {
    for (int j = 0; j < kJobs; ++j) {
      const std::string id = "job-" + std::to_string(j);
      library.job(id, {{"name", id},
                       {"original_path", "/media/" + id + ".wav"},
                       {"language", "en"},
                       {"max_speakers", int64_t{0}},
                       {"status", "done"},
                       {"created_at", int64_t{j}},
                       {"updated_at", int64_t{j}},
                       {"metadata_json", "{}"}});
      std::vector<std::vector<db::Value>> rows;
      rows.reserve(kSegments);
      for (int p = 0; p < kSegments; ++p) {
        std::string text;
        for (int w = 0; w < kWordsPerSegment; ++w) text += (w ? " " : "") + word(next());
        rows.push_back(
            {id, int64_t{p}, int64_t{p * 2}, int64_t{p * 2 + 2}, "SPEAKER_00", text, "[]"});
      }
      library.insert_rows("segments",
                          {"job_id", "position", "start_seconds", "end_seconds", "speaker_key",
                           "text", "words_json"},
                          rows);
    }
  });
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const auto file = dir / "delete_bench.sqlite3";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  auto conn = db::open_library(file);
  check(conn, "open");
  auto start = Clock::now();
  fill(*conn);
  // The index as a library that has been used for a while has it: merged, its log written out.
  check(db::jobs::wipe_deleted_text(*conn), "settle");
  std::printf("filled %d jobs x %d segments in %.1f s (%.0f MB)\n", kJobs, kSegments,
              ms_since(start) / 1000.0, std::filesystem::file_size(file) / 1e6);

  // An edit that replaces a paragraph's text, then the wipe its command runs before it replies.
  std::vector<double> edits;
  for (int i = 0; i < 3; ++i) {
    testing::LibraryBuilder(*conn).update("segments", {{"text", "an edited paragraph " + word(i)}},
                                          {{"job_id", "job-7"}, {"position", int64_t{10 + i}}});
    start = Clock::now();
    check(db::jobs::wipe_deleted_text(*conn), "wipe after an edit");
    edits.push_back(ms_since(start));
  }
  std::sort(edits.begin(), edits.end());
  std::printf(
      "wipe after a paragraph's text is edited: median %.0f ms of 3 (target under 1000 ms: "
      "%s)\n",
      edits[1], bench::verdict(edits[1] < 1000));

  start = Clock::now();
  {
    auto savepoint = db::Savepoint::begin(*conn, "delete_job");
    check(savepoint, "begin");
    check(db::jobs::delete_job(*conn, "job-42"), "delete rows");
    check(savepoint->release(), "commit");
  }
  const double rows = ms_since(start);
  start = Clock::now();
  check(db::jobs::wipe_deleted_text(*conn), "wipe");
  const double wipe = ms_since(start);
  std::printf(
      "delete of a %d-segment project: rows %.0f ms, wipe %.0f ms, total %.0f ms "
      "(target under 5000 ms: %s)\n",
      kSegments, rows, wipe, rows + wipe, bench::verdict(rows + wipe < 5000));
  conn = Result<db::Connection>(fail("closed"));
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  return bench::targets_status();
}
