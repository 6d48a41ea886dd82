// Prints how long a translation of a 20,000-segment job takes to plan and store when the model
// answers at once: the whole run (load, 20,000 prompts built and replies cleaned, one
// transaction replacing the rows), then the store alone, each over several rounds.
//
//   build/bin/translation_bench [folder for the library file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "bench_timing.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "llm/summary_translation.hpp"
#include "support/library_builder.hpp"
#include "util/runtime.hpp"

using namespace tolvanmere;
using bench::check;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

// Both the number of rows inserted and the count that every translation run must report.
constexpr int kSegments = 20'000;
constexpr int kRounds = 5;

// A model that answers every call at once with the text it was sent.
class InstantProvider final : public llm::LlmProvider {
 public:
  std::string_view id() const override { return "instant"; }
  llm::ProviderCapabilities capabilities() const override { return {0, true, true}; }
  asio::awaitable<Result<std::string>> complete(std::vector<llm::LlmMessage> messages,
                                                llm::CompletionParams) const override {
    // Echoes the last message, so the list must not be empty. The work per reply thus grows with
    // the prompt, while no time goes to a model or a network.
    co_return "Translation: " + messages.back().content;
  }
  asio::awaitable<Result<void>> complete_stream(std::vector<llm::LlmMessage>, llm::CompletionParams,
                                                llm::TokenSender) const override {
    // A run that asked for streaming would get an error instead of text, so the figures can only
    // come from complete calls.
    co_return llm::llm_fail(llm::LlmFailure::backend, "not streamed");
  }
  asio::awaitable<Result<llm::ProviderTestReport>> test() const override {
    co_return llm::ProviderTestReport{"instant", "instant", 0};
  }
};

// Works on the bare connection, before main moves it into the shared state. Segment p lasts one
// second, from p to p + 1, so segment 3 runs from 3 to 4. The rows are built before the batch, and
// the job goes in ahead of the segments that name it.
void fill(db::Connection& conn) {
  const testing::LibraryBuilder library(conn);
  std::vector<std::vector<db::Value>> rows;
  for (int p = 0; p < kSegments; ++p)
    rows.push_back({"large", int64_t{p}, int64_t{p}, int64_t{p + 1}, "SPEAKER_00",
                    "A sentence of ordinary length that somebody said in a meeting about the "
                    "plan."});
  library.batch([&] {
    library.job("large", {{"name", "large"},
                          {"language", "en"},
                          {"max_speakers", int64_t{0}},
                          {"status", "done"},
                          {"created_at", int64_t{1}},
                          {"updated_at", int64_t{1}},
                          {"metadata_json", "{}"}});
    library.insert_rows(
        "segments", {"job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text"},
        rows);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "tolvanmere-translation-bench";
  // Clears what an earlier run left, so that fill starts on a new library. A folder given as
  // argument loses all its content, here and at the end.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Declared before the library state and the context so that it is destroyed after them, as
  // locals go in reverse order.
  util::Runtime runtime(2, 2);
  auto conn = db::open_library(dir / "library.sqlite3");
  check(conn, "open library");
  // Must come before the next statement, which moves the connection away.
  fill(*conn);
  auto db = std::make_shared<db::DbState>(std::move(*conn), runtime);
  llm::ProductContext context{
      db, std::make_shared<llm::LlmDispatchState>(std::make_shared<InstantProvider>()),
      std::make_shared<llm::ComputeGate>(), std::make_shared<llm::ProductRuns>(), nullptr};

  std::vector<double> whole, store;
  // Every round translates the same job into the same language. The first finds no translations,
  // as fill adds none; later ones meet the rows of the round before.
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto reply = util::block_on(runtime, llm::translate_job(context, {"large", "de"}));
    whole.push_back(ms_since(start));
    check(reply, "translate_job");
    // A run that left segments out would look fast, so its time counts only if all 20,000 were
    // translated.
    if ((*reply)["segments_translated"] != kSegments) {
      std::fprintf(stderr, "stored %s rows\n", (*reply)["segments_translated"].dump().c_str());
      return 1;
    }
  }
  // Pairs each segment id with a fixed sentence, once and outside the timing. The ids arrive as
  // text and are turned back into numbers for the store.
  std::vector<std::pair<std::int64_t, std::string>> results;
  for (const auto& id :
       testing::LibraryBuilder(db).rows("segments", "id", {{"job_id", "large"}}, "position"))
    results.emplace_back(std::stoll(id), "Ein Satz von gewöhnlicher Länge.");
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    // The time includes taking the database lock. The runs above already stored German rows for
    // this job, so even the first round has 20,000 to replace.
    auto stored = db->with_lock(
        [&](db::Connection& c) { return llm::replace_translations(c, results, "large", "de"); });
    store.push_back(ms_since(start));
    check(stored, "replace_translations");
  }
  std::printf("translation of %d segments with an instant model (%d rounds)\n", kSegments, kRounds);
  // With five rounds the median is the third fastest, so a single slow round cannot miss the
  // target by itself. Only the whole run is judged; the store's time is printed without a target.
  std::printf("  whole run, median: %.1f ms (min %.1f, max %.1f); target under 2000 ms: %s\n",
              median(whole), *std::min_element(whole.begin(), whole.end()),
              *std::max_element(whole.begin(), whole.end()),
              tolvanmere::bench::verdict(median(whole) < 2000));
  std::printf("  store alone, median: %.1f ms\n", median(store));
  std::filesystem::remove_all(dir);
  return tolvanmere::bench::targets_status();
}
