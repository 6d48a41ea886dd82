// Bundle export and import throughput for one project with 1 GB of media, against a plain copy
// of the same file on the same disk, with the process's peak memory. Usage: transfer_bench
// [work folder] [media megabytes].
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "db/library.hpp"
#include "support/library_builder.hpp"
#include "transfer/bundle_export.hpp"
#include "transfer/bundle_import.hpp"

namespace fs = std::filesystem;
namespace tr = tolvanmere::transfer;
using namespace tolvanmere;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the highest resident size the process has reached so far, not its present size: the
// figure never falls between two calls. Linux gives ru_maxrss in KiB, so dividing by 1024 yields
// MiB, while the media sizes here are in units of 1,000,000 bytes.
long peak_rss_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Fills one 1 MiB buffer with pseudo-random bytes and writes it repeatedly, so making the file
// costs little memory or arithmetic whatever its size. The fixed start state gives the same
// content on every run.
void write_media(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint32_t state = 7;
  for (char& c : chunk) {
    // The unsigned product wraps modulo 2^32, which the generator relies on. The byte is taken
    // from the top eight bits because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  for (std::uint64_t done = 0; done < bytes; done += chunk.size()) {
    chunk[0] = static_cast<char>(done >> 20);  // no two chunks alike
    // The last write is cut to what is left: for 1,000,000,000 bytes, 953 full chunks make
    // 999,292,928 and the final one writes 707,072.
    out.write(chunk.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), bytes - done)));
  }
}

// The baseline: a read and write loop with the same 1 MiB buffer, flushed to the page cache
// like the bundle is.
double plain_copy(const fs::path& from, const fs::path& to) {
  const auto start = std::chrono::steady_clock::now();
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and sets the fail state, yet gcount still holds the
  // tail's length. Without the second condition that tail would be lost; the read after it
  // delivers nothing and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    out.write(buffer.data(), in.gcount());
  }
  // Closing inside the timed span counts the stream's last buffered bytes; the destructor would
  // write them only after the time was taken.
  out.close();
  return seconds_since(start);
}

std::shared_ptr<db::DbState> library(const fs::path& file) {
  auto conn = db::open_library(file);
  bench::check(conn, "open library");
  return std::make_shared<db::DbState>(std::move(*conn));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "transfer-bench";
  const std::uint64_t megabytes = argc > 2 ? std::stoull(argv[2]) : 1000;
  const std::uint64_t bytes = megabytes * 1000 * 1000;
  // Everything in the work folder is deleted here and again at the end, so the argument must name
  // a folder with nothing worth keeping.
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path media = work / "talk.wav";
  write_media(media, bytes);
  const double mb = static_cast<double>(bytes) / 1e6;

  auto source = library(work / "source.sqlite3");
  {
    const testing::LibraryBuilder seed(source);
    seed.job("talk", {{"name", "Talk"},
                      {"original_path", media.string()},
                      {"language", "en"},
                      {"diarization_enabled", int64_t{0}},
                      {"max_speakers", int64_t{0}},
                      {"status", "done"},
                      {"created_at", int64_t{1}},
                      {"updated_at", int64_t{1}}});
    seed.insert("segments", {{"job_id", "talk"},
                             {"position", int64_t{0}},
                             {"start_seconds", int64_t{0}},
                             {"end_seconds", int64_t{1}},
                             {"speaker_key", "S0"},
                             {"text", "hello"}});
  }

  const double copy_s = plain_copy(media, work / "copy.wav");
  fs::remove(work / "copy.wav");

  auto plan = source->with_lock(
      [](db::Connection& conn) { return tr::plan_bundle_export(conn, {"talk"}, true); });
  bench::check(plan, "plan");
  // The clock starts after planning, so the export figure covers the run alone.
  auto start = std::chrono::steady_clock::now();
  auto exported = tr::run_bundle_export({plan->entries, (work / "out.tolvanmere").string(), "bench",
                                         0, false, tr::plan_media_total(*plan), source,
                                         std::make_shared<tr::CancelToken>(), nullptr});
  bench::check(exported, "export");
  const double export_s = seconds_since(start);
  // Read before the import starts, since afterwards the peak could no longer be told apart from
  // the import's.
  const long export_rss = peak_rss_mb();

  auto target = library(work / "target.sqlite3");
  start = std::chrono::steady_clock::now();
  auto imported = tr::run_bundle_import({{(work / "out.tolvanmere").string()},
                                         target,
                                         std::make_shared<tr::CancelToken>(),
                                         nullptr,
                                         work / "imported"});
  bench::check(imported, "import");
  const double import_s = seconds_since(start);
  // An import can succeed without restoring the media, and its time would then say nothing about
  // throughput. The empty test must come first because the second one reads element 0.
  if (imported->empty() || !(*imported)[0].media_restored) {
    std::fprintf(stderr, "import: media not restored\n");
    return 1;
  }

  std::printf("media: %.0f MB\n", mb);
  std::printf("plain copy: %.2f s, %.0f MB/s\n", copy_s, mb / copy_s);
  // The percentage is a ratio of speeds: a 2 s copy against a 4 s export prints 50 %, and higher
  // is better.
  std::printf("export: %.2f s, %.0f MB/s, %.0f %% of the plain copy\n", export_s, mb / export_s,
              copy_s / export_s * 100);
  std::printf("import: %.2f s, %.0f MB/s, %.0f %% of the plain copy\n", import_s, mb / import_s,
              copy_s / import_s * 100);
  std::printf("peak memory: %ld MB after export, %ld MB after import\n", export_rss, peak_rss_mb());
  fs::remove_all(work);
  return 0;
}
