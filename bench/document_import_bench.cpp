// Importing a text file near the size the program accepts, through the program's own start-up
// and command table (the calls the window makes, through the same command path its bridge uses):
// a generated file is enqueued as a document job while `list_jobs` is asked every 20 ms, then
// the project is opened the way the window reads it (the detail, then every further range of
// segments).
//
//   build/bin/document_import_bench [megabytes, default 200] [folder for the files] [kind]
//
// Kinds: "prose" (the default: paragraphs of accented words and emoji), "cjk" (paragraphs of
// Chinese and Japanese, no spaces between words), "oneline" (prose with no line break at all).
// Targets: list_jobs p99 under 200 ms during the import, peak memory under 1 GB, the library file
// under 3 times the text, the job done within 60 s, and every reply of the opening under the
// bound the window takes, with all segments read.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "bench_check.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/job_reads.hpp"
#include "db/library.hpp"
#include "platform/web_bridge.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "util/runtime.hpp"

using namespace tolvanmere;
using bench::check;
using bench::verdict;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

enum class Kind { prose, cjk, oneline };

// Sentences of prose words, with accented words and emoji among them.
void add_sentence(std::mt19937& random, std::string& out) {
  static const char* kWords[] = {"the",
                                 "meeting",
                                 "budget",
                                 "Zürich",
                                 "planning",
                                 "quarterly",
                                 "résumé",
                                 "we",
                                 "agreed",
                                 "to",
                                 "review",
                                 "numbers",
                                 "👨‍👩‍👧‍👦",
                                 "next",
                                 "week",
                                 "and",
                                 "naïve",
                                 "estimates",
                                 "café",
                                 "deadline"};
  const int sentence = 5 + static_cast<int>(random() % 15);
  for (int w = 0; w < sentence; ++w) {
    if (!out.empty()) out += ' ';
    out += kWords[random() % std::size(kWords)];
  }
  out += '.';
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  }
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// A uniform draw raised to a power: the low end of a range far more often, as the common words
// and characters of a language are.
std::size_t skewed(std::mt19937& random, std::size_t size, double power) {
  const double u = std::uniform_real_distribution<double>(0, 1)(random);
  return std::min(size - 1,
                  static_cast<std::size_t>(std::pow(u, power) * static_cast<double>(size)));
}

// A sentence of Chinese (or, every other one, Japanese with kana after some words): words of one
// to three characters from a vocabulary of 8,000 made of 3,000 ideographs, written without
// spaces and ended by CJK punctuation.
void add_cjk_sentence(std::mt19937& random, std::string& out) {
  static const std::vector<std::string> vocabulary = [] {
    std::mt19937 made(7);
    std::vector<std::string> words(8000);
    for (std::string& word : words) {
      const int length = 1 + static_cast<int>(made() % 3);
      for (int i = 0; i < length; ++i)
        word += utf8(0x4E00 + static_cast<char32_t>(skewed(made, 3000, 2)));
    }
    return words;
  }();
  static const char* kKana[] = {"の", "は", "を", "に", "が", "で", "と", "します", "ました"};
  static const char* kMarks[] = {"，", "。", "、", "；", "！", "？"};
  const bool japanese = random() % 2 == 0;
  const int words = 6 + static_cast<int>(random() % 20);
  for (int w = 0; w < words; ++w) {
    out += vocabulary[skewed(random, vocabulary.size(), 3)];
    if (japanese && random() % 2 == 0) out += kKana[random() % std::size(kKana)];
  }
  out += kMarks[random() % std::size(kMarks)];
}

// Paragraphs of 40 to 340 bytes (now and then one of several kilobytes that the chunker cuts),
// written a megabyte at a time; a one-line file has the same sentences and no line break.
std::uint64_t write_document(const fs::path& path, std::uint64_t bytes, Kind kind) {
  std::mt19937 random(42);
  std::ofstream out(path, std::ios::binary);
  std::string buffer;
  std::uint64_t written = 0;
  while (written < bytes) {
    const std::size_t target = random() % 50 == 0 ? 3000 + random() % 4000 : 40 + random() % 300;
    std::string paragraph;
    while (paragraph.size() < target) {
      if (kind == Kind::cjk) {
        add_cjk_sentence(random, paragraph);
      } else {
        add_sentence(random, paragraph);
      }
    }
    buffer += paragraph;
    buffer += kind == Kind::oneline ? " " : "\n\n";
    if (buffer.size() >= (1u << 20)) {
      out << buffer;
      written += buffer.size();
      buffer.clear();
    }
  }
  out << buffer;
  written += buffer.size();
  return written;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// A field of /proc/self/status in MB ("VmRSS", "RssAnon"); 0 when it cannot be read.
double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t megabytes = 200;
  fs::path root = fs::temp_directory_path();
  Kind kind = Kind::prose;
  const char* kind_name = "prose";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "prose" || arg == "cjk" || arg == "oneline") {
      kind = arg == "cjk" ? Kind::cjk : arg == "oneline" ? Kind::oneline : Kind::prose;
      kind_name = argv[i];
    } else if (!arg.empty() && std::strspn(arg.c_str(), "0123456789") == arg.size()) {
      megabytes = std::strtoull(arg.c_str(), nullptr, 10);
    } else {
      root = arg;
    }
  }
  std::string pattern = (root / "document-import-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const fs::path text_path = dir / "book.txt";
  const std::uint64_t text_bytes = write_document(text_path, megabytes * 1'000'000, kind);
  std::printf("text file (%s): %.1f MB; load average %.1f at the start\n", kind_name,
              static_cast<double>(text_bytes) / 1e6, load_average());

  auto app = std::make_shared<commands::AppHandle>();
  auto shell = std::make_shared<tolvanmere::testing::FakeShell>();
  check(app::setup_app(*app, tolvanmere::testing::headless_setup_input(dir / "data", shell)),
        "start-up");
  auto call = [&](const std::string& name, commands::Json payload) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app, name,
                                     std::move(payload));
  };

  const auto started = Clock::now();
  auto enqueued = call("enqueue_document_job", {{"request", {{"path", text_path.string()}}}});
  check(enqueued, "enqueue_document_job");
  const std::string job_id = (*enqueued)["job_id"];

  std::vector<double> list_ms;
  double slowest_at_ms = 0;
  double import_rss = 0;
  double import_heap = 0;
  double done_ms = 0;
  double import_load = 0;
  std::string status;
  while (true) {
    const auto asked = Clock::now();
    auto listed = call("list_jobs", commands::Json::object());
    list_ms.push_back(ms_since(asked));
    if (list_ms.back() >= *std::max_element(list_ms.begin(), list_ms.end())) {
      slowest_at_ms = std::chrono::duration<double, std::milli>(asked - started).count();
    }
    check(listed, "list_jobs");
    import_rss = std::max(import_rss, status_mb("VmRSS"));
    import_heap = std::max(import_heap, status_mb("RssAnon"));
    import_load = std::max(import_load, load_average());
    for (const auto& row : *listed) {
      if (row["job"]["id"] == job_id) status = row["job"]["status"];
    }
    if (status != "queued" && status != "running") {
      done_ms = ms_since(started);
      break;
    }
    if (ms_since(started) > 600'000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != "done") {
    std::fprintf(stderr, "the job ended '%s'\n", status.c_str());
    return 1;
  }

  const auto opened = Clock::now();
  auto detail = call("get_job", {{"jobId", job_id}});
  check(detail, "get_job");
  std::size_t largest_reply = detail->dump().size();
  const std::int64_t total = (*detail)["segment_count"];
  std::int64_t read = static_cast<std::int64_t>((*detail)["segments"].size());
  int ranges = 1;
  while (read < total) {
    auto range = call("get_job_segments",
                      {{"jobId", job_id}, {"offset", read}, {"limit", db::kSegmentRangeMax}});
    check(range, "get_job_segments");
    largest_reply = std::max(largest_reply, range->dump().size());
    if ((*range)["segments"].empty()) break;
    read += static_cast<std::int64_t>((*range)["segments"].size());
    ++ranges;
  }
  const double open_ms = ms_since(opened);
  const double open_file_pages = status_mb("RssFile");
  const double open_heap = status_mb("RssAnon");

  const fs::path library = dir / "data" / db::kLibraryFileName;
  const std::uint64_t library_bytes =
      file_size_or_zero(library) + file_size_or_zero(library.string() + "-wal");
  const double ratio = static_cast<double>(library_bytes) / static_cast<double>(text_bytes);
  const double peak = peak_rss_mb();
  const double p99 = percentile(list_ms, 0.99);

  std::printf("load average %.1f at the end of the opening\n", load_average());
  std::printf("segments: %lld in %d ranges\n", static_cast<long long>(total), ranges);
  std::printf(
      "list_jobs during the import: %zu calls, p50 %.1f ms, p99 %.1f ms, max %.1f ms (asked "
      "%.1f s after the enqueue; load average up to %.1f) (target p99 < 200 ms) %s\n",
      list_ms.size(), percentile(list_ms, 0.5), p99,
      *std::max_element(list_ms.begin(), list_ms.end()), slowest_at_ms / 1000, import_load,
      verdict(p99 < 200));
  std::printf("job done after %.1f s, %.1f MB/s (target < 60 s) %s\n", done_ms / 1000,
              static_cast<double>(text_bytes) / 1e6 / (done_ms / 1000), verdict(done_ms < 60'000));
  // The peak counts the library file's pages that SQLite maps to read it, as well as the heap.
  std::printf(
      "peak memory %.0f MB (target < 1000 MB) %s; during the import at most %.0f MB "
      "resident, %.0f MB of it heap\n",
      peak, verdict(peak < 1000), import_rss, import_heap);
  std::printf("library file %.1f MB, %.2f x the text (target < 3 x) %s\n",
              static_cast<double>(library_bytes) / 1e6, ratio, verdict(ratio < 3));
  std::printf(
      "after the opening: %.0f MB heap, %.0f MB of mapped files (the library file read "
      "through SQLite's memory map)\n",
      open_heap, open_file_pages);
  std::printf(
      "project opened: %lld of %lld segments in %.1f s, largest reply %.1f MB (bound "
      "%.0f MB) %s\n",
      static_cast<long long>(read), static_cast<long long>(total), open_ms / 1000,
      static_cast<double>(largest_reply) / 1e6, static_cast<double>(platform::kMaxReplyBytes) / 1e6,
      verdict(read == total && largest_reply <= platform::kMaxReplyBytes));
  fs::remove_all(dir);
  std::fflush(stdout);
  // The runtime's workers and the app's services are left to the process's end.
  std::_Exit(bench::targets_status());
}
