/*
 * Covers the removal of known credit lines that a speech model invents. A segment's text is first
 * normalised, then compared as a whole with the known phrases, and a match is dropped when the
 * mean confidence of its words lies below a gate. Two environment variables switch the filter off
 * or move the gate, so the tests set both before calling it. The filter edits the vector in place
 * and logs one summary when something was dropped.
 */
#include "stt/hallucination_filter.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::stt {
namespace {

using testing::ScopedEnv;

TEST(NormaliseForPhraseMatch, LowersLettersAndCollapsesSeparators) {
  // A run of characters that are neither letters nor digits becomes a single space, and runs at
  // the ends vanish, so text of punctuation alone becomes empty. Letters and digits are judged by
  // Unicode: the em dash separates words, while "ß" and the Arabic-Indic digits stay.
  const std::pair<std::string, std::string> cases[] = {
      {"Thanks for watching!", "thanks for watching"},
      {"  THANKS, for... watching", "thanks for watching"},
      {"TV-Gelderland 2024", "tv gelderland 2024"},
      {"Ünïcode\tÄRGER—Straße", "ünïcode ärger straße"},
      {"İ", "i̇"},            // full lower-case mapping, not the simple one
      {"١٢٣ ok", "١٢٣ ok"},  // Arabic-Indic digits are digits
      {"...!?", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(normalise_for_phrase_match(text), expected) << text;
  }
}

// The words all read "w" because the phrase is matched on the segment's text; they serve just to
// carry confidences. An empty list makes a segment without words.
SttSegment segment(std::string text, std::vector<std::optional<double>> confidences) {
  SttSegment out{std::move(text), {}, 0, 1};
  for (const auto& confidence : confidences) out.words.push_back({"w", 0, 1, confidence});
  return out;
}

// An empty optional stands for a variable without a value, where the defaults apply: filter on,
// gate 0.6.
struct FilterCase {
  std::string name;
  std::optional<std::string> enabled;
  std::optional<std::string> gate;
  SttSegment segment;
  bool dropped;
};

TEST(HallucinationFilter, DropsOnlyLowConfidenceCreditLines) {
  // A matching segment goes when its mean is strictly below the gate, or when it has no confidence
  // to average. Missing values are left out of the mean: 0.7 with a missing one stays 0.7 and is
  // kept, where counting it as 0 would give 0.35. A gate that is unreadable or not finite falls
  // back to 0.6. The "nan" row shows this with 0.5, which is dropped although no number is below
  // NaN, and the "inf" row with 0.9, which is kept although it is below infinity.
  const FilterCase cases[] = {
      {"low confidence", {}, {}, segment("Thank you for watching.", {0.3, 0.4}), true},
      {"high confidence", {}, {}, segment("Thank you for watching.", {0.7, 0.9}), false},
      {"no words", {}, {}, segment("Thanks for watching", {}), true},
      {"no word has a confidence", {}, {}, segment("tv gelderland", {std::nullopt}), true},
      {"mean equal to the gate", {}, {}, segment("thanks for watching", {0.6, 0.6}), false},
      {"mean just below the gate", {}, {}, segment("thanks for watching", {0.599}), true},
      {"missing confidences skipped in the mean",
       {},
       {},
       segment("thanks for watching", {0.7, std::nullopt}),
       false},
      {"whole text must match", {}, {}, segment("Thanks for watching, everyone", {0.1}), false},
      {"Dutch", {}, {}, segment("Bedankt voor het kijken!", {0.2}), true},
      {"community credit", {}, {}, segment("Subtitles by the Amara.org community", {0.2}), true},
      {"Dutch credit", {}, {}, segment("Ondertiteld door de Amara.org gemeenschap", {0.2}), true},
      {"second Dutch credit",
       {},
       {},
       segment("Ondertiteling door de Amara.org gemeenschap", {0.2}),
       true},
      {"filter off", "False", {}, segment("Thanks for watching", {0.1}), false},
      {"filter off by 0", "0", "abc", segment("Thanks for watching", {}), false},
      {"other value leaves it on", "no", {}, segment("Thanks for watching", {0.1}), true},
      {"raised gate", {}, "0.95", segment("Thanks for watching", {0.9}), true},
      {"gate that does not parse", {}, "abc", segment("Thanks for watching", {0.9}), false},
      {"gate not trimmed", {}, " 0.95", segment("Thanks for watching", {0.9}), false},
      {"gate with trailing text", {}, "0.95x", segment("Thanks for watching", {0.9}), false},
      {"gate that is not a number", {}, "nan", segment("Thanks for watching", {0.5}), true},
      {"gate that is not finite", {}, "inf", segment("Thanks for watching", {0.9}), false},
  };
  for (const auto& c : cases) {
    ScopedEnv enabled("TOLVANMERE_HALLUCINATION_FILTER", c.enabled);
    ScopedEnv gate("TOLVANMERE_HALLUCINATION_CONF", c.gate);
    // The neighbours must survive each row. "real speech" has a confidence of 0.1, so a low value
    // without a matching phrase is no reason to drop, and "after" shows the same for a segment
    // without words.
    std::vector<SttSegment> segments{segment("real speech", {0.1}), c.segment,
                                     segment("after", {})};
    hallucination_filter(segments);
    ASSERT_EQ(segments.size(), c.dropped ? 2u : 3u) << c.name;
    EXPECT_EQ(segments.front().text, "real speech") << c.name;
    EXPECT_EQ(segments.back().text, "after") << c.name;
  }
}

// Returns a marker for an absent field, so the comparison fails with a readable text.
std::string field(const log::Record& record, std::string_view name) {
  for (const auto& f : record.fields)
    if (f.name == name) return f.value;
  return "<missing>";
}

TEST(HallucinationFilter, LogsOnlyWhenSomethingWasDropped) {
  ScopedEnv enabled("TOLVANMERE_HALLUCINATION_FILTER", std::nullopt);
  ScopedEnv gate("TOLVANMERE_HALLUCINATION_CONF", std::nullopt);
  {
    // Two segments go, one with a mean of 0.35 and one without words, yet a single record is
    // expected, with the count in a field. The braces end this capture before the next one begins.
    log::Capture capture;
    std::vector<SttSegment> segments{segment("Thank you for watching.", {0.3, 0.4}),
                                     segment("tv gelderland", {}),
                                     segment("thanks for watching", {0.9})};
    hallucination_filter(segments);
    ASSERT_EQ(segments.size(), 1u);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::info);
    EXPECT_EQ(records[0].message, "hallucination_filter dropped segment(s)");
    EXPECT_EQ(field(records[0], "dropped"), "2");
    EXPECT_EQ(field(records[0], "gate"), "0.6");
  }
  {
    log::Capture capture;
    // The phrase matches but 0.9 is above the gate, so a match that is kept must leave no record.
    std::vector<SttSegment> segments{segment("thanks for watching", {0.9})};
    hallucination_filter(segments);
    EXPECT_EQ(segments.size(), 1u);
    EXPECT_TRUE(capture.records().empty());
  }
}

}  // namespace
}  // namespace tolvanmere::stt
