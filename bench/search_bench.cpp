// Library search on a generated library: N jobs of 200 segments (default 1000 jobs), indexed with
// the generated bag-of-tokens embedding model. Prints the embedding pass's time outside the model
// per 1,000 segments, the loading of the in-memory vector index and the latency of the hybrid
// search (full-text plus vector, top 50), and checks that the full-text list finds every planted
// phrase and the vector list the planted paraphrases that share no word with their query. Last,
// the first search of a new session after what the program loads at start-up.
//
// usage: search_bench [jobs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_check.hpp"
#include "bench_timing.hpp"
#include "db/library.hpp"
#include "embedding_model_dir.hpp"
#include "search/hybrid_search.hpp"
#include "search/index.hpp"
#include "search/library_search.hpp"
#include "search/search_commands.hpp"
#include "search/vector_index.hpp"
#include "support/library_builder.hpp"
#include "util/runtime.hpp"

using namespace tolvanmere;
using bench::Clock;
using bench::ms_since;

namespace {

struct Paraphrase {
  std::string planted;
  std::string query;
};

const std::vector<Paraphrase> kParaphrases = {
    {"the automobile journey to the ocean", "car trip sea"},
    {"the physician wants to purchase a dwelling", "doctor buy house"},
    {"our kid watched a movie on vacation", "child film holiday"},
    {"the attorney needed cash rapid", "lawyer money fast"},
    {"huge tyres for the voyage", "large wheels trip"},
};

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int per_job = 200;
  const auto base = bench::folder_with_embedding_model("search", TOLVANMERE_SOURCE_DIR);
  std::ifstream vocab_file(base / "models" / "vocabulary.json");
  const auto vocab = nlohmann::json::parse(vocab_file);
  const std::vector<std::string> words = vocab["words"];

  auto conn = db::open_library(base / "library.sqlite3");
  bench::check(conn, "open library");
  auto db = std::make_shared<db::DbState>(std::move(*conn));

  // The library: random everyday sentences, a planted unique phrase in every tenth job and the
  // paraphrases spread over the library.
  std::mt19937 rng(7);
  std::vector<std::string> planted;
  const testing::LibraryBuilder library(db);
  library.batch([&] {
    for (int j = 0; j < jobs; ++j) {
      const std::string id = "job-" + std::to_string(j);
      library.job(id, {{"name", id},
                       {"original_path", id},
                       {"language", "en"},
                       {"diarization_enabled", int64_t{0}},
                       {"max_speakers", int64_t{0}},
                       {"status", "done"},
                       {"created_at", int64_t{0}},
                       {"updated_at", int64_t{0}}});
      std::vector<std::vector<db::Value>> rows;
      for (int s = 0; s < per_job; ++s) {
        std::string text;
        const int n = 8 + static_cast<int>(rng() % 7);
        for (int w = 0; w < n; ++w) text += (w ? " " : "") + words[rng() % words.size()];
        if (s == 100 && j % 10 == 0) {
          planted.push_back("zq" + std::to_string(j) + "marker");
          text += " " + planted.back();
        }
        if (s == 50 && j % std::max(1, jobs / 5) == 0 &&
            static_cast<std::size_t>(j / std::max(1, jobs / 5)) < kParaphrases.size()) {
          text = kParaphrases[static_cast<std::size_t>(j / std::max(1, jobs / 5))].planted;
        }
        rows.push_back({id, int64_t{s}, s * 4.0, s * 4.0 + 4, "SPEAKER_00", text});
      }
      library.insert_rows(
          "segments", {"job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text"},
          rows);
    }
  });

  auto embed = std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>());
  bench::check(
      util::block_on(util::Runtime::global(), search::load_embedding_model(embed, nullptr)),
      "load model");
  double model_ms = 0;
  search::IndexServices services{db,      embed, nullptr, std::make_shared<runtime::ComputeGate>(),
                                 nullptr, {}};
  services.encode = [&](std::span<const std::string> texts) {
    const auto start = Clock::now();
    auto out = search::encode_locked(*embed, texts, "no model");
    model_ms += ms_since(start);
    return out;
  };
  const auto index_start = Clock::now();
  auto report = util::block_on(util::Runtime::global(), search::run_retro_index_all(services));
  bench::check(report, "index library");
  const double index_ms = ms_since(index_start);
  const double segments = static_cast<double>(report->segments_indexed);
  std::printf("library: %d jobs x %d segments = %.0f segments indexed\n", jobs, per_job, segments);
  std::printf(
      "embedding pass: %.0f ms total, %.0f ms in the model, %.1f ms outside the model "
      "per 1,000 segments\n",
      index_ms, model_ms, (index_ms - model_ms) / segments * 1000.0);

  // The first search of a session loads the in-memory vector index; the application does it at
  // start-up, so it is timed apart from the searches.
  // It loads in steps of one short hold of the database each; the longest hold is printed too.
  const auto load_start = Clock::now();
  std::size_t held = 0;
  double longest_hold = 0;
  for (bool done = false; !done;) {
    const auto step_start = Clock::now();
    auto step = db->with_lock([](db::Connection& c) { return search::warm_vector_index(c); });
    bench::check(step, "load vector index");
    longest_hold = std::max(longest_hold, ms_since(step_start));
    if (*step) {
      held = **step;
      done = true;
    }
  }
  std::printf("vector index: %zu vectors loaded in %.0f ms, longest hold of the database %.0f ms\n",
              held, ms_since(load_start), longest_hold);

  auto vector_of = [&](const std::string& text) {
    auto v = search::encode_locked(*embed, std::vector<std::string>{text}, "no model");
    bench::check(v, "encode query");
    return *v;
  };
  auto run = [&](const search::LibrarySearchRequest& request, const std::vector<float>& vector) {
    auto hits = db->with_lock(
        [&](db::Connection& c) { return search::hybrid_search_segments(c, request, vector); });
    bench::check(hits, "search");
    return *hits;
  };

  int lexical_found = 0;
  std::vector<double> latencies;
  for (const std::string& phrase : planted) {
    const auto vector = vector_of(phrase);
    const auto start = Clock::now();
    auto hits = run({phrase, {}, {}, {}, 50}, vector);
    latencies.push_back(ms_since(start));
    // Equal scores have no defined order, so the phrase counts as found wherever it is listed.
    const bool found = std::any_of(hits.begin(), hits.end(), [&](const auto& h) {
      return h.text.find(phrase) != std::string::npos && h.fts_rank == 1u;
    });
    if (found) ++lexical_found;
  }
  int paraphrases_found = 0;
  const int paraphrases = std::min<int>(static_cast<int>(kParaphrases.size()), jobs);
  for (int i = 0; i < paraphrases; ++i) {
    const auto& p = kParaphrases[static_cast<std::size_t>(i)];
    const auto vector = vector_of(p.query);
    const auto start = Clock::now();
    auto hits = run({p.query, {}, {}, {}, 50}, vector);
    latencies.push_back(ms_since(start));
    auto found = std::find_if(hits.begin(), hits.end(), [&](const auto& h) {
      return h.text == p.planted && h.semantic_rank && !h.fts_rank;
    });
    if (found != hits.end()) ++paraphrases_found;
  }
  const bench::Spread latency = bench::spread_of(latencies);
  std::printf("planted phrases found by the full-text list: %d of %zu\n", lexical_found,
              planted.size());
  std::printf("paraphrases found by the vector list alone: %d of %d\n", paraphrases_found,
              paraphrases);
  std::printf(
      "hybrid search top 50 (%zu queries): median %.1f ms, p95 %.1f ms, max %.1f ms "
      "(target: median under 100 ms: %s)\n",
      latency.count, latency.median, latency.p95, latency.max,
      tolvanmere::bench::verdict(latency.median < 100));

  // A new session on the same library, as the program starts: what it loads at start-up, off the
  // window's thread, then the first search the user runs (query encoded, both halves, judge).
  auto reopened = db::open_library(base / "library.sqlite3");
  bench::check(reopened, "reopen library");
  auto session_db = std::make_shared<db::DbState>(std::move(*reopened));
  auto session_embed =
      std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>());
  const auto preload_start = Clock::now();
  util::block_on(util::Runtime::global(), search::preload_search(session_db, session_embed));
  const double preload_ms = ms_since(preload_start);
  const auto first_start = Clock::now();
  auto first = util::block_on(
      util::Runtime::global(),
      search::run_library_search({session_db, session_embed, nullptr, nullptr, nullptr},
                                 {kParaphrases[0].query, {}, {}, {}, 20}));
  bench::check(first, "first search");
  const double first_ms = ms_since(first_start);
  std::printf(
      "first search after start: %.0f ms after a start-up load of %.0f ms "
      "(target: under 1000 ms: %s)\n",
      first_ms, preload_ms, tolvanmere::bench::verdict(first_ms < 1000));

  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  const bool ok =
      lexical_found == static_cast<int>(planted.size()) && paraphrases_found == paraphrases;
  if (!ok) return 1;
  return tolvanmere::bench::targets_status();
}
