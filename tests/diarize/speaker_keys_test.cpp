// Speaker keys, dash-led turn markers and the dominant speaker of a window.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "diarize/speaker_keys.hpp"

namespace tolvanmere::diarize {
namespace {

// Table checks on three steps of speaker labelling: an index becomes a key, dash turn markers
// vanish from texts and word lists, and a time window gets the speaker with the most time in it.
// Inputs and expected values sit in local tables, so a new case is a new row.
TEST(SpeakerKeys, IndexBecomesKey) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "SPEAKER_00"}, {7, "SPEAKER_07"}, {10, "SPEAKER_10"}, {123, "SPEAKER_123"}};
  for (const auto& [index, key] : cases) EXPECT_EQ(speaker_key(index), key);
  EXPECT_EQ(unknown_speaker_key(), "SPEAKER_??");
}

TEST(DashTurnMarkers, StripTable) {
  // A dash counts as a marker when whitespace or the edge of the text bounds it on both sides:
  // "-Hello" and "well-known —dash" keep theirs, while "a - - b" shrinks to "a b".
  const std::pair<const char*, const char*> cases[] = {
      {"- Hello", "Hello"},
      {"-Hello", "-Hello"},
      {"\u2014 - Two markers", "Two markers"},
      {"\u2013", ""},
      {"\u2013   ", ""},
      {"-\tTabbed", "Tabbed"},
      {"First one. - Second one.", "First one. Second one."},
      {"- Opening. \u2014 Then this. \u2013 And this.", "Opening. Then this. And this."},
      {"well-known \u2014dash", "well-known \u2014dash"},
      {"a \t b\n\nc", "a b c"},
      {"  \u00a0spaced\u3000out  ", "spaced out"},
      {"a - - b", "a b"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(strip_dash_turn_markers(text), expected) << text;
}

TEST(DashTurnMarkers, FilterWords) {
  // Spaces around a dash do not save it: " - " is dropped like the bare dashes, and the inner
  // hyphen of "well-known" stays.
  const std::vector<db::Word> words{{"\u2014", 0, 1, std::nullopt},
                                    {" - ", 1, 2, 0.5},
                                    {"well-known", 2, 3, 0.9},
                                    {"\u2013", 3, 4, {}},
                                    {" so ", 4, 5, {}}};
  const std::vector<db::Word> kept = filter_dash_words(words);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].word, "well-known");
  EXPECT_EQ(kept[0].confidence, 0.9);
  EXPECT_EQ(kept[1].word, " so ");  // copied whole, untrimmed
  EXPECT_EQ(kept[1].start, 4);
}

TEST(DominantSpeaker, Table) {
  struct Case {
    const char* name;
    double start, end;
    std::vector<SpeakerRun> runs;
    std::optional<std::uint32_t> expected;
  };
  // Runs are start, end, speaker. In the second row speaker 1 has 2 + 2 + 1 = 5 s against 3 s for
  // speaker 0, who holds the longest single run.
  const std::vector<Case> cases = {
      {"largest total wins", 2, 6, {{0, 4, 1}, {3, 10, 0}}, 0},
      {"totals add up per speaker", 0, 10, {{0, 2, 1}, {2, 5, 0}, {5, 7, 1}, {8, 9, 1}}, 1},
      {"touching is no overlap", 0, 3, {{3, 5, 2}}, std::nullopt},
      {"no runs", 0, 3, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dominant_speaker_in_window(c.start, c.end, c.runs), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvanmere::diarize
