// Personal-data detection on a generated 20,000-segment job: the pattern and registry passes of
// a detection run (speaker seeding, pattern hits, grouping and registration of named-entity
// mentions), and the mention sweep of a 2,000-entity registry over every segment. Targets: the
// passes under 1 s, the sweep under 2 s.
//
// usage: pii_bench [segments] [entities]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "bench_timing.hpp"
#include "pii/mentions.hpp"
#include "pii/run.hpp"
#include "util/runtime.hpp"

using namespace tolvanmere;
using bench::Clock;
using bench::ms_since;

namespace {

// Twelve first names and eleven last names give 132 different pairs. Their accented and compound
// forms put multi-byte UTF-8 and a two-word surname into both passes.
const std::vector<std::string> kFirst = {"Anna",  "Jürgen", "Hélène", "Thomas", "Ewa",   "Łukasz",
                                         "María", "Søren",  "Zoë",    "Émile",  "Nadia", "Pieter"};
const std::vector<std::string> kLast = {"Berg",    "Groß",     "Dubois", "Wright",
                                        "Nowak",   "Müller",   "García", "Jensen",
                                        "Lefèvre", "de Vries", "Rossi"};
const std::vector<std::string> kFiller = {
    "we talked about the budget and the schedule for next quarter",
    "das Treffen beginnt um neun und wir besprechen den Bericht",
    "la réunion commence à neuf heures et nous relisons le rapport",
    "then the team reviewed the figures before the launch",
    "ich schicke die Unterlagen morgen früh an alle"};

// The first name turns with every step and the last name with every twelfth, so indexes 0 to 131
// give different pairs. From 132 on the index is appended to keep names distinct: 13 gives "Jürgen
// Groß", 132 gives "Anna Berg-132".
std::string name_of(std::size_t i) {
  return kFirst[i % kFirst.size()] + " " + kLast[(i / kFirst.size()) % kLast.size()] +
         (i >= kFirst.size() * kLast.size() ? "-" + std::to_string(i) : "");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t segments = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const std::size_t entities = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  // The seed is fixed and mt19937's sequence is set by the standard, so two runs with the same
  // arguments see the same mentions.
  std::mt19937 rng(20261218);

  pii::DetectionRequest request;
  request.profile = exports::default_category_configs();
  // Two of these are also name_of(0) and name_of(13), so a speaker's name can turn up among the
  // generated mentions as well.
  request.speaker_names = {"Anna Berg", "Speaker 2", "Jürgen Groß"};
  request.llm = {true, true, "local", nullptr};
  // Engages the empty optional; the loop below appends through it.
  request.ner_mentions.emplace();
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t who = rng() % entities;
    std::string text = kFiller[i % kFiller.size()] + ", sagte " + name_of(who) + ".";
    // The three additions are independent, so segment 0 carries them all. Among 20,000 segments
    // 400 get a mail address, 207 a phone number and 95 an IBAN.
    if (i % 50 == 0) text += " Mail: user" + std::to_string(i) + "@example.org.";
    if (i % 97 == 0) text += " Tel. 030 " + std::to_string(1000000 + i) + ".";
    if (i % 211 == 0) text += " IBAN GB82 WEST 1234 5698 7654 32.";
    request.ner_mentions->push_back(
        {name_of(who), name_of(who), i, false, exports::PiiCategory::PERSON});
    request.segments.push_back({std::move(text), i});
  }
  // Copied because the request is moved into the detection run, while the sweep below needs the
  // same texts.
  const std::vector<pii::SegmentText> texts = request.segments;

  const auto passes_start = Clock::now();
  auto result = util::block_on(util::Runtime::global(), pii::run_detection(std::move(request)));
  const double passes_ms = ms_since(passes_start);
  bench::check(result, "detection run");
  std::printf(
      "pattern and registry passes, %zu segments: %.1f ms (target < 1000 ms: %s), %zu "
      "entities, %llu pattern hits\n",
      segments, passes_ms, bench::verdict(passes_ms < 1000), result->registry.entities.size(),
      static_cast<unsigned long long>(result->report.pattern_hits));

  std::vector<exports::PiiEntity> registry = result->registry.entities;
  const auto sweep_start = Clock::now();
  // Building the index falls inside the sweep's time, as a sweep cannot start without it.
  const pii::SurfaceIndex index = pii::build_surface_index(registry);
  std::size_t found = 0;
  for (const pii::SegmentText& segment : texts) {
    found += pii::find_entity_mentions(index, segment.text, {}).size();
  }
  const double sweep_ms = ms_since(sweep_start);
  std::printf(
      "mention finding, %zu registry entities over %zu segments: %.1f ms (target < 2000 "
      "ms: %s), %zu mentions\n",
      registry.size(), texts.size(), sweep_ms, bench::verdict(sweep_ms < 2000), found);
  // Generated names stand in the texts, so a sweep that finds none has measured nothing; the run
  // then fails whatever its time was.
  if (found == 0) return 1;
  return bench::targets_status();
}
