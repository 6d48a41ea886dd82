// The registry view of a job with 2,000 entities and 20,000 segments in a real library file:
// loading the registry, the decisions and the segments, the sweep of every segment, ordering and
// the JSON text every registry command answers with. Target: under 300 ms.
//
// usage: pii_registry_bench [segments] [entities]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_check.hpp"
#include "db/library.hpp"
#include "pii/state.hpp"
#include "pii/store.hpp"
#include "support/library_builder.hpp"

using namespace tolvanmere;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::size_t segments = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const std::size_t entities = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  // The process id in the name keeps two benches running at once out of each other's library.
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("pii-registry-bench-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = db::open_library(dir / "library.sqlite3");
  bench::check(conn, "open library");
  const testing::LibraryBuilder library(*conn);
  library.job("j", {{"name", "n"},
                    {"original_path", "/m.wav"},
                    {"language", "en"},
                    {"diarization_enabled", int64_t{0}},
                    {"max_speakers", int64_t{0}},
                    {"status", "done"},
                    {"created_at", int64_t{1}},
                    {"updated_at", int64_t{1}}});
  {
    std::vector<std::vector<db::Value>> rows;
    rows.reserve(segments);
    // Each segment holds one full name and one lone first name, so both the canonical form and the
    // variant registered below have something to match. With 2,000 entities, segment 300 names
    // "Name300 Family300" and then "Name100", since 300 * 7 % 2000 is 100.
    for (std::size_t i = 0; i < segments; ++i) {
      const auto at = static_cast<std::int64_t>(i);
      rows.push_back({"j", at, at, at + 1, "S",
                      fmt::format("we went over the plan with Name{} Family{} and then Name{} "
                                  "asked about the budget",
                                  i % entities, i % entities, (i * 7) % entities),
                      "[]"});
    }
    library.batch([&] {
      library.insert_rows("segments",
                          {"job_id", "position", "start_seconds", "end_seconds", "speaker_key",
                           "text", "words_json"},
                          rows);
    });
  }
  const exports::Profile profile = exports::default_category_configs();
  pii::PiiRegistry registry;
  for (std::size_t i = 0; i < entities; ++i) {
    pii::NewSurfaces surfaces{exports::PiiCategory::PERSON, fmt::format("Name{} Family{}", i, i),
                              {fmt::format("Name{}", i)},   pii::PiiSource::ner,
                              exports::EntityStatus::coded, false,
                              static_cast<std::int64_t>(i), static_cast<std::int64_t>(i)};
    // Called for its effect on the registry, which starts empty and is saved below; the returned
    // owner is not needed.
    pii::find_variant_owner(registry, surfaces, profile.categories);
  }
  bench::check(pii::save_pii_registry(*conn, "j", profile, registry, std::nullopt, std::nullopt),
               "save registry");

  // Starts above any plausible time in milliseconds, so the first round replaces it. The least of
  // three rounds is reported, being the one least disturbed by other work on the machine.
  double best = 1e9;
  std::size_t spans = 0;
  std::size_t bytes = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    auto state = pii::build_pii_state(*conn, "j", profile, std::nullopt);
    bench::check(state, "build view");
    const std::string text = pii::pii_state_to_text(*state);
    // Read once the JSON text exists, so the figure covers both building the view and writing it
    // out. Counting the spans comes after and stays out of it.
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Reset in each round, so the printed count is that of the last round and not the sum of
    // three.
    spans = 0;
    for (const auto& group : state->occurrences) spans += group.spans.size();
    bytes = text.size();
  }
  std::printf(
      "registry view, %zu entities over %zu segments: %.1f ms (target < 300 ms: %s), %zu "
      "occurrences, %zu bytes of JSON\n",
      registry.entities.size(), segments, best, bench::verdict(best < 300.0), spans, bytes);
  std::filesystem::remove_all(dir);
  // The segments are full of registered names; a view without occurrences did not do the work
  // being timed, so the bench fails even when it was fast.
  if (spans == 0) return 1;
  return bench::targets_status();
}
