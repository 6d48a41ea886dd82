// Assistant edits: planning one propose_edits call of 300 edits against a generated 3-hour
// transcript (about 27,000 words in 2,160 segments with timed words and confidences; target
// under 200 ms), and building the review material the plan reads. Prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assistant/edit_plan.hpp"
#include "assistant/edit_words.hpp"
#include "bench_timing.hpp"

namespace {

using namespace tolvanmere;
using bench::median_ms;

// 2,160 segments of 5 s make 10,800 s, the 3 hours that main prints as fixed text; change either
// constant and that text has to change too.
constexpr int kSegments = 2160;
constexpr double kSegmentSeconds = 5.0;
const std::vector<std::string> kVocabulary = {"budget",    "meeting",  "twenty",
                                              "interview", "plans",    "Kubernetes",
                                              "quarterly", "forecast", "Ada"};

std::vector<db::SegmentRow> generated_transcript() {
  // The fixed seed gives the same transcript on every run of one build, so figures from different
  // runs can be compared.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, kVocabulary.size() - 1);
  std::uniform_real_distribution<double> confidence(0.3, 1.0);
  std::vector<db::SegmentRow> rows;
  for (int i = 0; i < kSegments; ++i) {
    db::SegmentRow row;
    row.id = i + 1;
    row.position = i;
    row.start_seconds = i * kSegmentSeconds;
    row.end_seconds = row.start_seconds + kSegmentSeconds - 0.2;
    std::vector<db::Word> timed;
    for (int w = 0; w < 12; ++w) {
      // The numbered first word makes each segment's text unique, while the other eleven come from
      // nine words and repeat heavily.
      std::string word = w == 0 ? fmt::format("Line{}", i) : kVocabulary[pick(random)];
      if (w == 11) word += ".";
      // The last word starts 4.4 s into the segment and ends at 4.75 s, just inside the segment's
      // end at 4.8 s.
      const double at = row.start_seconds + w * 0.4;
      timed.push_back({word, at, at + 0.35, confidence(random)});
      row.text += (w ? " " : "") + word;
    }
    row.words_json = db::words_json_text(timed);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<assistant::ProposedEdit> proposals(const std::vector<db::SegmentRow>& rows) {
  std::vector<assistant::ProposedEdit> edits;
  for (std::size_t k = 0; edits.size() < assistant::kProposeEditsLimit; ++k) {
    // With 300 edits the highest index is 299 * 7 = 2093, below 2,160, so no segment gets two
    // edits and they spread over nearly the whole transcript.
    const db::SegmentRow& row = rows[(k * 7) % rows.size()];
    const std::vector<std::string> words = assistant::split_words(row.text);
    switch (k % 4) {
      // The four cases rotate: one word for one word, two words shortened to one, the last word's
      // text given with index 0, and a text the segment doesn't contain.
      case 0:
        edits.push_back({row.id, 3, words[3], "corrected"});
        break;
      case 1:
        edits.push_back({row.id, 5, words[5] + " " + words[6], words[5]});
        break;
      case 2:
        edits.push_back({row.id, 0, words[11], "Twenty-one."});
        break;
      default:
        edits.push_back({row.id, 8, "not there", "x"});
        break;
    }
  }
  return edits;
}

}  // namespace

int main() {
  const std::vector<db::SegmentRow> rows = generated_transcript();
  assistant::ReviewMaterial material;
  // Each run overwrites the material, and the last one is what plan_edits reads below.
  const double build_ms =
      median_ms(5, [&] { material = assistant::collect_uncertain_words(rows, "en", false); });
  // Built outside the timed step, so splitting the rows into words doesn't count towards planning.
  const auto edits = proposals(rows);
  assistant::EditPlan plan;
  const double plan_ms = median_ms(9, [&] {
    plan = assistant::plan_edits(material, kVocabulary, assistant::EditProfile::clean, edits);
  });
  std::size_t words = 0;
  for (const auto& s : material.segments) words += s.words.size();
  std::printf("transcript: %d segments, %zu words (3 hours)\n", kSegments, words);
  std::printf("review material build: %.1f ms (median of 5)\n", build_ms);
  std::printf(
      "plan 300 edits: %.1f ms (median of 9; target under 200 ms: %s): %zu planned, %zu "
      "refused\n",
      plan_ms, bench::verdict(plan_ms < 200.0), plan.planned.size(), plan.refused.size());
  return bench::targets_status();
}
