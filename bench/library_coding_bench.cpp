// One library chat turn's coding in a library of 2,000 projects, each with a registry of 20
// coded names, in a real library file: loading every project's coding, then coding a prompt of
// 20 excerpts (about 8 KB) with all of them. Target: under a second, beside the seconds the
// answer takes.
//
// usage: library_coding_bench [projects] [names per project]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_check.hpp"
#include "db/library.hpp"
#include "llm/cloud_coding.hpp"
#include "pii/privacy_registry.hpp"
#include "pii/store.hpp"
#include "support/library_builder.hpp"

using namespace tolvanmere;
using Clock = std::chrono::steady_clock;

// A word of letters for a number ("b", "ba", ...): names end in a letter, so "…s" is a genitive.
std::string letters(std::size_t n) {
  std::string out;
  do {
    out += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return out;
}

int main(int argc, char** argv) {
  const std::size_t projects = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t names = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("library-coding-bench-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = db::open_library(dir / "library.sqlite3");
  bench::check(conn, "open library");
  const testing::LibraryBuilder library(*conn);
  const exports::Profile profile = exports::default_category_configs();
  for (std::size_t p = 0; p < projects; ++p) {
    const std::string job = fmt::format("j{}", p);
    library.finished_job(job, {{"name", job}});
    pii::PiiRegistry registry;
    for (std::size_t n = 0; n < names; ++n) {
      pii::NewSurfaces surfaces{
          exports::PiiCategory::PERSON, "Name" + letters(p) + " Family" + letters(n),
          {"Family" + letters(n)},      pii::PiiSource::manual,
          exports::EntityStatus::coded, false,
          static_cast<std::int64_t>(n), static_cast<std::int64_t>(n)};
      pii::find_variant_owner(registry, surfaces, profile.categories);
    }
    bench::check(pii::save_pii_registry(*conn, job, profile, registry, std::nullopt, std::nullopt),
                 "save registry");
  }
  std::string prompt;
  for (std::size_t i = 0; prompt.size() < 8000; ++i) {
    prompt += fmt::format("[j{}:t=0:{:02}] Speaker 1: then Name{} Family{}s plan came up again\n",
                          i % projects, i % 60, letters(i % projects), letters(i % names));
  }
  const auto registry = std::make_shared<pii::RegistryPrivacy>();
  double best = 1e9;
  double best_load = 1e9;
  std::size_t codes = 0;
  std::size_t coded_bytes = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    auto loaded = llm::load_library_coding(*conn, registry);
    bench::check(loaded, "load the library's coding");
    const auto read = Clock::now();
    const std::vector<llm::LlmMessage> coded =
        loaded->code_messages({{llm::LlmRole::user, prompt}});
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    best_load =
        std::min(best_load, std::chrono::duration<double, std::milli>(read - start).count());
    codes = loaded->codes().size();
    coded_bytes = coded.back().content.size();
  }
  std::printf(
      "library coding, %zu projects of %zu coded names, a prompt of %zu bytes: %.1f ms, of which "
      "%.1f ms loading (target < 1000 ms, beside the seconds of the answer: %s), %zu codes, %zu "
      "bytes once coded\n",
      projects, names, prompt.size(), best, best_load, bench::verdict(best < 1000.0), codes,
      coded_bytes);
  std::filesystem::remove_all(dir);
  if (codes != names || coded_bytes >= prompt.size()) return 1;
  return bench::targets_status();
}
