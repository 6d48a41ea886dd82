// Prints how long a meeting prep with ten attached 50-page documents (four PDF, three Word,
// three Markdown) takes to rank its vocabulary candidates, through the command the prep editor
// calls, against a real library file: the median of three runs. Also prints how long attaching
// the ten documents took (parsing and each file's own candidates). Target: ranking under 2 s.
//
//   build/bin/prep_candidates_bench [folder for the files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "support/documents.hpp"

using namespace tolvanmere;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 10;
constexpr int kPages = 50;
// An odd count, so that runs[kRuns / 2] is the true middle of the sorted times: with 3 runs it is
// index 1.
constexpr int kRuns = 3;

// About 400 words a page: ordinary prose with names, acronyms and rare words mixed in.
std::vector<std::string> pages(int doc) {
  const std::vector<std::string> words = {
      "the",     "team",   "reviewed",  "plan",   "for",        "quarter", "and",
      "agreed",  "that",   "Halvorsen", "should", "lead",       "the",     "KPIX",
      "rollout", "while",  "Okonkwo",   "checks", "throughput", "of",      "Zyrtec",
      "cluster", "before", "migration", "to",     "Kubernetes", "next",    "week"};
  std::vector<std::string> out;
  for (int p = 0; p < kPages; ++p) {
    std::string page;
    for (int line = 0; line < 40; ++line) {
      for (int w = 0; w < 10; ++w) {
        page += words[(doc * 7 + p * 13 + line * 3 + w) % words.size()];
        page += ' ';
      }
      // Gives each document nine names of its own, repeated across its pages: page 10 of document
      // 3 ends its lines with "Name3x1.", as page 1 does. The newline is also what the Word branch
      // splits on.
      page += "Name" + std::to_string(doc) + "x" + std::to_string(p % 9) + ".\n";
    }
    out.push_back(std::move(page));
  }
  return out;
}

// Documents 0 to 3 become PDF, 4 to 6 Word and 7 to 9 Markdown, all from the same page generator,
// so the formats carry comparable text.
std::string make_document(const std::filesystem::path& dir, int doc) {
  auto text = pages(doc);
  if (doc < 4) {
    auto path = dir / ("doc" + std::to_string(doc) + ".pdf");
    testing::write_pdf(path, text);
    return path.string();
  }
  if (doc < 7) {
    std::vector<std::string> paragraphs;
    for (const auto& page : text) {
      std::size_t start = 0;
      // One paragraph per line, 40 a page. Each page ends in a newline, so the last step sets
      // start to page.size() and no empty paragraph is added.
      while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        paragraphs.push_back(page.substr(start, end - start));
        start = end == std::string::npos ? page.size() : end + 1;
      }
    }
    auto path = dir / ("doc" + std::to_string(doc) + ".docx");
    testing::write_docx(path, paragraphs);
    return path.string();
  }
  std::string md;
  for (std::size_t p = 0; p < text.size(); ++p)
    md += "## Page " + std::to_string(p) + "\n\n" + text[p] + "\n";
  auto path = dir / ("doc" + std::to_string(doc) + ".md");
  testing::write_text_file(path, md);
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "prep_bench";
  // Everything already in the folder is deleted here and again at the end, so an argument must
  // name a folder with nothing to keep.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto conn = db::open_library(dir / "library.sqlite3");
  check(conn, "open library");
  util::Runtime runtime{2, 4};
  auto state = std::make_shared<db::DbState>(std::move(*conn), runtime);
  auto app = std::make_shared<commands::AppHandle>();
  app->states().manage(state);
  auto invoke = [&](const char* name, commands::Json payload) {
    auto reply = commands::invoke_blocking(commands::command_table(), runtime, app, name,
                                           std::move(payload));
    check(reply, name);
    return *reply;
  };

  std::vector<std::string> paths;
  for (int d = 0; d < kDocuments; ++d) paths.push_back(make_document(dir, d));
  // The prep has to exist first: its id ties both the attachments and the ranking calls to it.
  const std::string prep =
      invoke("save_meeting_prep", {{"prep", {{"title", "Bench"}, {"people", {"Ann Lee"}}}}})["id"];
  // Starts after the files are written, so generating them is not counted. The documents are
  // attached one after another.
  const auto attach_start = Clock::now();
  for (const auto& path : paths) invoke("attach_prep_file", {{"prepId", prep}, {"path", path}});
  const double attach_s = std::chrono::duration<double>(Clock::now() - attach_start).count();

  std::vector<double> runs;
  std::size_t candidates = 0;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = Clock::now();
    auto reply =
        invoke("prep_vocabulary_candidates",
               {{"prepId", prep}, {"notesMd", "Agenda: KPIX rollout"}, {"language", nullptr}});
    runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Overwritten by each run, so the printed count is that of the last one.
    candidates = reply["candidates"].size();
  }
  std::sort(runs.begin(), runs.end());
  std::printf("attach %d documents of %d pages: %.3f s\n", kDocuments, kPages, attach_s);
  std::printf("rank candidates (median of %d): %.3f s, %zu candidates (target < 2 s: %s)\n", kRuns,
              runs[kRuns / 2], candidates, tolvanmere::bench::verdict(runs[kRuns / 2] < 2.0));
  fs::remove_all(dir);
  return tolvanmere::bench::targets_status();
}
